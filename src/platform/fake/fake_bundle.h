#pragma once
// The bundle and the application object, as a test sets them up.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/services.h"

namespace zelvo::fake {

class FakeBundle : public platform::Bundle {
public:
    std::string path() override { return bundlePath; }
    std::optional<std::string> infoString(const std::string& key) override;
    std::optional<std::string> auxiliaryExecutable(const std::string& name) override;
    std::optional<std::string> imageResource(const std::string& name) override;
    std::string resourcePath(const std::string& relative) override { return bundlePath + "/share/zelvo/" + relative; }

    std::string bundlePath = "/nonexistent/Zelvo.app";
    nlohmann::json info = nlohmann::json::object();
    std::map<std::string, std::string> executables;
    std::map<std::string, std::string> images;
};

class FakeApplication : public platform::Application {
public:
    struct Exited {
        int status;
    };
    void setApplicationIcon(const std::string& imagePath) override { icon = imagePath; }
    std::optional<std::string> applicationIcon() override { return icon; }
    [[noreturn]] void exitProcess(int status) override { throw Exited{status}; }
    void setExitHandler(std::function<void(int status)> handler) override { exitHandler = std::move(handler); }

    std::optional<std::string> icon;
    std::function<void(int status)> exitHandler;  // a test calls it as exit() would
};

}  // namespace zelvo::fake
