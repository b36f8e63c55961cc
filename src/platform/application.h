#pragma once
#include <optional>
#include <string>

namespace zelvo::platform {

// The application object: its icon, activation and the end of the process.
class Application {
public:
    virtual ~Application() = default;
    virtual void setApplicationIcon(const std::string& imagePath) = 0;
    // The icon's image file, when the application has one.
    virtual std::optional<std::string> applicationIcon() = 0;
    // Ends the process at once with the status; never returns.
    [[noreturn]] virtual void exitProcess(int status) = 0;
};

}  // namespace zelvo::platform
