#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/application.h"

class QApplication;

namespace zelvo::linux_platform {

// Qt itself, on this platform plugin ("xcb", "wayland"), for as long as this lives. The
// command line is not read; Qt is given only what the daemon needs: its platform. Closing
// the last window does not quit: the daemon lives in the tray.
class QtStart {
public:
    explicit QtStart(const char* platformName);
    ~QtStart();
    QtStart(const QtStart&) = delete;
    QtStart& operator=(const QtStart&) = delete;

private:
    std::unique_ptr<QApplication> qtApp_;
};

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
