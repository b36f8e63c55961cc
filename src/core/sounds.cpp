/*
 * Keeps the sound cues in globals that loadSounds fills and playSound plays; a cue that is not
 * loaded is a null pointer, and playing it does nothing.
 */
#include "core/sounds.h"

#include "platform/services.h"

namespace zelvo {

std::unique_ptr<platform::Sound> soundStart;
std::unique_ptr<platform::Sound> soundPasted;
std::unique_ptr<platform::Sound> soundFailed;

namespace {

std::unique_ptr<platform::Sound> loadCue(const char* file, std::vector<std::string>& failed) {
    const std::string path = platform::bundle().resourcePath(std::string("sounds/") + file);
    auto sound = platform::soundSystem().load(path);
    // The path is noted and the null still returned, so one missing file does not keep the other
    // cues from loading.
    if (!sound) failed.push_back(path);
    return sound;
}

}  // namespace

std::vector<std::string> loadSounds() {
    std::vector<std::string> failed;
    soundStart = loadCue("start.wav", failed);
    soundPasted = loadCue("pasted.wav", failed);
    soundFailed = loadCue("failed.wav", failed);
    return failed;
}

void playSound(const std::unique_ptr<platform::Sound>& sound) {
    if (!sound) return;
    if (sound->isPlaying()) sound->stop();
    sound->play();
}

}  // namespace zelvo
