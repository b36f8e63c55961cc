#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/keyboard.h"

namespace zelvo {

using CapturedHotkey = std::optional<std::pair<std::int64_t, std::uint64_t>>;
using CaptureHandler = std::function<void(CapturedHotkey)>;

// Shared by the tap thread and the main thread: guards activeHotkey,
// activeHotkeyModifiers and captureHandler, held only to copy or assign them.
extern std::mutex hotkeyLock;
extern std::int64_t activeHotkey;
extern std::uint64_t activeHotkeyModifiers;
extern CaptureHandler captureHandler;  // empty: none

// Written once by the tap thread; its presence means keyboard access is granted.
extern std::atomic<platform::EventTap*> eventTap;

extern bool hotkeyHeld;
extern bool hotkeyCombo;
// The hotkey is down, but its press found the screen locked and began nothing; its
// release ends nothing either.
extern bool hotkeyIgnored;
extern std::optional<std::int64_t> capturePendingModifier;

// Sets activeHotkey and activeHotkeyModifiers from the stored preferences; before the
// tap thread exists.
void initHotkey();

void setHotkey(std::int64_t code, std::uint64_t modifiers = 0);

// The tap callback: true lets the event through, false swallows it. Every action is
// handed to the main queue.
bool handleTapEvent(const platform::KeyEvent& event);

// Starts (a handler) or ends (none) the capture of a new hotkey.
void setCaptureHandler(CaptureHandler handler);

// What must not reach other applications, from the hotkey and capture state; given to
// the tap whenever either changes.
platform::GrabPolicy currentGrabPolicy();
void updateGrabPolicy();

}  // namespace zelvo
