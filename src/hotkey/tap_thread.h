#pragma once
#include "platform/event_loop.h"

namespace zelvo {

// Queued to the main thread once the tap exists, so that what shows the access state
// can refresh. Installed by start-up.
extern platform::Task onEventTapActive;
// Run on the tap thread once the tap has ended, its display connection broken.
// Installed by start-up.
extern platform::Task onEventTapLost;

// The "EventTap" thread: makes the tap (waiting for access meanwhile), then runs it for
// the life of the process, or until its display connection breaks.
void startEventTapThread();

}  // namespace zelvo
