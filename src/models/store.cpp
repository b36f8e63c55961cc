#include "models/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/files.h"

namespace zelvo {

std::string modelDir;
std::string modelDownloadDir;

void initModels(const RuntimePaths& paths) {
    modelDir = paths.models;
    modelDownloadDir = paths.downloads;
}

std::string activeModelLinkPath() { return modelDir + "/" + kActiveModelLink; }

Result<std::string> modelPath(const std::string& name) {
    if (name.find('/') != std::string::npos || name == "." || name == "..")
        return fail("a model name must not contain \"/\" or be \".\" or \"..\"");
    return modelDir + "/ggml-" + name + ".bin";
}

bool isModelInstalled(const std::string& name) {
    const auto path = modelPath(name);
    struct stat st {};
    return path && ::stat(path.value().c_str(), &st) == 0;
}

std::optional<std::string> modelNameFromFileName(const std::string& fileName) {
    static const std::string prefix = "ggml-", suffix = ".bin";
    if (fileName.size() < prefix.size() + suffix.size()) return std::nullopt;
    if (fileName.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
    return fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
}

std::optional<std::string> activeModel() {
    const std::string link = activeModelLinkPath();
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return modelNameFromFileName(lastPathComponent(std::string(buffer.data(), static_cast<std::size_t>(n))));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace zelvo
