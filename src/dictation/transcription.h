#pragma once
#include <string>

#include "platform/http.h"

namespace zelvo {

// The one HTTP session of the daemon, ephemeral, shared by every request it makes.
extern platform::HttpSession* session;

// Stops the recording, checks it, transcribes it and delivers the transcript.
void stopRecordingAndTranscribe();

// A fresh random UUID in canonical upper-case form.
std::string makeBoundary();

// The multipart body of the inference request.
std::string inferenceBody(const std::string& boundary, const std::string& audio, const std::string& languageCode);

inline constexpr const char* kInferenceURL = "http://127.0.0.1:8178/inference";

}  // namespace zelvo
