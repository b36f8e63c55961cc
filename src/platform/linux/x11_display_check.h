#pragma once
#include <optional>
#include <string>

namespace zelvo::linux_platform {

// Why the daemon cannot reach an X display, or none when it can. Qt's application
// object aborts without one, so this is asked before anything else.
std::optional<std::string> displayProblem();

// Why the keyboard cannot be watched on this display, or none.
std::optional<std::string> keyboardProblem();

}  // namespace zelvo::linux_platform
