#include "platform/app_bundle/exchange_replacement.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zelvo::linux_platform {

Outcome ExchangeReplacement::replaceItem(const std::string& original, const std::string& replacement) {
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, original.c_str(), RENAME_EXCHANGE) != 0)
        return fail(std::strerror(errno));
    std::error_code ignored;
    std::filesystem::remove_all(replacement, ignored);
    return {};
}

}  // namespace zelvo::linux_platform
