#pragma once

namespace zelvo {

// Asks whether keyboard access is granted (letting the platform prompt) and, when it
// is not, leads the user to grant it. Returns at once.
void openAccessibilityPreferences();

// The menu row and the Settings button that ask the desktop again after it refused to
// let Zelvo type.
inline constexpr const char* kAllowTypingTitle = "Allow Zelvo to Type\u2026";

}  // namespace zelvo
