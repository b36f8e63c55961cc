#pragma once
#include <optional>
#include <string>

#include "platform/audio.h"

namespace zelvo::linux_platform {

// The name of the sound server's default capture source, asked within a time limit;
// none when no server answers or it has no capture source.
std::optional<std::string> defaultCaptureSource(double timeoutSeconds);

class PulseAudio : public platform::Audio {
public:
    PulseAudio();
    // There is no permission to grant on this desktop: access is granted exactly when
    // the sound server offers a capture source.
    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override;
    Result<std::unique_ptr<platform::Recorder>> createRecorder(const std::string& path,
                                                               const platform::RecorderSettings& settings) override;
};

}  // namespace zelvo::linux_platform
