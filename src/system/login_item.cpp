/*
 * Turns opening at login on or off through the platform and asks it for the state; a failed change
 * is only logged.
 */
#include "system/login_item.h"

#include "core/log.h"
#include "platform/services.h"

namespace zelvo {

void setOpenAtLogin(bool enabled) {
    auto& items = platform::loginItems();
    const auto changed = enabled ? items.registerItem() : items.unregisterItem();
    if (!changed) {
        log("ERROR: could not change open at login: " + changed.error());
        return;
    }
    log(enabled ? "Open at login enabled" : "Open at login disabled");
}

// A status other than enabled counts as off.
bool openAtLoginEnabled() { return platform::loginItems().status() == platform::LoginItemStatus::enabled; }

}  // namespace zelvo
