#pragma once
#include <memory>
#include <string>

#include "platform/audio.h"

namespace zelvo::linux_platform {

// A recorder on the sound server's default capture source, writing a WAVE file
// that is complete once stopped; the reason when the file cannot be made.
Result<std::unique_ptr<platform::Recorder>> createPulseRecorder(const std::string& path,
                                                                const platform::RecorderSettings& settings);

// Starts the recorders' shared connection to the sound server in the background, so
// that the first recording finds it ready. Call it once the daemon's signals are blocked.
void connectToSoundServer();

}  // namespace zelvo::linux_platform
