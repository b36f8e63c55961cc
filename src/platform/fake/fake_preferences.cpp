#include "platform/fake/fake_preferences.h"

namespace zelvo::fake {

std::optional<nlohmann::json> FakePreferences::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void FakePreferences::setRaw(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

void FakePreferences::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
}

nlohmann::json FakePreferences::snapshot() {
    std::lock_guard lock(mutex_);
    return values_;
}

}  // namespace zelvo::fake
