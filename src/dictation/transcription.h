#pragma once

namespace zelvo {

// Stops the recording, checks it, transcribes it and delivers the transcript.
void stopRecordingAndTranscribe();

}  // namespace zelvo
