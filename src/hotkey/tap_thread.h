#pragma once
#include <atomic>

#include "platform/event_loop.h"
#include "platform/keyboard.h"

namespace zelvo {

// Written once by the tap thread; its presence means keyboard access is granted.
extern std::atomic<platform::EventTap*> eventTap;

// Queued to the main thread once the tap exists, so that what shows the access state
// can refresh. Installed by start-up.
extern platform::Task onEventTapActive;

// The "EventTap" thread: makes the tap (waiting for access meanwhile), then runs it for
// the life of the process.
void startEventTapThread();

}  // namespace zelvo
