#include "support/tray_menu.h"

#include "support/wait.h"

namespace zelvo::test {

XInput::Rect trayIcon(XInput& input, double timeoutSeconds) {
    XInput::Rect found;
    waitUntil([&] { return (found = input.findColour(kTrayArea, kTrayBadge)).width >= 16; }, timeoutSeconds);
    return found;
}

bool openTrayMenu(XInput& input, double timeoutSeconds) {
    const auto at = trayIcon(input, timeoutSeconds);
    if (at.width == 0) return false;
    const auto open = [&] {
        return input.windowOfClassShown("zelvo") && input.keyboardGrabbedByOther() &&
               input.findColour({900, 34, 380, 140}, 0xffffff, 30).height > 100;
    };
    // A click that comes while a menu just chosen from is still closing opens nothing:
    // click again once nothing holds the keyboard any more.
    return waitUntil([&] {
        input.click(at.x + at.width / 2, at.y + at.height / 2);
        if (waitUntil(open, 5)) return true;
        return !input.keyboardGrabbedByOther() ? false : waitUntil(open, 5);
    }, timeoutSeconds);
}

}  // namespace zelvo::test
