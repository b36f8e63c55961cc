#pragma once
#include "platform/unarchive.h"

namespace zelvo::linux_platform {

// Zip archives through libarchive, extracted with its checks against paths that climb
// out and writes through symbolic links, and a check of every link unpacked.
class LibarchiveUnarchiver : public platform::Unarchiver {
public:
    std::optional<platform::UnarchiveError> extractZip(const std::string& archivePath,
                                                       const std::string& folder) override;
};

}  // namespace zelvo::linux_platform
