#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace zelvo::platform {

// The per-user preferences store: typed values under text keys. Safe to use from
// several threads; a value written is seen by the next read at once.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;
    virtual bool hasValue(const std::string& key) = 0;
    // 0 / none / false for a missing key.
    virtual std::int64_t integer(const std::string& key) = 0;
    virtual std::optional<std::string> text(const std::string& key) = 0;
    virtual bool boolean(const std::string& key) = 0;
    virtual void setInteger(const std::string& key, std::int64_t value) = 0;
    virtual void setText(const std::string& key, const std::string& value) = 0;
    virtual void setBoolean(const std::string& key, bool value) = 0;
};

}  // namespace zelvo::platform
