#pragma once
#include <functional>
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
    // Main thread. When anything else ends the process through exit() (Qt does when its
    // display connection breaks), the handler runs first, with the status asked for, on
    // the main thread whichever thread called exit(); it is meant to end the process.
    virtual void setExitHandler(std::function<void(int status)> handler) = 0;
};

}  // namespace zelvo::platform
