#include "system/legacy_cleanup.h"

namespace zelvo {

// Unbuilt: the self-update work brings the removal of the earlier installation.
void removeLegacyInstall() {}

}  // namespace zelvo
