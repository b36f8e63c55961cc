#pragma once
#include <optional>
#include <string>

namespace zelvo::platform {

struct UnarchiveError {
    enum class Kind {
        cannotOpen,  // the archive could not be read at all, or the folder not entered
        damaged,     // no zip archive, a broken one, or an entry that would land outside the folder
    };
    Kind kind;
    std::string message;  // for the log
};

class Unarchiver {
public:
    virtual ~Unarchiver() = default;
    // Unpacks the zip archive into the folder, which exists. Nothing is written outside
    // it: an entry whose path climbs out or is absolute, one that would be written
    // through a symbolic link, and a link that leads out of the folder make the archive
    // damaged. After a failure the folder may hold part of the archive. Thread-safe.
    virtual std::optional<UnarchiveError> extractZip(const std::string& archivePath, const std::string& folder) = 0;
};

}  // namespace zelvo::platform
