/*
 * Switches opening at login and reads its state from the platform.
 */
#pragma once

namespace zelvo {

void setOpenAtLogin(bool enabled);
bool openAtLoginEnabled();

}  // namespace zelvo
