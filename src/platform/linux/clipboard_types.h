#pragma once
#include <string>

namespace zelvo::linux_platform {

// ISO Latin-1 for the STRING type; characters beyond it become '?'.
std::string latin1(const std::string& utf8);

// Whether a selection type stands for no data of its own (a list of types, a time, a
// request to the owner), so that it is neither saved nor restored.
bool isMetaType(const std::string& type);

}  // namespace zelvo::linux_platform
