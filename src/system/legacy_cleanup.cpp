#include "system/legacy_cleanup.h"

namespace zelvo {

void removeLegacyInstall() {}

}  // namespace zelvo
