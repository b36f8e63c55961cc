#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelvo::platform {

// One clipboard item: its representations, each a type and the bytes stored for it,
// in order.
struct ClipboardItem {
    std::vector<std::pair<std::string, std::string>> representations;
    bool operator==(const ClipboardItem&) const = default;
};

// The system clipboard. Reads never hang: a representation that does not answer in
// time counts as one that cannot be read.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // False where the session has no clipboard to reach (no protocol for it, no display):
    // then nothing put on it could be pasted.
    virtual bool available() { return true; }
    // The reads that follow, until the next call, together wait at most this long for
    // other applications; what has not been read by then counts as unreadable.
    virtual void limitReads(double totalSeconds) = 0;
    virtual int itemCount() = 0;
    // The item's types in order, meta-types (lists of types, timestamps) left out.
    virtual std::vector<std::string> types(int item) = 0;
    // None when this representation cannot be read.
    virtual std::optional<std::string> data(int item, const std::string& type) = 0;
    virtual void clearContents() = 0;
    // Puts text on the clipboard as one plain-text item, marked for clipboard
    // managers as not to be kept in their history.
    virtual void setPlainText(const std::string& text) = 0;
    // Puts the items on the clipboard with exactly their own representations.
    virtual void writeItems(const std::vector<ClipboardItem>& items) = 0;

    // How many times the text last put on with setPlainText has been sent to an
    // application that asked for it. Requests for lists of types, for times or for the
    // hint to clipboard managers do not count, nor do reads the clipboard can tell came
    // from a paste (which waitForTextRead() takes whenever they came).
    virtual std::uint64_t textReads() { return 0; }
    // Blocks the calling thread until textReads() has passed `seen` or the text has been
    // read by a paste, or for at most boundSeconds; whether either happened. A clipboard
    // that cannot see its readers waits the whole bound.
    virtual bool waitForTextRead(std::uint64_t seen, double boundSeconds) {
        (void)seen;
        std::this_thread::sleep_for(std::chrono::duration<double>(boundSeconds));
        return false;
    }
};

}  // namespace zelvo::platform
