#include "platform/fake/fake_unarchiver.h"

#include <cerrno>
#include <filesystem>

#include "core/files.h"

namespace zelvo::fake {

namespace {

namespace fs = std::filesystem;
using Kind = platform::UnarchiveError::Kind;

bool climbsOut(const std::string& path) {
    if (path.empty() || path.front() == '/') return true;
    for (const auto& part : fs::path(path))
        if (part == "..") return true;
    return false;
}

std::optional<platform::UnarchiveError> write(const fs::path& where, const nlohmann::json& content) {
    std::error_code error;
    fs::create_directories(where.parent_path(), error);
    if (content.is_null()) {
        fs::create_directories(where, error);
    } else if (content.is_string()) {
        if (!writeFileAtomically(where.string(), content.get<std::string>())) error = {errno, std::generic_category()};
    } else {
        fs::create_symlink(content["link"].get<std::string>(), where, error);
    }
    if (error) return platform::UnarchiveError{Kind::damaged, where.string() + ": " + error.message()};
    return std::nullopt;
}

}  // namespace

std::optional<platform::UnarchiveError> FakeUnarchiver::extractZip(const std::string& archivePath,
                                                                   const std::string& folder) {
    {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(archivePath, folder);
    }
    if (error) return error;
    std::string text;
    if (!readWholeFile(archivePath, text) || !fs::is_directory(folder))
        return platform::UnarchiveError{Kind::cannotOpen, archivePath + " cannot be opened"};
    const auto entries = nlohmann::json::parse(text, nullptr, false);
    if (!entries.is_object()) return platform::UnarchiveError{Kind::damaged, "Not an archive"};
    for (const auto& [path, content] : entries.items()) {
        const bool link = content.is_object() && content.size() == 1 && content.contains("link") &&
                          content["link"].is_string();
        if (!content.is_null() && !content.is_string() && !link)
            return platform::UnarchiveError{Kind::damaged, "The entry " + path + " is broken"};
        if (climbsOut(path) || (link && climbsOut(content["link"].get<std::string>())))
            return platform::UnarchiveError{Kind::damaged, "The entry " + path + " would land outside the folder"};
        if (auto failed = write(fs::path(folder) / path, content)) return failed;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> FakeUnarchiver::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace zelvo::fake
