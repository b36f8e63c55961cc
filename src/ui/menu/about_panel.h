#pragma once
#include "platform/dialogs.h"

namespace zelvo {

// What the About panel shows, built afresh on every call.
platform::AboutPanelModel aboutPanelModel();
void showAbout();

}  // namespace zelvo
