#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fake/fake_event_loop.h"
#include "platform/preference_values.h"
#include "platform/services.h"

namespace zelvo::fake {

class FakePreferences : public platform::JsonValueStore {
public:
    // Test controls: store any JSON value as it is, and see everything stored.
    void setRaw(const std::string& key, nlohmann::json value);
    nlohmann::json snapshot();

protected:
    std::optional<nlohmann::json> find(const std::string& key) override;
    void store(const std::string& key, nlohmann::json value) override { setRaw(key, std::move(value)); }

private:
    std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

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

// Every cue plays into one shared record, "play Tink.wav" / "stop Tink.wav".
class FakeSoundSystem : public platform::SoundSystem {
public:
    std::unique_ptr<platform::Sound> load(const std::string& path) override;

    std::set<std::string> unloadable;  // paths whose load fails
    std::vector<std::string> events;
    std::map<std::string, bool> playing;  // by file name; a test ends a cue by clearing it
};

class FakeApplication : public platform::Application {
public:
    struct Exited {
        int status;
    };
    void setApplicationIcon(const std::string& imagePath) override { icon = imagePath; }
    bool hasApplicationIcon() override { return icon.has_value(); }
    [[noreturn]] void exitProcess(int status) override { throw Exited{status}; }

    std::optional<std::string> icon;
};

class FakeAudio : public platform::Audio {
public:
    void requestMicrophoneAccess(std::function<void(bool)> completion) override;
    std::unique_ptr<platform::Recorder> createRecorder(const std::string& path, const platform::RecorderSettings&,
                                                       std::string& error) override;

    std::vector<std::function<void(bool)>> accessRequests;
};

class FakeSystem : public platform::SystemIntegration {
public:
    bool accessibilityTrusted(bool prompt) override {
        prompts.push_back(prompt);
        return trusted;
    }
    bool trusted = true;
    std::vector<bool> prompts;
};

class FakeKeyboard : public platform::Keyboard {
public:
    std::optional<std::string> layoutCharacters(std::int64_t code) override;
    std::map<std::int64_t, std::string> layout;
};

// All fakes together, installed as the platform for as long as this object lives.
struct FakePlatform {
    FakePlatform();
    ~FakePlatform();
    FakeEventLoop loop;
    FakePreferences preferences;
    FakeBundle bundle;
    FakeSoundSystem sound;
    FakeApplication application;
    FakeAudio audio;
    FakeSystem system;
    FakeKeyboard keyboard;
};

}  // namespace zelvo::fake
