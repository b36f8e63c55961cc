#pragma once
#include <optional>
#include <string>

namespace zelvo::platform {

// The application bundle the daemon runs from, and its info file.
class Bundle {
public:
    virtual ~Bundle() = default;
    virtual std::string path() = 0;
    // A text entry of the info file; none when missing or not text.
    virtual std::optional<std::string> infoString(const std::string& key) = 0;
    // An executable shipped beside the daemon's own; none when absent.
    virtual std::optional<std::string> auxiliaryExecutable(const std::string& name) = 0;
    // The file of a named image resource; none when absent.
    virtual std::optional<std::string> imageResource(const std::string& name) = 0;
    // The file of a named resource under the bundle's shared data.
    virtual std::string resourcePath(const std::string& relative) = 0;
};

}  // namespace zelvo::platform
