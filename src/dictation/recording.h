#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/runtime_paths.h"
#include "platform/audio.h"
#include "platform/event_loop.h"

namespace zelvo {

extern std::string outputPath;  // the recording file: the recorder writes it, the request sends it
extern const platform::RecorderSettings settings;
extern std::unique_ptr<platform::Recorder> recorder;  // present exactly while recording
extern std::unique_ptr<platform::Timer> meterTimer;
extern float peakAvgPower;

// What the dictation is doing, for the tray icon: recording from the first captured
// audio until the recording stops, transcribing while the request is out.
enum class DictationActivity { idle, recording, transcribing };
// Told each change, on the main thread; installed by start-up.
extern std::function<void(DictationActivity)> onDictationActivity;
DictationActivity dictationActivity();
void setDictationActivity(DictationActivity activity);

// Sets outputPath from the paths.
void initRecording(const RuntimePaths& paths);

void beginRecording();
void startRecording();
void cancelRecording();
// One level reading: keeps the best 100 ms average of the recording.
void sampleMeter();

}  // namespace zelvo
