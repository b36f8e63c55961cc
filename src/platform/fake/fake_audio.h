#pragma once
// Sounds and recordings: what was played, and recorders whose time and power a test sets.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/services.h"

namespace zelvo::fake {

// Every cue plays into one shared record, "play start.wav" / "stop start.wav".
class FakeSoundSystem : public platform::SoundSystem {
public:
    std::unique_ptr<platform::Sound> load(const std::string& path) override;

    std::set<std::string> unloadable;  // paths whose load fails
    std::vector<std::string> events;
    std::map<std::string, bool> playing;  // by file name; a test ends a cue by clearing it
};

// What the test sees of, and scripts for, the recorder the daemon creates.
struct FakeRecording {
    std::string path;
    bool recordSucceeds = true;
    bool metering = false;
    bool recording = false;
    int stops = 0;
    int meterUpdates = 0;
    float power = -160.0f;   // what the next readings give
    double duration = 0.0;   // currentTime
};

class FakeAudio : public platform::Audio {
public:
    void requestMicrophoneAccess(std::function<void(bool)> completion) override;
    Result<std::unique_ptr<platform::Recorder>> createRecorder(const std::string& path,
                                                               const platform::RecorderSettings&) override;

    std::vector<std::function<void(bool)>> accessRequests;
    std::optional<std::string> createError;  // set: creation fails with it
    bool recordSucceeds = true;               // for recorders made from now on
    std::vector<std::shared_ptr<FakeRecording>> recordings;
    std::shared_ptr<FakeRecording> last() { return recordings.empty() ? nullptr : recordings.back(); }
};

}  // namespace zelvo::fake
