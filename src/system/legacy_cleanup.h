#pragma once

namespace zelvo {

// Removes what an earlier script-based installation left behind.
void removeLegacyInstall();

}  // namespace zelvo
