#pragma once
#include <string>

#include "platform/result.h"

namespace zelvo {

extern std::string outputPath;
extern std::string logPath;
extern std::string pidPath;
extern std::string commandDir;

// Creates the directory (and missing parents) with mode 0700, or accepts an existing
// one only when it is a real directory owned by this user, tightening its mode.
Outcome prepareRuntimeDirectory(const std::string& dir);

// Creates (or empties) a runtime file without following a link, mode 0600, and
// returns its open descriptor, or -1.
int createRuntimeFile(const std::string& path, int extraFlags = 0);

}  // namespace zelvo
