#pragma once
#include <string>

#include "platform/result.h"

namespace zelvo::platform {

class FileReplacement {
public:
    virtual ~FileReplacement() = default;
    // Puts the item at replacement in the place of the one at original in one step, so
    // that the original's path always names one of the two whole, then removes the old
    // item; a failure to remove it is not reported. Both exist, on one file system.
    // The failure's message is the system's description. Thread-safe.
    virtual Outcome replaceItem(const std::string& original, const std::string& replacement) = 0;
};

}  // namespace zelvo::platform
