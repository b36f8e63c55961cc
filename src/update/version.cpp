#include "update/version.h"

#include "platform/services.h"

namespace zelvo {

std::optional<std::string> installedVersion() {
    auto version = platform::bundle().infoString("CFBundleShortVersionString");
    if (!version || version->empty()) return std::nullopt;
    return version;
}

}  // namespace zelvo
