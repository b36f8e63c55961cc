#pragma once
#include <memory>
#include <string>

#include "platform/audio.h"
#include "platform/event_loop.h"

namespace zelvo {

extern std::string url;  // the recording file's location
extern platform::RecorderSettings settings;
extern std::unique_ptr<platform::Recorder> recorder;  // present exactly while recording
extern std::unique_ptr<platform::Timer> meterTimer;
extern float peakAvgPower;

void beginRecording();
void startRecording();
void cancelRecording();
// One level reading: keeps the best 100 ms average of the recording.
void sampleMeter();

}  // namespace zelvo
