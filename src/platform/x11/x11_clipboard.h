#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace zelvo::linux_platform {

namespace x11 {
class SelectionOwner;
class SelectionReader;
struct Offer;
}  // namespace x11

// The X11 CLIPBOARD selection as one clipboard item. Its contents are served by an
// owner thread with its own connection; reads run on the caller's thread with another
// connection, and are answered from memory while this process owns the selection.
// Without a display every call does nothing and the clipboard reads as empty.
//
// With mirrorPrimary, for a paste chord that some applications take from PRIMARY
// (Shift+Insert), setPlainText puts the text on PRIMARY too, having saved what PRIMARY
// held (every target, within the read limit); the next clearContents puts that back.
// Reads of the text on either selection count in textReads().
//
// With desktopCopies, for the XWayland display of a compositor that reads each new
// clipboard once for a copy of its own (mutter keeps one for when the owner quits), and
// relays every paste of its Wayland applications naming the same time as that copy: its
// first read of the text on CLIPBOARD is the copy, as it comes before the compositor offers
// the clipboard to any application. Only the reads after it count in textReads(), with
// every read of the text on PRIMARY, whatever time they name.
class X11Clipboard : public platform::Clipboard {
public:
    // An empty display: $DISPLAY.
    explicit X11Clipboard(const std::string& display = {}, bool mirrorPrimary = false, bool desktopCopies = false);
    ~X11Clipboard() override;

    // False without a display (or without data-control) to serve the clipboard on.
    bool available() override;
    void limitReads(double totalSeconds) override;
    int itemCount() override;
    std::vector<std::string> types(int item) override;
    std::optional<std::string> data(int item, const std::string& type) override;
    // Owns the selection with no targets at all, rather than leaving it ownerless, which
    // would prompt a clipboard manager to put back its last entry.
    void clearContents() override;
    void setPlainText(const std::string& text) override;
    void writeItems(const std::vector<platform::ClipboardItem>& items) override;
    std::uint64_t textReads() override;
    bool waitForTextRead(std::uint64_t seen, double boundSeconds) override;

    // Whether this process serves the clipboard, as far as its owner thread has heard.
    bool ownsClipboard() const;
    bool ownsPrimary() const;
    // How many requests for data (not lists of targets) the owner has answered.
    std::size_t answeredRequests() const;

private:
    std::vector<x11::Offer> readPrimary();
    std::uint64_t pasteReads(std::uint64_t clipboard, std::uint64_t primary) const;

    // The property type and format a target was read with, so that it is served back
    // the same way (a TEXT may come as COMPOUND_TEXT, some data has 32-bit items).
    struct Label {
        std::uint32_t type;
        std::uint8_t format;
        std::size_t size;
    };

    std::mutex mutex_;
    std::unique_ptr<x11::SelectionOwner> owner_;
    std::unique_ptr<x11::SelectionReader> reader_;
    std::unique_ptr<x11::SelectionReader> primaryReader_;  // with mirrorPrimary only
    // What PRIMARY held before the text was put on it, until it is put back.
    std::optional<std::vector<x11::Offer>> savedPrimary_;
    std::map<std::string, Label> labels_;
    std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::time_point::max();
    const bool desktopCopies_;
};

}  // namespace zelvo::linux_platform
