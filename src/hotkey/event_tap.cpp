/*
 * Watches the keyboard on a thread of its own and turns the hotkey into starts, stops and cancels
 * of a recording. handleTapEvent copies the settings under hotkeyLock and passes the event to
 * capture, to the modifier machine or to the ordinary-key machine, whose boolean goes back to the
 * tap. The machines post recording work to the event loop instead of doing it on the tap thread.
 * setHotkey and setCaptureHandler change the shared settings, then refresh the grab policy.
 */
#include "hotkey/event_tap.h"

#include <pthread.h>

#include <thread>

#include "core/log.h"
#include "core/preferences.h"
#include "dictation/recording.h"
#include "dictation/transcription.h"
#include "hotkey/key_tables.h"
#include "platform/services.h"
#include "ui/menu/menu_handler.h"
#include "ui/settings/settings_controller.h"

namespace zelvo {

std::mutex hotkeyLock;
std::int64_t activeHotkey = defaultHotkey;
std::uint64_t activeHotkeyModifiers = 0;
CaptureHandler captureHandler;
// Null until the tap thread has created its tap, so users on other threads must check it.
std::atomic<platform::EventTap*> eventTap{nullptr};
// The machines change these flags without hotkeyLock, as they run on the tap thread.
bool hotkeyHeld = false;
bool hotkeyCombo = false;
std::optional<std::int64_t> capturePendingModifier;

using platform::KeyEvent;

namespace {


bool isModifierKey(std::int64_t code) { return modifierMaskTable().count(code) != 0; }

std::uint64_t maskOf(std::int64_t code) { return modifierMaskTable().at(code); }

bool captureEvent(const KeyEvent& event, const CaptureHandler& handler) {
    if (event.type == KeyEvent::keyDown) {
        // A key pressed while a modifier is down makes a combination, so the modifier's release
        // must no longer be captured as a lone modifier.
        capturePendingModifier.reset();
        const std::uint64_t flags = event.flags & comboModifiers;
        // Key code 53 alone hands over no key; with a combo modifier it is captured like the
        // others.
        if (event.keyCode == 53 && flags == 0)
            handler(std::nullopt);
        else
            handler(std::make_pair(event.keyCode, flags));
        return false;
    }
    if (event.type == KeyEvent::flagsChanged && isModifierKey(event.keyCode)) {
        if (event.flags & maskOf(event.keyCode)) {
            capturePendingModifier = event.keyCode;
        } else if (capturePendingModifier == event.keyCode) {
            // Press and release with no key between them capture the modifier alone. If a second
            // modifier went down meanwhile, it took the pending place, and releasing the first
            // does nothing.
            capturePendingModifier.reset();
            handler(std::make_pair(event.keyCode, std::uint64_t{0}));
        }
    }
    return true;
}

bool modifierKeyMachine(const KeyEvent& event, std::int64_t hotkey) {
    if (event.type == KeyEvent::flagsChanged && event.keyCode == hotkey) {
        const bool pressed = (event.flags & maskOf(hotkey)) != 0;
        if (pressed && !hotkeyHeld) {
            hotkeyHeld = true;
            hotkeyCombo = false;
            platform::loop().async(beginRecording);
        } else if (!pressed && hotkeyHeld) {
            hotkeyHeld = false;
            if (!hotkeyCombo) platform::loop().async(stopRecordingAndTranscribe);
        }
    } else if (event.type == KeyEvent::keyDown || event.type == KeyEvent::flagsChanged) {
        // hotkeyCombo lets the cancel be posted once per hold, however many keys follow, and keeps
        // the release from posting a stop.
        if (hotkeyHeld && !hotkeyCombo) {
            hotkeyCombo = true;
            platform::loop().async(cancelRecording);
        }
    }
    return true;
}

bool ordinaryKeyMachine(const KeyEvent& event, std::int64_t hotkey, std::uint64_t required) {
    if (event.keyCode != hotkey) return true;
    if (event.type == KeyEvent::keyDown) {
        if (event.autorepeat == 0) {
            // Modifiers are compared at the first press only: letting go of them early does not
            // end the recording, which waits for the key itself.
            if ((event.flags & comboModifiers) != required) return true;
            hotkeyHeld = true;
            platform::loop().async(beginRecording);
            return false;
        }
        // During a hold, repeats get the same false as the press that began it.
        return !hotkeyHeld;
    }
    if (event.type == KeyEvent::keyUp) {
        if (!hotkeyHeld) return true;
        hotkeyHeld = false;
        platform::loop().async(stopRecordingAndTranscribe);
        return false;
    }
    return true;
}

void tapThreadBody() {
    auto& keyboard = platform::keyboard();
    auto tap = keyboard.createEventTap();
    if (!tap) {
        log("Event tap unavailable \u2014 waiting for Accessibility permission");
        while (!tap) {
            platform::loop().sleepFor(2.0);
            tap = keyboard.createEventTap();
        }
    }
    // The tap lives as long as the process, and its thread with it: never destroyed.
    platform::EventTap* theTap = tap.release();
    // Stored before updateGrabPolicy, which does nothing while the pointer is null. That call also
    // applies settings changed before the tap existed.
    eventTap.store(theTap);
    theTap->enable();
    updateGrabPolicy();
    platform::loop().async([] {
        if (menuHandler) menuHandler->rebuildMenu();
        if (settingsController) settingsController->refresh();
    });
    log("Event tap active, push-to-talk key code: " + std::to_string(selectedHotkey()));
    theTap->run(handleTapEvent);
}

}  // namespace

bool handleTapEvent(const KeyEvent& event) {
    if (event.type == KeyEvent::tapDisabledByTimeout || event.type == KeyEvent::tapDisabledByUserInput) {
        if (auto* tap = eventTap.load()) tap->enable();
        log("Event tap re-enabled");
        return true;
    }
    std::int64_t hotkey;
    std::uint64_t required;
    CaptureHandler capture;
    {
        // Copied so that the handler runs unlocked: one that calls setCaptureHandler would
        // otherwise lock this non-recursive mutex twice.
        std::lock_guard lock(hotkeyLock);
        hotkey = activeHotkey;
        required = activeHotkeyModifiers;
        capture = captureHandler;
    }
    if (capture) return captureEvent(event, capture);
    // A modifier left half pressed by one capture must not complete in the next.
    capturePendingModifier.reset();
    if (hotkey == hotkeyNone) return true;
    if (isModifierKey(hotkey)) return modifierKeyMachine(event, hotkey);
    return ordinaryKeyMachine(event, hotkey, required);
}

platform::GrabPolicy currentGrabPolicy() {
    std::lock_guard lock(hotkeyLock);
    platform::GrabPolicy policy;
    if (captureHandler) {
        policy.wholeKeyboard = true;
    } else if (activeHotkey != hotkeyNone && !isModifierKey(activeHotkey)) {
        policy.keyCode = activeHotkey;
        policy.modifiers = activeHotkeyModifiers & comboModifiers;
    }
    return policy;
}

void updateGrabPolicy() {
    if (auto* tap = eventTap.load()) tap->setGrabPolicy(currentGrabPolicy());
}

void startEventTapThread() {
    std::thread([] {
        pthread_setname_np(pthread_self(), "EventTap");
        tapThreadBody();
    }).detach();
}

void setHotkey(std::int64_t code, std::uint64_t modifiers) {
    auto& store = platform::preferences();
    store.setInteger(kHotkeyKey, code);
    store.setInteger(kHotkeyModifiersKey, static_cast<std::int64_t>(modifiers));
    {
        std::lock_guard lock(hotkeyLock);
        activeHotkey = code;
        activeHotkeyModifiers = modifiers;
    }
    // Called after the lock is released, because currentGrabPolicy takes it again.
    updateGrabPolicy();
    log("Hotkey set to: " + hotkeyName(code, modifiers) + " (code " + std::to_string(code) + ", modifiers " +
        std::to_string(modifiers) + ")");
}

void setCaptureHandler(CaptureHandler handler) {
    {
        std::lock_guard lock(hotkeyLock);
        captureHandler = std::move(handler);
    }
    updateGrabPolicy();
}

}  // namespace zelvo
