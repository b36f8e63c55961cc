#include "hotkey/event_tap.h"

#include "core/log.h"
#include "core/preferences.h"
#include "hotkey/key_tables.h"
#include "platform/services.h"

namespace zelvo {

std::mutex hotkeyLock;
std::int64_t activeHotkey = defaultHotkey;
std::uint64_t activeHotkeyModifiers = 0;
CaptureHandler captureHandler;
std::atomic<platform::EventTap*> eventTap{nullptr};
bool hotkeyHeld = false;
bool hotkeyCombo = false;
std::optional<std::int64_t> capturePendingModifier;

void startEventTapThread() {}

void setHotkey(std::int64_t code, std::uint64_t modifiers) {
    auto& store = platform::preferences();
    store.setInteger(kHotkeyKey, code);
    store.setInteger(kHotkeyModifiersKey, static_cast<std::int64_t>(modifiers));
    {
        std::lock_guard lock(hotkeyLock);
        activeHotkey = code;
        activeHotkeyModifiers = modifiers;
    }
    log("Hotkey set to: " + hotkeyName(code, modifiers) + " (code " + std::to_string(code) + ", modifiers " +
        std::to_string(modifiers) + ")");
}

}  // namespace zelvo
