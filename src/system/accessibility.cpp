#include "system/accessibility.h"

#include "platform/services.h"

namespace zelvo {

void openAccessibilityPreferences() {
    auto& system = platform::systemIntegration();
    if (system.accessibilityTrusted(true)) return;
    system.openAccessibilitySettings();
}

}  // namespace zelvo
