#pragma once
#include <optional>
#include <string>

namespace zelvo::platform {

struct UnarchiveError {
    enum class Kind {
        cannotOpen,  // the archive could not be read at all, or the folder not entered
        damaged,     // no zip archive, a broken one, an entry that would land outside the folder, or past a cap
        noSpace,     // it would take more of the folder's file system than the unarchiver leaves itself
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
    // damaged. What it unpacks is bounded before anything in it can be checked: past
    // the unarchiver's caps on entries and bytes it stops, damaged, and past its share of
    // the free space, noSpace. After a failure the folder may hold part of the archive.
    // Thread-safe.
    virtual std::optional<UnarchiveError> extractZip(const std::string& archivePath, const std::string& folder) = 0;
};

}  // namespace zelvo::platform
