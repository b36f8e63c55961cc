#pragma once
// Preferences kept in memory, with controls to store raw values.
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/preference_values.h"
#include "platform/services.h"

namespace zelvo::fake {

class FakePreferences : public platform::JsonValueStore {
public:
    // Test controls: store any JSON value as it is, and see everything stored.
    void setRaw(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    nlohmann::json snapshot();

protected:
    std::optional<nlohmann::json> find(const std::string& key) override;
    void store(const std::string& key, nlohmann::json value) override { setRaw(key, std::move(value)); }

private:
    std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace zelvo::fake
