#pragma once
#include <string>

#include "platform/result.h"

namespace zelvo {

// Where the daemon keeps its files: the runtime directory and the files in it, the
// model directory, and the directory where downloads wait until they are whole.
struct RuntimePaths {
    std::string directory;
    std::string recording;
    std::string log;
    std::string pid;
    std::string lock;  // held by the one running daemon
    std::string serverLog;
    std::string serverPid;
    std::string models;
    std::string downloads;
};

// The runtime files by their fixed names in directory; the model directories as given.
RuntimePaths runtimePathsIn(const std::string& directory, std::string models, std::string downloads);
// The daemon's: "/tmp/zelvo", which every user of the machine shares, and the model
// directories in the user's home.
RuntimePaths daemonRuntimePaths();

extern std::string logPath;
extern std::string pidPath;
extern std::string commandDir;

// Sets the three above from the paths.
void initRuntimeFiles(const RuntimePaths& paths);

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
