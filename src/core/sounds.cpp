#include "core/sounds.h"

#include "platform/services.h"

namespace zelvo {

std::unique_ptr<platform::Sound> soundTink;
std::unique_ptr<platform::Sound> soundPop;
std::unique_ptr<platform::Sound> soundBasso;

namespace {

std::unique_ptr<platform::Sound> loadCue(const char* file, std::vector<std::string>& failed) {
    const std::string path = platform::bundle().resourcePath(std::string("sounds/") + file);
    auto sound = platform::soundSystem().load(path);
    if (!sound) failed.push_back(path);
    return sound;
}

}  // namespace

std::vector<std::string> loadSounds() {
    std::vector<std::string> failed;
    soundTink = loadCue("Tink.wav", failed);
    soundPop = loadCue("Pop.wav", failed);
    soundBasso = loadCue("Basso.wav", failed);
    return failed;
}

void playSound(const std::unique_ptr<platform::Sound>& sound) {
    if (!sound) return;
    if (sound->isPlaying()) sound->stop();
    sound->play();
}

}  // namespace zelvo
