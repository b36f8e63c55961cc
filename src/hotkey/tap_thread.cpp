#include "hotkey/tap_thread.h"

#include <pthread.h>

#include <thread>

#include "core/log.h"
#include "core/preferences.h"
#include "hotkey/push_to_talk.h"
#include "platform/services.h"

namespace zelvo {

platform::Task onEventTapActive;
platform::Task onEventTapLost;

namespace {

void tapThreadBody() {
    auto& keyboard = platform::keyboard();
    auto tap = keyboard.createEventTap();
    if (!tap) {
        log("Keyboard watch unavailable \u2014 " + tap.error());
        while (!tap) {
            platform::loop().sleepFor(2.0);
            tap = keyboard.createEventTap();
        }
    }
    // The tap lives as long as the process, and its thread with it: never destroyed.
    platform::EventTap* theTap = tap->release();
    eventTap.store(theTap);
    updateGrabPolicy();
    if (onEventTapActive) platform::loop().async(onEventTapActive);
    log("Event tap active, push-to-talk key code: " + std::to_string(selectedHotkey()));
    theTap->run(handleTapEvent);
    // Only a broken display connection ends the tap.
    if (onEventTapLost) onEventTapLost();
}

}  // namespace

void startEventTapThread() {
    std::thread([] {
        pthread_setname_np(pthread_self(), "EventTap");
        tapThreadBody();
    }).detach();
}

}  // namespace zelvo
