#include "hotkey/push_to_talk.h"

#include "core/log.h"
#include "core/preferences.h"
#include "dictation/recording.h"
#include "dictation/transcription.h"
#include "hotkey/key_tables.h"
#include "platform/key_codes.h"
#include "platform/services.h"

namespace zelvo {

std::mutex hotkeyLock;
std::int64_t activeHotkey = defaultHotkey;
std::uint64_t activeHotkeyModifiers = 0;
CaptureHandler captureHandler;
bool hotkeyHeld = false;
bool hotkeyCombo = false;
bool hotkeyIgnored = false;
std::optional<std::int64_t> capturePendingModifier;
std::atomic<platform::EventTap*> eventTap{nullptr};

using platform::KeyEvent;

namespace {


bool isModifierKey(std::int64_t code) { return modifierMaskTable().count(code) != 0; }

std::uint64_t maskOf(std::int64_t code) { return modifierMaskTable().at(code); }

// Asked on the press that would begin a recording: a locker holding the keyboard would
// get the paste.
bool ignoredAsLocked() {
    if (!platform::keyboard().screenLocked()) return false;
    hotkeyIgnored = true;
    log("Screen locked, ignoring hotkey");
    return true;
}

bool captureEvent(const KeyEvent& event, const CaptureHandler& handler) {
    if (event.type == KeyEvent::keyDown) {
        capturePendingModifier.reset();
        const std::uint64_t flags = event.flags & platform::kComboModifiers;
        if (event.keyCode == platform::kEscapeKey && flags == 0)
            handler(std::nullopt);
        else
            handler(std::make_pair(event.keyCode, flags));
        return false;
    }
    if (event.type == KeyEvent::flagsChanged && isModifierKey(event.keyCode)) {
        if (event.flags & maskOf(event.keyCode)) {
            capturePendingModifier = event.keyCode;
        } else if (capturePendingModifier == event.keyCode) {
            capturePendingModifier.reset();
            handler(std::make_pair(event.keyCode, std::uint64_t{0}));
        }
    }
    return true;
}

bool modifierKeyMachine(const KeyEvent& event, std::int64_t hotkey) {
    if (event.type == KeyEvent::flagsChanged && event.keyCode == hotkey) {
        const bool pressed = (event.flags & maskOf(hotkey)) != 0;
        if (hotkeyIgnored) {
            hotkeyIgnored = pressed;
        } else if (pressed && !hotkeyHeld) {
            if (ignoredAsLocked()) return true;
            hotkeyHeld = true;
            hotkeyCombo = false;
            platform::loop().async(beginRecording);
        } else if (!pressed && hotkeyHeld) {
            hotkeyHeld = false;
            if (!hotkeyCombo) platform::loop().async(stopRecordingAndTranscribe);
        }
    } else if (event.type == KeyEvent::keyDown || event.type == KeyEvent::flagsChanged) {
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
            if ((event.flags & platform::kComboModifiers) != required) return true;
            if (hotkeyIgnored || (!hotkeyHeld && ignoredAsLocked())) return true;
            hotkeyHeld = true;
            platform::loop().async(beginRecording);
            return false;
        }
        return !hotkeyHeld;
    }
    if (event.type == KeyEvent::keyUp) {
        hotkeyIgnored = false;
        if (!hotkeyHeld) return true;
        hotkeyHeld = false;
        platform::loop().async(stopRecordingAndTranscribe);
        return false;
    }
    return true;
}

}  // namespace

bool handleTapEvent(const KeyEvent& event) {
    std::int64_t hotkey;
    std::uint64_t required;
    CaptureHandler capture;
    {
        std::lock_guard lock(hotkeyLock);
        hotkey = activeHotkey;
        required = activeHotkeyModifiers;
        capture = captureHandler;
    }
    if (capture) return captureEvent(event, capture);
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
        policy.modifiers = activeHotkeyModifiers & platform::kComboModifiers;
    } else if (activeHotkey != hotkeyNone) {
        policy.modifierKey = activeHotkey;
    }
    return policy;
}

void updateGrabPolicy() {
    if (auto* tap = eventTap.load()) tap->setGrabPolicy(currentGrabPolicy());
}

void initHotkey() {
    std::lock_guard lock(hotkeyLock);
    activeHotkey = selectedHotkey();
    activeHotkeyModifiers = selectedHotkeyModifiers();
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
    updateGrabPolicy();
    log("Hotkey set to: " + hotkeyName(code, modifiers) + " (code " + std::to_string(code) + ", modifiers " +
        std::to_string(modifiers) + ")");
}

void setCaptureHandler(CaptureHandler handler) {
    auto* tap = eventTap.load();
    if (handler && tap) {
        // The keyboard is taken first, and the keys already on their way to the tap pass
        // it uncaptured: the capture starts with the next key, not the one that opened it
        // (Space on a focused button).
        platform::GrabPolicy wholeKeyboard;
        wholeKeyboard.wholeKeyboard = true;
        tap->setGrabPolicy(wholeKeyboard);
        tap->waitUntilPolicyApplied(1.0);
    }
    {
        std::lock_guard lock(hotkeyLock);
        captureHandler = std::move(handler);
    }
    updateGrabPolicy();
}

}  // namespace zelvo
