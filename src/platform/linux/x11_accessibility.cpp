#include "platform/linux/x11_accessibility.h"

#include "platform/linux/x11_display_check.h"

namespace zelvo::linux_platform {

bool X11Accessibility::isTrusted(bool) { return !keyboardProblem(); }

void X11Accessibility::openSettings() {
    const auto problem = keyboardProblem();
    if (!problem) return;
    dialogs_.showNotice("Push-to-Talk Unavailable",
                        "Zelvo cannot watch the keyboard: " + *problem +
                            ".\n\nPush-to-talk needs an X11 session (Xorg, or XWayland for X11 applications) with the "
                            "XInput 2 extension. Zelvo keeps trying and starts listening as soon as it can.\n\n"
                            "Meanwhile, dictate with signals: kill -USR1 $(cat /tmp/zelvo/helper-pid) starts a "
                            "recording, kill -USR2 $(cat /tmp/zelvo/helper-pid) transcribes it.");
}

}  // namespace zelvo::linux_platform
