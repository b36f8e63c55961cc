#pragma once
#include <nlohmann/json.hpp>

#include "platform/bundle.h"

namespace zelvo::linux_platform {

// The bundle directory two levels above the running executable (bin/zelvo), with
// its Info.json read once.
class LinuxBundle : public platform::Bundle {
public:
    LinuxBundle();
    explicit LinuxBundle(std::string bundlePath);

    std::string path() override { return path_; }
    std::optional<std::string> infoString(const std::string& key) override;
    std::optional<std::string> auxiliaryExecutable(const std::string& name) override;
    std::optional<std::string> imageResource(const std::string& name) override;
    std::string resourcePath(const std::string& relative) override;

    // The executable's own path, without the " (deleted)" the kernel appends once
    // the file has been replaced.
    static std::string executablePath();

private:
    std::string path_;
    nlohmann::json info_;
};

}  // namespace zelvo::linux_platform
