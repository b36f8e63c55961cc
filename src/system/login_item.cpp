#include "system/login_item.h"

#include "core/log.h"
#include "platform/services.h"

namespace zelvo {

void setOpenAtLogin(bool enabled) {
    auto& items = platform::loginItems();
    std::string error;
    const bool ok = enabled ? items.registerItem(error) : items.unregisterItem(error);
    if (!ok) {
        log("ERROR: could not change open at login: " + error);
        return;
    }
    log(enabled ? "Open at login enabled" : "Open at login disabled");
}

bool openAtLoginEnabled() { return platform::loginItems().status() == platform::LoginItemStatus::enabled; }

}  // namespace zelvo
