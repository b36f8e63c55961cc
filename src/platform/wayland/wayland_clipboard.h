#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace zelvo::linux_platform {

namespace wayland {
class DataControl;
enum class Selection;
}

// The Wayland seat's clipboard as one clipboard item, through the data-control protocol.
// Its contents are served by a thread with its own connection; reads ask the selection's
// owner, this process's own thread included, for each type through a pipe. Without a
// compositor or data-control every call does nothing and the clipboard reads as empty.
//
// With mirrorPrimary, for a paste chord that some applications take from the primary
// selection (Shift+Insert), setPlainText puts the text there too, having saved what it
// held (every type, within the read limit); the next clearContents puts that back. Reads
// of the text on either selection count in textReads().
class WaylandClipboard : public platform::Clipboard {
public:
    explicit WaylandClipboard(std::string display = {}, bool mirrorPrimary = false);  // empty: $WAYLAND_DISPLAY
    ~WaylandClipboard() override;

    // False without a display (or without data-control) to serve the clipboard on.
    bool available() override;
    void limitReads(double totalSeconds) override;
    int itemCount() override;
    std::vector<std::string> types(int item) override;
    std::optional<std::string> data(int item, const std::string& type) override;
    // Offers a selection with no types at all, rather than leaving none, which would
    // prompt a clipboard manager to put back its last entry.
    void clearContents() override;
    void setPlainText(const std::string& text) override;
    void writeItems(const std::vector<platform::ClipboardItem>& items) override;
    std::uint64_t textReads() override;
    bool waitForTextRead(std::uint64_t seen, double boundSeconds) override;

    // Whether this process serves the clipboard, as far as its thread has heard.
    bool ownsClipboard() const;
    bool ownsPrimary() const;
    // The primary selection's types as this process last heard them, meta-types left out.
    std::vector<std::string> primaryTypes();
    // How many requests for our data the thread has answered.
    std::size_t answeredRequests() const;

private:
    using Representations = std::vector<std::pair<std::string, std::string>>;
    void offer(const Representations& representations, bool counted, wayland::Selection which);
    std::optional<std::string> read(const std::string& type, wayland::Selection which);
    // The selection's types, meta-types left out; the caller holds the lock.
    std::vector<std::string> dataTypes(wayland::Selection which);

    std::mutex mutex_;
    std::unique_ptr<wayland::DataControl> control_;
    bool mirrorPrimary_ = false;
    // What the primary selection held before the text was put on it, until it is put back.
    std::optional<Representations> savedPrimary_;
    std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace zelvo::linux_platform
