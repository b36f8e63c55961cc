#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/clipboard.h"

namespace zelvo::linux_platform {

namespace wayland {
class DataControl;
}

// The Wayland seat's clipboard as one clipboard item, through the data-control protocol.
// Its contents are served by a thread with its own connection; reads ask the selection's
// owner, this process's own thread included, for each type through a pipe. Without a
// compositor or data-control every call does nothing and the clipboard reads as empty.
class WaylandClipboard : public platform::Clipboard {
public:
    explicit WaylandClipboard(std::string display = {});  // empty: $WAYLAND_DISPLAY
    ~WaylandClipboard() override;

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
    // How many requests for our data the thread has answered.
    std::size_t answeredRequests() const;

private:
    void offer(const std::vector<std::pair<std::string, std::string>>& representations, bool counted);

    std::mutex mutex_;
    std::unique_ptr<wayland::DataControl> control_;
    std::chrono::steady_clock::time_point readDeadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace zelvo::linux_platform
