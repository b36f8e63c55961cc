// Kept apart from the Qt sources: Xlib's macros (Status, Bool) break Qt's headers.
#include <X11/Xlib.h>

#include <cstdlib>
#include <functional>

#include "platform/linux/x11_display_check.h"

namespace zelvo::linux_platform {

namespace {

// Opens the display once for the question asked of it; the reason it cannot be, if so.
std::optional<std::string> withDisplay(const std::function<std::optional<std::string>(Display*)>& ask) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return std::string("no X display: DISPLAY is not set; Zelvo needs an X11 desktop session");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return "cannot open the X display " + std::string(name) + "; Zelvo needs an X11 desktop session";
    auto problem = ask(display);
    XCloseDisplay(display);
    return problem;
}

}  // namespace

std::optional<std::string> displayProblem() {
    return withDisplay([](Display*) { return std::optional<std::string>(); });
}

std::optional<std::string> keyboardProblem() {
    return withDisplay([](Display* display) -> std::optional<std::string> {
        int opcode = 0, event = 0, error = 0;
        if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error))
            return std::string("the X server offers no XInput extension");
        return std::nullopt;
    });
}

}  // namespace zelvo::linux_platform
