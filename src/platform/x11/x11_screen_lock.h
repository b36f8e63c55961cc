#pragma once
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zelvo::linux_platform {

namespace x11 {
class Connection;
}

// What the windows on the root say about a locker, kept up to date from the structure
// events of a connection that someone else reads (the keyboard tap's), so that a press
// costs no round trip while no override-redirect windows cover the screen. What events
// do not tell (an input-only window made after the start) counts as covering: the lock's
// own check then decides.
class X11ScreenCover {
public:
    // On the reading connection's thread: selects the root's structure events and reads
    // the windows there now; a number for stopFollowing. Nothing is known, and so
    // anything may cover, until a connection follows.
    std::uint64_t follow(xcb_connection_t* c, xcb_window_t root);
    // On that thread, for each event the connection reads, in order.
    void handle(const xcb_generic_event_t& event);
    // On that thread, after the events read: the answers come in to the class requests.
    void collectReplies();
    // The connection that followed has gone, unless another has followed since.
    void stopFollowing(std::uint64_t following);

    // Any thread: false only when followed, and no mapped override-redirect windows
    // together cover the screen.
    bool mayCover();

private:
    struct Window {
        int x = 0, y = 0, width = 0, height = 0, border = 0;
        bool overrideRedirect = false, mapped = false;
        bool geometryKnown = true;
        std::optional<bool> inputOnly;  // unknown while its class request is out
    };
    void askClass(xcb_window_t window);
    bool unsent_ = false;  // class requests not flushed yet

    std::mutex mutex_;
    xcb_connection_t* c_ = nullptr;  // used by the reading thread only
    xcb_window_t root_ = 0;
    std::uint64_t following_ = 0;  // the follow() in force; 0: none
    std::uint64_t follows_ = 0;
    int screenWidth_ = 0, screenHeight_ = 0;
    std::map<xcb_window_t, Window> windows_;
    std::map<xcb_window_t, xcb_get_window_attributes_cookie_t> classAsked_;
};

// Whether an X screen locker (i3lock, slock, xsecurelock, xscreensaver) holds the screen:
// mapped override-redirect windows cover the whole screen while another client grabs
// both the keyboard and the pointer. A popup menu or a virtual machine's viewer grabs
// them too but covers no whole screen; a compositor's overlay covers it and grabs
// nothing. The pointer counts as well because the keyboard may be held by the tap's own
// key grab, while an ordinary-key hotkey is down. On a connection of its own; empty
// display name: $DISPLAY.
class X11ScreenLock {
public:
    // With a cover that a connection follows, the server is asked only when that allows a
    // lock.
    explicit X11ScreenLock(std::string display = {}, std::shared_ptr<X11ScreenCover> cover = nullptr);
    ~X11ScreenLock();
    X11ScreenLock(const X11ScreenLock&) = delete;
    X11ScreenLock& operator=(const X11ScreenLock&) = delete;

    // False when the display cannot be reached.
    bool locked();
    // How many times locked() has asked the server.
    std::uint64_t serverChecks() const { return serverChecks_.load(); }

private:
    const std::string display_;
    const std::shared_ptr<X11ScreenCover> cover_;
    std::atomic<std::uint64_t> serverChecks_{0};
    std::mutex mutex_;
    std::unique_ptr<x11::Connection> connection_;  // opened on first use, again after the display was lost
};

}  // namespace zelvo::linux_platform
