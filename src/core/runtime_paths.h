#pragma once
#include <string>

namespace zelvo {

extern std::string outputPath;
extern std::string logPath;
extern std::string pidPath;
extern std::string commandDir;

// The outcome of preparing a runtime directory: empty on success, else why not.
using RuntimeDirError = std::string;

// Creates the directory (and missing parents) with mode 0700, or accepts an existing
// one only when it is a real directory owned by this user, tightening its mode.
RuntimeDirError prepareRuntimeDirectory(const std::string& dir);

// Writes text to path through a temporary file in the same directory and a rename,
// so a reader sees the old content or the new, never a part. Owner-only, no links.
bool writeFileAtomically(const std::string& path, const std::string& content);

// Creates (or empties) a runtime file without following a link, mode 0600, and
// returns its open descriptor, or -1.
int createRuntimeFile(const std::string& path, int extraFlags = 0);

}  // namespace zelvo
