#pragma once
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/application.h"

namespace zelvo::linux_platform {

// Drops Qt's own messages: nothing is printed in normal running.
void silenceQtMessages();

// Qt's Wayland platform ends the process with _exit when its connection breaks, which
// would skip the exit handler; this ends it with status 1 instead, so that the daemon
// shuts down quietly, as on X11. Call after Qt has started.
void quietLostWaylandConnections();

class QtApplication : public platform::Application {
public:
    void setApplicationIcon(const std::string& imagePath) override;
    std::optional<std::string> applicationIcon() override { return icon_; }
    [[noreturn]] void exitProcess(int status) override;
    void setExitHandler(std::function<void(int status)> handler) override;

private:
    static void onExit(int status, void* self);

    std::optional<std::string> icon_;
    std::function<void(int status)> exitHandler_;
    std::thread::id mainThread_;
    bool registered_ = false;
};

}  // namespace zelvo::linux_platform
