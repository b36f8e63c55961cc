#pragma once
#include <memory>
#include <string>

namespace zelvo::platform {

// One sound cue, loaded fully into memory.
class Sound {
public:
    virtual ~Sound() = default;
    virtual bool isPlaying() = 0;
    virtual void stop() = 0;
    virtual void play() = 0;
};

class SoundSystem {
public:
    virtual ~SoundSystem() = default;
    // None when the file cannot be read as a sound.
    virtual std::unique_ptr<Sound> load(const std::string& path) = 0;
};

}  // namespace zelvo::platform
