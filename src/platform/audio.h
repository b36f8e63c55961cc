#pragma once
#include "platform/result.h"
#include <functional>
#include <memory>
#include <string>

namespace zelvo::platform {

// The recorder settings: linear PCM, its rate, channels, depth and layout.
struct RecorderSettings {
    double sampleRate = 16000.0;
    int channels = 1;
    int bitDepth = 16;
    bool isFloat = false;
    bool isBigEndian = false;
};

// An audio recorder writing one file; metering gives average power in dBFS.
class Recorder {
public:
    virtual ~Recorder() = default;
    virtual void setMeteringEnabled(bool enabled) = 0;
    virtual bool prepareToRecord() = 0;
    virtual bool record() = 0;
    virtual void updateMeters() = 0;
    virtual float averagePower(int channel) = 0;
    virtual double currentTime() = 0;
    virtual void stop() = 0;
};

class Audio {
public:
    virtual ~Audio() = default;
    // Returns at once; the completion runs later on any thread with the answer.
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
    virtual Result<std::unique_ptr<Recorder>> createRecorder(const std::string& path,
                                                             const RecorderSettings& settings) = 0;
};

}  // namespace zelvo::platform
