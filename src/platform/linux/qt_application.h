#pragma once
#include <optional>
#include <string>

#include "platform/application.h"

namespace zelvo::linux_platform {

// Drops Qt's own messages: nothing is printed in normal running.
void silenceQtMessages();

class QtApplication : public platform::Application {
public:
    void setApplicationIcon(const std::string& imagePath) override;
    std::optional<std::string> applicationIcon() override { return icon_; }
    [[noreturn]] void exitProcess(int status) override;

private:
    std::optional<std::string> icon_;
};

}  // namespace zelvo::linux_platform
