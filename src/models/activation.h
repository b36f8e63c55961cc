#pragma once
#include <string>

#include "platform/event_loop.h"

namespace zelvo {

// Restarts the recognition server, which reads its model only when it starts.
// Installed by start-up.
extern platform::Task onModelSwitched;

// Points the active-model link at the model's file with one rename, then restarts the
// server. False, logged, when the link could not be made or moved into place; the link
// and the server are then as they were.
bool activateModel(const std::string& name);

}  // namespace zelvo
