#pragma once
#include <memory>
#include <string>

#include "platform/audio.h"

namespace zelvo::linux_platform {

// A recorder on the sound server's default capture source, writing a WAVE file
// that is complete once stopped; the reason when the file cannot be made.
Result<std::unique_ptr<platform::Recorder>> createPulseRecorder(const std::string& path,
                                                                const platform::RecorderSettings& settings);

}  // namespace zelvo::linux_platform
