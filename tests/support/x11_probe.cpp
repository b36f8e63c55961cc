#include "support/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <stdexcept>

namespace zelvo::test {

namespace {
Display* dpy(void* p) { return static_cast<Display*>(p); }
}  // namespace

XProbe::XProbe(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open X display " + display);
}

XProbe::~XProbe() { XCloseDisplay(dpy(display_)); }

bool XProbe::selectionHasOwner(const std::string& selection) {
    const Atom atom = XInternAtom(dpy(display_), selection.c_str(), False);
    return XGetSelectionOwner(dpy(display_), atom) != None;
}

bool XProbe::windowManagerRunning() {
    Display* d = dpy(display_);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &remaining, &data);
    const bool present = status == Success && type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return present;
}

bool XProbe::windowGetsManaged() {
    Display* d = dpy(display_);
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(d, window, StructureNotifyMask);
    XMapWindow(d, window);
    XFlush(d);
    bool managed = false;
    for (int i = 0; i < 100 && !managed; ++i) {
        XEvent event;
        while (XCheckTypedWindowEvent(d, window, ReparentNotify, &event)) managed = true;
        if (!managed) usleep(10000);
    }
    XDestroyWindow(d, window);
    XSync(d, True);
    return managed;
}

}  // namespace zelvo::test
