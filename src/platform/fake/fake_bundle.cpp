#include "platform/fake/fake_bundle.h"

namespace zelvo::fake {

std::optional<std::string> FakeBundle::infoString(const std::string& key) {
    auto it = info.find(key);
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> FakeBundle::auxiliaryExecutable(const std::string& name) {
    auto it = executables.find(name);
    if (it == executables.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeBundle::imageResource(const std::string& name) {
    auto it = images.find(name);
    if (it == images.end()) return std::nullopt;
    return it->second;
}

}  // namespace zelvo::fake
