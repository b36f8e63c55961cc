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

// Creates (or empties) a runtime file, mode 0600, and returns its open descriptor;
// flags are the access mode and any extras (O_WRONLY | O_APPEND). Refuses, with the
// reason, a link and anything that is not a regular file of this user with no other
// name: the directory may have been open to others before it became ours. Never
// waits on what it finds (a FIFO), and never empties a file it refuses.
Result<int> createRuntimeFile(const std::string& path, int flags);

// The whole content of a runtime file, under the same refusals as createRuntimeFile.
Result<std::string> readRuntimeFile(const std::string& path);

}  // namespace zelvo
