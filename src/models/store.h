#pragma once
#include <optional>
#include <string>

#include "core/runtime_paths.h"
#include "platform/result.h"

namespace zelvo {

extern std::string modelDir;
// Where downloads keep what has arrived so far, outside the model directory (in the
// user's cache directory), so that a download that broke off can go on later.
extern std::string modelDownloadDir;

// Sets the two directories from the paths.
void initModels(const RuntimePaths& paths);

// The symbolic link in the model directory that names the active model.
inline constexpr const char* kActiveModelLink = "current.bin";
std::string activeModelLinkPath();

// The model's file in the model directory. Names come from the network too: one that
// contains "/" or is "." or ".." is refused, so no file outside the directory is reached.
Result<std::string> modelPath(const std::string& name);
// False for a refused name.
bool isModelInstalled(const std::string& name);
std::optional<std::string> activeModel();

// "ggml-" + name + ".bin" back to the name; none for any other file name.
std::optional<std::string> modelNameFromFileName(const std::string& fileName);

}  // namespace zelvo
