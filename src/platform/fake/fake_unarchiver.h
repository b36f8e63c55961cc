#pragma once
// Archives as JSON text, unpacked into real folders under the platform's rules.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/unarchive.h"

namespace zelvo::fake {

// An archive is a JSON object from entry path to what it holds: text for a file, null
// for a directory, {"link": target} for a symbolic link. Anything else, an entry that
// climbs out or is absolute, and a link whose target is absolute or holds ".." at all
// (stricter than the real one) are damaged archives; a missing archive file cannot be
// opened.
class FakeUnarchiver : public platform::Unarchiver {
public:
    static std::string archiveOf(const nlohmann::json& entries) { return entries.dump(); }

    std::optional<platform::UnarchiveError> extractZip(const std::string& archivePath,
                                                       const std::string& folder) override;
    // The archives unpacked, with the folder each went into.
    std::vector<std::pair<std::string, std::string>> calls();

    // Set: every extraction answers it and writes nothing.
    std::optional<platform::UnarchiveError> error;

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

}  // namespace zelvo::fake
