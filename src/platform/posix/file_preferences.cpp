#include "platform/posix/file_preferences.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/home.h"
#include "core/log.h"
#include "core/text.h"

namespace zelvo::linux_platform {

namespace {

// Deeper than any setting: a value is copied on every read, and copying recurses.
constexpr int kDeepestNesting = 64;

bool keepShallow(int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    return depth <= kDeepestNesting || (event != Event::object_start && event != Event::array_start);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

FilePreferences::FilePreferences(std::string path) : path_(std::move(path)) {}

std::string FilePreferences::defaultPath() { return homeDirectory() + "/.config/zelvo/preferences.json"; }

void FilePreferences::reloadIfChanged() {
    struct stat now {};
    const bool exists = ::stat(path_.c_str(), &now) == 0;
    if (loaded_ && exists == seenExists_ && (!exists || sameFile(now, seen_))) return;
    loaded_ = true;
    seenExists_ = exists;
    seen_ = now;
    values_ = nlohmann::json::object();
    damaged_ = false;
    if (!exists) return;
    // Reading a FIFO would wait for a writer; whatever is not a file holds no settings.
    if (!S_ISREG(now.st_mode)) {
        damaged_ = true;
        return;
    }
    std::string content;
    readWholeFile(path_, content);
    auto parsed = nlohmann::json::parse(content, keepShallow, /*allow_exceptions=*/false);
    if (parsed.is_object())
        values_ = std::move(parsed);
    else
        damaged_ = true;
}

std::optional<nlohmann::json> FilePreferences::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void FilePreferences::store(const std::string& key, nlohmann::json value) {
    // JSON text is UTF-8: anything else could not be written, now or with any later value.
    if (!isValidUtf8(key) || (value.is_string() && !isValidUtf8(value.get_ref<const std::string&>()))) {
        log("ERROR: preference " + key + " not stored: not valid UTF-8");
        return;
    }
    std::lock_guard lock(mutex_);
    reloadIfChanged();
    values_[key] = std::move(value);
    makeParentDirectories(path_, 0700);
    if (damaged_) {
        // Not ours to destroy: the user may want what was in it.
        ::rename(path_.c_str(), (path_ + ".damaged").c_str());
        damaged_ = false;
    }
    // Written even when it fails on disk: the value still holds for this run.
    writeFileAtomically(path_, values_.dump(2) + "\n");
    seenExists_ = ::stat(path_.c_str(), &seen_) == 0;
}

}  // namespace zelvo::linux_platform
