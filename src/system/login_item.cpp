#include "system/login_item.h"

namespace zelvo {

void setOpenAtLogin(bool) {}

}  // namespace zelvo
