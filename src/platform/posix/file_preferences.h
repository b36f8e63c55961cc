#pragma once
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "platform/preference_values.h"

namespace zelvo::linux_platform {

// Preferences in one JSON object file, written whole to a temporary file and
// renamed into place, so a crash mid-write leaves the old settings. Reads follow the
// file when something else changed it. A file that does not parse reads as empty and
// is kept, set aside beside it, when the first value is stored.
class FilePreferences : public platform::JsonValueStore {
public:
    explicit FilePreferences(std::string path);

    // "~/.config/zelvo/preferences.json" of the current user.
    static std::string defaultPath();

protected:
    std::optional<nlohmann::json> find(const std::string& key) override;
    void store(const std::string& key, nlohmann::json value) override;

private:
    void reloadIfChanged();  // with mutex_ held

    std::string path_;
    std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    bool damaged_ = false;
    bool loaded_ = false;
    struct stat seen_ {};
    bool seenExists_ = false;
};

}  // namespace zelvo::linux_platform
