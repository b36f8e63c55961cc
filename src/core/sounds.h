#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/sound.h"

namespace zelvo {

extern std::unique_ptr<platform::Sound> soundStart;  // a recording starts
extern std::unique_ptr<platform::Sound> soundPasted;  // a transcript was pasted
extern std::unique_ptr<platform::Sound> soundFailed;  // a dictation was rejected or failed

// Loads the three cues from the bundle. A cue that cannot be loaded stays silent;
// the paths of those are returned, to be logged once the log has its first line.
std::vector<std::string> loadSounds();

// A cue still sounding is cut off and started again, never overlapped.
void playSound(const std::unique_ptr<platform::Sound>& sound);

}  // namespace zelvo
