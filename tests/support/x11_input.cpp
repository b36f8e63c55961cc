#include "support/x11_input.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <stdexcept>

namespace zelvo::test {

namespace {

Display* dpy(void* p) { return static_cast<Display*>(p); }

bool shown(Display* d, Window window, const std::string& name) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable) {
        XClassHint hint{};
        if (XGetClassHint(d, window, &hint)) {
            const bool match = (hint.res_name && name == hint.res_name) || (hint.res_class && name == hint.res_class);
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            if (match) return true;
        }
    }
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, window, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) found = shown(d, children[i], name);
    if (children) XFree(children);
    return found;
}

}  // namespace

XInput::XInput(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open X display " + display);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy(display_), &event, &error, &major, &minor)) {
        XCloseDisplay(dpy(display_));
        throw std::runtime_error("the X display " + display + " has no XTEST");
    }
}

XInput::~XInput() { XCloseDisplay(dpy(display_)); }

void XInput::keyDown(int keycode) { type({+keycode}); }

void XInput::keyUp(int keycode) { type({-keycode}); }

void XInput::tap(int keycode) { type({+keycode, -keycode}); }

void XInput::type(const std::vector<int>& keys) {
    for (int key : keys) XTestFakeKeyEvent(dpy(display_), static_cast<unsigned>(std::abs(key)), key > 0, CurrentTime);
    XSync(dpy(display_), False);
}

bool XInput::keyIsDown(int keycode) {
    char keys[32];
    XQueryKeymap(dpy(display_), keys);
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
}

void XInput::click(int x, int y) {
    Display* d = dpy(display_);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
}

void XInput::scroll(int x, int y, int notches) {
    Display* d = dpy(display_);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    const unsigned button = notches > 0 ? 5 : 4;
    for (int i = 0; i < std::abs(notches); ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
    XSync(d, False);
}

XInput::Rect XInput::findColour(Rect area, std::uint32_t rgb, int tolerance) {
    Display* d = dpy(display_);
    XImage* image = XGetImage(d, DefaultRootWindow(d), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (!image) return {};
    int left = area.width, top = area.height, right = -1, bottom = -1;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
            if (std::abs(r - int(rgb >> 16)) <= tolerance && std::abs(g - int((rgb >> 8) & 0xFF)) <= tolerance &&
                std::abs(b - int(rgb & 0xFF)) <= tolerance) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    XDestroyImage(image);
    if (right < 0) return {};
    return {area.x + left, area.y + top, right - left + 1, bottom - top + 1};
}

bool XInput::keyboardGrabbedByOther() {
    Display* d = dpy(display_);
    const int result = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(d, CurrentTime);
    XSync(d, False);
    return result == AlreadyGrabbed;
}

bool XInput::windowOfClassShown(const std::string& name) {
    Display* d = dpy(display_);
    return shown(d, DefaultRootWindow(d), name);
}

}  // namespace zelvo::test
