#pragma once
#include <cstddef>
#include <string>

namespace zelvo {

// Far more than any transcript of a recording; a larger answer fails the request.
inline constexpr std::size_t kMaxTranscriptBytes = 1024 * 1024;

// Stops the recording, checks it, transcribes it and delivers the transcript. On a loop
// that keeps drawing while the answer is out it returns once the request is sent; the
// delivery then comes before any other work of the daemon's.
void stopRecordingAndTranscribe();

// A fresh random UUID in canonical upper-case form.
std::string makeBoundary();

// The multipart body of the inference request.
std::string inferenceBody(const std::string& boundary, const std::string& audio, const std::string& languageCode);

// The transcript in the server's answer: its text trimmed, empty when it is no valid UTF-8.
std::string transcriptFromAnswer(const std::string& body);

// The recognition server's inference address.
std::string inferenceURL();

}  // namespace zelvo
