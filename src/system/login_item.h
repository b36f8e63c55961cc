#pragma once

namespace zelvo {

void setOpenAtLogin(bool enabled);

}  // namespace zelvo
