#include "support/x11_cover.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace zelvo::test {

namespace {

Display* dpy(void* p) { return static_cast<Display*>(p); }

}  // namespace

XCover::XCover(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open X display " + display);
}

XCover::~XCover() {
    Display* d = dpy(display_);
    XUngrabKeyboard(d, CurrentTime);
    XUngrabPointer(d, CurrentTime);
    XUngrabKey(d, AnyKey, AnyModifier, DefaultRootWindow(d));
    for (auto window : windows_) XDestroyWindow(d, window);
    XSync(d, False);
    XCloseDisplay(d);
}

int XCover::screenWidth() const { return DisplayWidth(dpy(display_), DefaultScreen(dpy(display_))); }

int XCover::screenHeight() const { return DisplayHeight(dpy(display_), DefaultScreen(dpy(display_))); }

void XCover::map(int x, int y, int width, int height, bool inputOnly) {
    Display* d = dpy(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
    const unsigned long mask = CWOverrideRedirect | (inputOnly ? 0 : CWBackPixel);
    const Window window =
        XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                      CopyFromParent, inputOnly ? InputOnly : InputOutput, CopyFromParent, mask,
                      &attributes);
    windows_.push_back(window);
    XMapRaised(d, window);
    XSync(d, False);
}

void XCover::configure(int x, int y, int width, int height) {
    Display* d = dpy(display_);
    XMoveResizeWindow(d, windows_.back(), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d, False);
}

bool XCover::grabKeyboardAndPointer() {
    Display* d = dpy(display_);
    const Window root = DefaultRootWindow(d);
    const bool keyboard = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    const bool pointer = XGrabPointer(d, root, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                                      CurrentTime) == GrabSuccess;
    XSync(d, False);
    return keyboard && pointer;
}

void XCover::grabKey(int keycode) {
    Display* d = dpy(display_);
    XGrabKey(d, keycode, 0, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
}

}  // namespace zelvo::test
