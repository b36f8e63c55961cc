#pragma once
#include "platform/file_replacement.h"

namespace zelvo::linux_platform {

// renameat2 with RENAME_EXCHANGE: the two paths trade places in one step, so the old
// item ends up where the replacement was and is removed from there.
class ExchangeReplacement : public platform::FileReplacement {
public:
    Outcome replaceItem(const std::string& original, const std::string& replacement) override;
};

}  // namespace zelvo::linux_platform
