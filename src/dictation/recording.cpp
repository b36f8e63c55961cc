/*
 * Runs the microphone recorder and its level meter, and holds the activity value that others are
 * told about. Starting creates the recorder and a repeating timer; each tick keeps the loudest
 * average so far and reports recording once audio has come in. The recorder pointer doubles as the
 * sign that a recording is in progress, so it is tested before a start, a reading or a cancel.
 */
#include "dictation/recording.h"

#include "core/log.h"
#include "core/sounds.h"
#include "platform/services.h"

namespace zelvo {

std::string outputPath;
const platform::RecorderSettings settings{};
std::unique_ptr<platform::Recorder> recorder;
std::unique_ptr<platform::Timer> meterTimer;
float peakAvgPower = -160.0f;
std::function<void(DictationActivity)> onDictationActivity;

namespace {
DictationActivity activity = DictationActivity::idle;
}

DictationActivity dictationActivity() { return activity; }

void setDictationActivity(DictationActivity now) {
    if (now == activity) return;
    // Stored before the handler runs, so a handler that calls dictationActivity() sees the new
    // value.
    activity = now;
    if (onDictationActivity) onDictationActivity(now);
}

void initRecording(const RuntimePaths& paths) {
    outputPath = paths.recording;
    activity = DictationActivity::idle;
}

void beginRecording() {
    if (recorder) {
        log("Already recording, ignoring start");
        return;
    }
    playSound(soundStart);
    startRecording();
}

void sampleMeter() {
    if (!recorder) return;
    recorder->updateMeters();
    const float power = recorder->averagePower(0);
    // Decibels rise towards zero: readings of -62, -31 and -40 leave -31.
    if (power > peakAvgPower) peakAvgPower = power;
    // The microphone is live once audio has come in, not when the stream was asked for.
    if (activity == DictationActivity::idle && recorder->currentTime() > 0)
        setDictationActivity(DictationActivity::recording);
}

void startRecording() {
    // Without this reset, an earlier loud recording would carry a silent one past the level check
    // in stopRecordingAndTranscribe.
    peakAvgPower = -160.0f;
    auto created = platform::audio().createRecorder(outputPath, settings);
    if (!created) {
        log("ERROR: " + created.error());
        return;
    }
    recorder = std::move(created.value());
    recorder->setMeteringEnabled(true);
    recorder->prepareToRecord();
    if (!recorder->record()) {
        // The failed recorder stays: the next stop finds a recording of no length.
        log("ERROR: record() returned false");
        return;
    }
    log("Recording started");
    meterTimer = platform::loop().scheduleRepeating(0.0, 0.1, sampleMeter);
}

void cancelRecording() {
    if (!recorder) return;
    if (meterTimer) {
        meterTimer->cancel();
        meterTimer.reset();
    }
    recorder->stop();
    recorder.reset();
    setDictationActivity(DictationActivity::idle);
    log("Recording cancelled (hotkey used in a key combination)");
}

}  // namespace zelvo
