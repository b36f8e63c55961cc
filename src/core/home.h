#pragma once
#include <string>

namespace zelvo {

// The user's home directory: $HOME when set, else the password database's entry.
std::string homeDirectory();

}  // namespace zelvo
