#pragma once
#include <optional>
#include <string>

namespace zelvo {

extern std::string modelDir;

// The symbolic link in the model directory that names the active model.
inline constexpr const char* kActiveModelLink = "current.bin";
std::string activeModelLinkPath();

std::string modelPath(const std::string& name);
bool isModelInstalled(const std::string& name);
std::optional<std::string> activeModel();

// "ggml-" + name + ".bin" back to the name; none for any other file name.
std::optional<std::string> modelNameFromFileName(const std::string& fileName);

}  // namespace zelvo
