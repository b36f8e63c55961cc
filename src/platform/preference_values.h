#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/preferences.h"

namespace zelvo::platform {

// How a stored value of one type reads as another, shared by every store so the
// real one and the fake agree: numbers and booleans convert into each other, text
// reads as a number or boolean by its leading characters, and only text is text.
std::int64_t integerFromValue(const nlohmann::json& value);
bool booleanFromValue(const nlohmann::json& value);
std::optional<std::string> textFromValue(const nlohmann::json& value);

// A store of JSON values: the typed reads and writes on top of a find and a store.
class JsonValueStore : public PreferencesStore {
public:
    bool hasValue(const std::string& key) override { return find(key).has_value(); }
    std::int64_t integer(const std::string& key) override {
        auto value = find(key);
        return value ? integerFromValue(*value) : 0;
    }
    std::optional<std::string> text(const std::string& key) override {
        auto value = find(key);
        return value ? textFromValue(*value) : std::nullopt;
    }
    bool boolean(const std::string& key) override {
        auto value = find(key);
        return value ? booleanFromValue(*value) : false;
    }
    void setInteger(const std::string& key, std::int64_t value) override { store(key, value); }
    void setText(const std::string& key, const std::string& value) override { store(key, value); }
    void setBoolean(const std::string& key, bool value) override { store(key, value); }

protected:
    virtual std::optional<nlohmann::json> find(const std::string& key) = 0;
    virtual void store(const std::string& key, nlohmann::json value) = 0;
};

}  // namespace zelvo::platform
