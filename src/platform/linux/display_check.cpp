// Kept apart from the Qt sources: Xlib's macros (Status, Bool) break Qt's headers.
#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/linux/linux_desktop.h"

namespace zelvo::linux_platform {

std::optional<std::string> displayProblem() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::string("no X display: DISPLAY is not set; Zelvo needs an X11 desktop session");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return "cannot open the X display " + std::string(name) + "; Zelvo needs an X11 desktop session";
    XCloseDisplay(display);
    return std::nullopt;
}

std::optional<std::string> keyboardProblem() {
    if (auto problem = displayProblem()) return problem;
    Display* display = XOpenDisplay(nullptr);
    int opcode = 0, event = 0, error = 0;
    const bool present = display && XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    if (display) XCloseDisplay(display);
    if (!present) return std::string("the X server offers no XInput extension");
    return std::nullopt;
}

}  // namespace zelvo::linux_platform
