/*
 * Opens the system's settings only if the trust check, made first, fails.
 */
#include "system/accessibility.h"

#include "platform/services.h"

namespace zelvo {

void openAccessibilityPreferences() {
    auto& access = platform::accessibility();
    if (access.isTrusted(true)) return;
    access.openSettings();
}

}  // namespace zelvo
