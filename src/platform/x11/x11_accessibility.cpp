#include "platform/x11/x11_accessibility.h"

#include "platform/x11/x11_event_tap.h"

namespace zelvo::linux_platform {

// A tap made and dropped at once: nothing less says that the real one will work.
Outcome X11Accessibility::tapPossible() {
    auto tap = X11EventTap::open(display_);
    if (!tap) return fail(tap.error());
    return {};
}

void X11Accessibility::openSettings() {
    const auto possible = tapPossible();
    if (possible) return;
    dialogs_.showNotice("Push-to-Talk Unavailable",
                        "Zelvo cannot watch the keyboard: " + possible.error() +
                            ".\n\nPush-to-talk needs an X11 session (Xorg, or XWayland for X11 applications) with the "
                            "XInput 2 extension. Zelvo keeps trying and starts listening as soon as it can.\n\n"
                            "Meanwhile, dictate with signals: kill -USR1 $(cat /tmp/zelvo/helper-pid) starts a "
                            "recording, kill -USR2 $(cat /tmp/zelvo/helper-pid) transcribes it.");
}

}  // namespace zelvo::linux_platform
