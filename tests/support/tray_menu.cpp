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
    input.click(at.x + at.width / 2, at.y + at.height / 2);
    return waitUntil([&] {
        return input.windowOfClassShown("zelvo") && input.keyboardGrabbedByOther() &&
               input.findColour({900, 34, 380, 140}, 0xffffff, 30).height > 100;
    }, timeoutSeconds);
}

}  // namespace zelvo::test
