#pragma once
#include <optional>
#include <string>

namespace zelvo {

extern std::string modelDir;

std::string modelPath(const std::string& name);
bool isModelInstalled(const std::string& name);
std::optional<std::string> activeModel();

// "ggml-" + name + ".bin" back to the name; none for any other file name.
std::optional<std::string> modelNameFromFileName(const std::string& fileName);

}  // namespace zelvo
