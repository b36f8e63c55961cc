#pragma once

namespace zelvo {

// Asks whether keyboard access is granted (letting the platform prompt) and, when it
// is not, leads the user to grant it. Returns at once.
void openAccessibilityPreferences();

}  // namespace zelvo
