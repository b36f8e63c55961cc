/*
 * Connects to the display and returns from construction only once the server has reported the
 * window mapped and then focused, so keys sent afterwards can reach it. Grabs are made on the root
 * window, which is what later lets takePresses tell grabbed presses from focused ones. All calls
 * share the one connection and its event queue.
 */
#include "platform/x11/x_client.h"

#include <X11/Xlib.h>

#include <stdexcept>

#include "support/wait.h"

namespace zelvo::test {

namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

// Waits for an event of the type on the window, dropping the events before it.
bool waitForEvent(Display* display, Window window, int type) {
    // XCheckWindowEvent does not block, so a poll empties what has arrived and leaves the waiting
    // to waitUntil.
    return waitUntil(
        [&] {
            XEvent event;
            while (XCheckWindowEvent(display, window, ~0L, &event))
                if (event.type == type) return true;
            return false;
        },
        10);
}

}  // namespace

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open display " + display);
    Display* d = dpy(display_);
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, 0);
    // Selected before mapping, or the MapNotify and FocusIn awaited below could be missed.
    XSelectInput(d, window_, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    XMapWindow(d, window_);
    XFlush(d);
    if (!waitForEvent(d, window_, MapNotify)) throw std::runtime_error("the window was not mapped");
    // The server refuses the focus to a window that is not viewable, hence the wait for MapNotify
    // first.
    XSetInputFocus(d, window_, RevertToPointerRoot, CurrentTime);
    XFlush(d);
    if (!waitForEvent(d, window_, FocusIn)) throw std::runtime_error("the window did not get the focus");
}

XClient::~XClient() { XCloseDisplay(dpy(display_)); }

void XClient::grabKey(int keycode) {
    Display* d = dpy(display_);
    XGrabKey(d, keycode, 0, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    // The round trip has the server process the grab before the caller goes on to send a key.
    XSync(d, False);
}

bool XClient::grabKeyboard() {
    Display* d = dpy(display_);
    return XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
}

void XClient::ungrabKeyboard() {
    XUngrabKeyboard(dpy(display_), CurrentTime);
    XSync(dpy(display_), False);
}

XClient::Presses XClient::takePresses() {
    Display* d = dpy(display_);
    // Events the server sent before answering come before the answer.
    XSync(d, False);
    Presses presses;
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != KeyPress) continue;
        (event.xkey.window == window_ ? presses.window : presses.grab).push_back(static_cast<int>(event.xkey.keycode));
    }
    return presses;
}

}  // namespace zelvo::test
