#include "platform/fake/fake_platform.h"


namespace zelvo::fake {

std::optional<nlohmann::json> FakePreferences::find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void FakePreferences::setRaw(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
}

nlohmann::json FakePreferences::snapshot() {
    std::lock_guard lock(mutex_);
    return values_;
}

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

namespace {

class FakeSound : public platform::Sound {
public:
    FakeSound(FakeSoundSystem* system, std::string name) : system_(system), name_(std::move(name)) {}
    bool isPlaying() override { return system_->playing[name_]; }
    void stop() override {
        system_->events.push_back("stop " + name_);
        system_->playing[name_] = false;
    }
    void play() override {
        system_->events.push_back("play " + name_);
        system_->playing[name_] = true;
    }

private:
    FakeSoundSystem* system_;
    std::string name_;
};

}  // namespace

std::unique_ptr<platform::Sound> FakeSoundSystem::load(const std::string& path) {
    if (unloadable.count(path)) return nullptr;
    const auto slash = path.rfind('/');
    return std::make_unique<FakeSound>(this, slash == std::string::npos ? path : path.substr(slash + 1));
}

void FakeAudio::requestMicrophoneAccess(std::function<void(bool)> completion) {
    accessRequests.push_back(std::move(completion));
}

std::unique_ptr<platform::Recorder> FakeAudio::createRecorder(const std::string&, const platform::RecorderSettings&,
                                                              std::string& error) {
    error = "no fake recorder";
    return nullptr;
}

std::optional<std::string> FakeKeyboard::layoutCharacters(std::int64_t code) {
    auto it = layout.find(code);
    if (it == layout.end()) return std::nullopt;
    return it->second;
}

FakePlatform::FakePlatform() {
    platform::install({&loop, &preferences, &bundle, &sound, &application, &audio, &system, &keyboard});
}

FakePlatform::~FakePlatform() { platform::install({}); }

}  // namespace zelvo::fake
