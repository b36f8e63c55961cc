#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::test {

// The focused application of a test, as small as one can be: a window that answers each
// Control+V (or Control+Shift+V) by fetching the CLIPBOARD as UTF8_STRING as of the key's
// own time, the way an application pastes. Its events are handled on a thread of its own
// with a connection of its own, so that a paste is taken at once whatever the test does.
// Kept apart so that Xlib's macros reach no other source.
class PasteTarget {
public:
    // Maps a window with this title; the test gives it the focus.
    PasteTarget(const std::string& display, const std::string& title);
    ~PasteTarget();
    PasteTarget(const PasteTarget&) = delete;
    PasteTarget& operator=(const PasteTarget&) = delete;

    bool focused() const { return focused_; }
    // Paste keystrokes seen so far.
    std::size_t keystrokes() const { return keystrokes_; }
    // What each fetch brought, in order; nullopt where the owner refused it.
    std::vector<std::optional<std::string>> pastes() const;

private:
    void run();
    void handle(void* event);

    void* display_;
    unsigned long window_ = 0, clipboard_ = 0, utf8_ = 0, property_ = 0;
    std::atomic<bool> stop_{false}, focused_{false};
    std::atomic<std::size_t> keystrokes_{0};
    mutable std::mutex mutex_;
    std::vector<std::optional<std::string>> pastes_;
    std::thread thread_;
};

}  // namespace zelvo::test
