#include "dictation/transcription.h"

#include "core/log.h"
#include "dictation/recording.h"

namespace zelvo {

void stopRecordingAndTranscribe() {
    if (!recorder) {
        log("No active recorder");
        return;
    }
}

}  // namespace zelvo
