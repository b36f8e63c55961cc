/*
 * Imitates sound playback and recording without touching a device, by noting calls in state that
 * other code can inspect and preset. Sounds write to the system that loaded them through a plain
 * pointer, so that system must outlive them. A recorder shares its state with the recordings list,
 * which keeps it readable after the recorder is gone.
 */
#include "platform/fake/fake_audio.h"

#include "core/files.h"

namespace zelvo::fake {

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
    // Refusal goes by full path, but playing state goes by last component: a/ping.wav and
    // b/ping.wav share one flag.
    return std::make_unique<FakeSound>(this, lastPathComponent(path));
}

void FakeAudio::requestMicrophoneAccess(std::function<void(bool)> completion) {
    // The completion is only stored, so no answer arrives until something else calls it.
    accessRequests.push_back(std::move(completion));
}

namespace {

class FakeRecorder : public platform::Recorder {
public:
    explicit FakeRecorder(std::shared_ptr<FakeRecording> state) : state_(std::move(state)) {}
    void setMeteringEnabled(bool enabled) override { state_->metering = enabled; }
    bool prepareToRecord() override { return true; }
    // Assigns and returns the same value, so a refused start also leaves recording false.
    bool record() override { return state_->recording = state_->recordSucceeds; }
    void updateMeters() override { ++state_->meterUpdates; }
    float averagePower(int) override { return state_->power; }
    double currentTime() override { return state_->duration; }
    void stop() override {
        state_->recording = false;
        ++state_->stops;
    }

private:
    std::shared_ptr<FakeRecording> state_;
};

}  // namespace

Result<std::unique_ptr<platform::Recorder>> FakeAudio::createRecorder(const std::string& path,
                                                                      const platform::RecorderSettings&) {
    // A refused creation returns before anything is added to recordings.
    if (createError) return fail(*createError);
    auto state = std::make_shared<FakeRecording>();
    state->path = path;
    // Copied at creation, so changing the setting on FakeAudio later affects only recorders made
    // afterwards.
    state->recordSucceeds = recordSucceeds;
    recordings.push_back(state);
    return std::unique_ptr<platform::Recorder>(std::make_unique<FakeRecorder>(state));
}

}  // namespace zelvo::fake
