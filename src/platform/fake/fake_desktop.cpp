#include "platform/fake/fake_desktop.h"

namespace zelvo::fake {

namespace {
const platform::MenuItemModel* findItem(const std::vector<platform::MenuItemModel>& menu, const std::string& title) {
    for (const auto& item : menu) {
        if (!item.separator && item.title == title) return &item;
        if (const auto* inner = findItem(item.submenu, title)) return inner;
    }
    return nullptr;
}
}  // namespace

bool FakeStatusItem::choose(const std::string& title) {
    const auto* item = findItem(menu, title);
    if (!item || !item->enabled || !onChosen) return false;
    const auto chosen = *item;  // the menu may be rebuilt while handling it
    onChosen(chosen);
    return true;
}

std::unique_ptr<platform::StatusItem> FakeStatusBar::makeStatusItem() {
    auto made = std::make_unique<FakeStatusItem>();
    made->withButton = withButton;
    item = made.get();
    return made;
}

std::size_t FakeDialogs::runModalAlert(const platform::AlertModel& alert) {
    events.push_back("alert: " + alert.messageText);
    alerts.push_back(alert);
    std::optional<std::string> answer;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        if (answer == alert.buttons[i]) return i;
    return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
}

Outcome FakeLoginItems::registerItem() {
    ++registrations;
    if (failure) return fail(*failure);
    current = platform::LoginItemStatus::enabled;
    return {};
}

Outcome FakeLoginItems::unregisterItem() {
    ++unregistrations;
    if (failure || current == platform::LoginItemStatus::notRegistered) return fail(failure.value_or("not registered"));
    current = platform::LoginItemStatus::notRegistered;
    return {};
}

}  // namespace zelvo::fake
