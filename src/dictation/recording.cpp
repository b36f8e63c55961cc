#include "dictation/recording.h"

#include "core/log.h"
#include "core/sounds.h"

namespace zelvo {

std::string url;
platform::RecorderSettings settings;
std::unique_ptr<platform::Recorder> recorder;
std::unique_ptr<platform::Timer> meterTimer;
float peakAvgPower = -160.0f;

void beginRecording() {
    if (recorder) {
        log("Already recording, ignoring start");
        return;
    }
    playSound(soundTink);
    startRecording();
}

void startRecording() {}

void cancelRecording() {}

}  // namespace zelvo
