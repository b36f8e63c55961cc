/*
 * Sets up an X window and then serves it from one thread, which turns paste keystrokes into
 * selection requests and their answers into a list. A paste takes two events: the key press asks
 * for the clipboard, and a later SelectionNotify says whether the text was put on the window's
 * property. The test reads the atomics directly and the list under the mutex.
 */
#include "desktop/paste_target.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <stdexcept>

namespace zelvo::test {

namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

}  // namespace

PasteTarget::PasteTarget(const std::string& display, const std::string& title)
    : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open display " + display);
    Display* d = dpy(display_);
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 320, 120, 0, 0, WhitePixel(d, DefaultScreen(d)));
    XStoreName(d, window_, title.c_str());
    XClassHint klass{const_cast<char*>("zelvo-paste-target"), const_cast<char*>("ZelvoPasteTarget")};
    XSetClassHint(d, window_, &klass);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(d, window_, &hints);
    // Selected before the window is mapped, so that the first focus change is not missed.
    XSelectInput(d, window_, KeyPressMask | FocusChangeMask);
    clipboard_ = XInternAtom(d, "CLIPBOARD", False);
    utf8_ = XInternAtom(d, "UTF8_STRING", False);
    property_ = XInternAtom(d, "ZELVO_PASTE_TARGET", False);
    XMapWindow(d, window_);
    XFlush(d);
    // From here on only the thread touches the connection.
    thread_ = std::thread([this] { run(); });
}

PasteTarget::~PasteTarget() {
    // The thread sees the flag after its current poll, which lasts 50 ms at most; the connection
    // may be closed only once it has been joined.
    stop_ = true;
    thread_.join();
    XCloseDisplay(dpy(display_));
}

std::vector<std::optional<std::string>> PasteTarget::pastes() const {
    std::lock_guard lock(mutex_);
    return pastes_;
}

void PasteTarget::run() {
    Display* d = dpy(display_);
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    while (!stop_) {
        // Xlib may already have read events into its own queue, where poll cannot see them, so the
        // queue is emptied before each wait.
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            handle(&event);
        }
        ::poll(&fd, 1, 50);
    }
}

void PasteTarget::handle(void* raw) {
    Display* d = dpy(display_);
    XEvent& event = *static_cast<XEvent*>(raw);
    switch (event.type) {
    case FocusIn:
        focused_ = true;
        break;
    case FocusOut:
        focused_ = false;
        break;
    case KeyPress:
        // Index 0 is the key's unshifted symbol, so Shift held as well still gives XK_v.
        if ((event.xkey.state & ControlMask) && XLookupKeysym(&event.xkey, 0) == XK_v) {
            ++keystrokes_;
            // As of the keystroke: an owner that has moved on since still answers for then.
            XConvertSelection(d, clipboard_, utf8_, property_, window_, event.xkey.time);
            XFlush(d);
        }
        break;
    case SelectionNotify: {
        std::optional<std::string> text;
        // None means the conversion failed, and the empty optional is then recorded.
        if (event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so up to 4 MiB is read. Text of another type or
            // format stays nullopt.
            if (XGetWindowProperty(d, window_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                                   &after, &data) == Success &&
                type == utf8_ && format == 8)
                text = std::string(reinterpret_cast<char*>(data), items);
            if (data) XFree(data);
        }
        std::lock_guard lock(mutex_);
        pastes_.push_back(std::move(text));
        break;
    }
    default:
        break;
    }
}

}  // namespace zelvo::test
