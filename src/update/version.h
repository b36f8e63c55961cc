#pragma once
#include <optional>
#include <string>

namespace zelvo {

// The bundle's short version string, when it is non-empty text.
std::optional<std::string> installedVersion();

}  // namespace zelvo
