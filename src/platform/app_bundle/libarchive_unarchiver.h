#pragma once
#include <cstdint>

#include "platform/unarchive.h"

namespace zelvo::linux_platform {

// What an archive may unpack to before anything in it has been verified.
struct UnpackLimits {
    std::uint64_t entries = 10'000;
    std::uint64_t bytes = std::uint64_t{2} << 30;  // of the files, in all
    std::uint64_t timesArchive = 20;               // the files' bytes against the archive's size
    unsigned keptFreePercent = 10;                 // of the folder's free space, left free

    // The files' bytes an archive of archiveBytes may unpack to.
    std::uint64_t bytesFor(std::uint64_t archiveBytes) const;
    // What unpacking may take of freeBytes.
    std::uint64_t spaceOf(std::uint64_t freeBytes) const;
};

// Zip archives through libarchive, extracted with its checks against paths that climb
// out and writes through symbolic links, and a check of every link unpacked.
class LibarchiveUnarchiver : public platform::Unarchiver {
public:
    explicit LibarchiveUnarchiver(UnpackLimits limits = {}) : limits_(limits) {}
    std::optional<platform::UnarchiveError> extractZip(const std::string& archivePath,
                                                       const std::string& folder) override;

private:
    UnpackLimits limits_;
};

}  // namespace zelvo::linux_platform
