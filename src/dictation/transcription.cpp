/*
 * Turns a finished recording into pasted text. Stopping takes a last level reading, closes the
 * recorder and turns away recordings that are too short, too quiet or too small. What passes is
 * wrapped in a multipart body and posted to the recognition server on this machine, and the
 * trimmed answer goes to deliverTranscript together with the peak level. The activity returns to
 * idle after a rejection as well as after the answer.
 */
#include "dictation/transcription.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "core/files.h"
#include "core/log.h"
#include "core/preferences.h"
#include "core/sounds.h"
#include "core/text.h"
#include "dictation/delivery.h"
#include "dictation/recording.h"
#include "platform/services.h"
#include "server/supervision.h"

namespace zelvo {

namespace {

void reject(const std::string& message) {
    setDictationActivity(DictationActivity::idle);
    log(message);
    playSound(soundFailed);
}

// Sends the recording and hands the transcript to then on the main thread; nothing else
// of the daemon's runs in between. The request's own time limit bounds the wait, since a
// timed-out request completes too.
void requestTranscript(const std::string& audio, std::function<void(const std::string& transcript)> then) {
    const std::string boundary = makeBoundary();
    platform::HttpRequest request;
    request.url = inferenceURL();
    request.method = "POST";
    request.timeoutSeconds = 300.0;
    request.maxBodyBytes = kMaxTranscriptBytes;
    request.headers = {{"Content-Type", "multipart/form-data; boundary=" + boundary}};
    request.body = inferenceBody(boundary, audio, selectedLanguageCode());

    // Shared by the answer handler and the continuation. It stays empty on a failed request, so
    // the continuation still runs, with an empty transcript.
    auto result = std::make_shared<std::string>();
    // The request is captured by reference, so the first function has to run before
    // requestTranscript returns; the second owns all it needs.
    platform::loop().awaitAnswer(
        [&request, result](platform::Task answered) {
            platform::http().dataTask(std::move(request), [result, answered](platform::HttpResult answer) {
                if (answer.error) {
                    log("Request error: " + *answer.error);
                } else if (answer.status < 200 || answer.status > 299) {
                    // An error page is no transcript: it must never be pasted.
                    log("Request error: HTTP " + std::to_string(answer.status));
                } else if (answer.body) {
                    *result = transcriptFromAnswer(*answer.body);
                }
                // Reached on failure as well as success, since the continuation waits for it.
                answered();
            });
        },
        [result, then = std::move(then)] { then(*result); });
}

}  // namespace

std::string transcriptFromAnswer(const std::string& body) {
    return isValidUtf8(body) ? trimWhitespaceAndNewlines(body) : std::string();
}

std::string inferenceURL() { return "http://127.0.0.1:" + std::to_string(kServerPort) + "/inference"; }

std::string makeBoundary() {
    // One generator per thread, seeded on first use, so calls need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::uint64_t high = random(), low = random();
    // Replaces bits 12 to 15, the first digit of the third group: ABCD becomes 4BCD.
    high = (high & ~0xF000ULL) | 0x4000ULL;                             // version 4
    // Forces the top two bits to 10, so the fourth group starts with 8, 9, A or B.
    low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;        // variant 1
    // 32 digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

std::string inferenceBody(const std::string& boundary, const std::string& audio, const std::string& languageCode) {
    const std::string crlf = "\r\n";
    std::string body;
    body.reserve(audio.size() + 512);
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"" + crlf;
    body += "Content-Type: audio/wav" + crlf;
    body += crlf;
    // The line end after the audio belongs to the next delimiter, not to the file's bytes.
    body += audio + crlf;
    body += "--" + boundary + crlf;
    body += "Content-Disposition: form-data; name=\"response_format\"" + crlf;
    body += crlf;
    body += "text" + crlf;
    // With "auto" the field is left out, so the request names no language.
    if (languageCode != "auto") {
        body += "--" + boundary + crlf;
        body += "Content-Disposition: form-data; name=\"language\"" + crlf;
        body += crlf;
        body += languageCode + crlf;
    }
    // The two trailing hyphens mark the end of the whole body.
    body += "--" + boundary + "--" + crlf;
    return body;
}

void stopRecordingAndTranscribe() {
    if (!recorder) {
        log("No active recorder");
        return;
    }
    if (meterTimer) {
        meterTimer->cancel();
        meterTimer.reset();
    }
    // Covers the time since the last tick. It has to come before the recorder is released, because
    // sampleMeter does nothing without one.
    sampleMeter();
    const double duration = recorder->currentTime();
    log("Stopping - duration: " + formatFixed(duration, 2) + "s, best avg: " + formatFixed(peakAvgPower, 1) + " dB");
    recorder->stop();
    recorder.reset();
    log("Recording stopped, file: " + outputPath);

    if (duration < 0.5) {
        reject("Recording too short (" + formatFixed(duration, 2) + "s), skipping");
        return;
    }
    // Exactly -50.0 passes; -50.1 is rejected.
    if (peakAvgPower < -50.0f) {
        reject("Audio too quiet (best avg " + formatFixed(peakAvgPower, 1) + " dB), skipping");
        return;
    }
    std::string audio;
    // A file of 1000 bytes is still rejected, one of 1001 goes on.
    if (!readWholeFile(outputPath, audio) || audio.size() <= 1000) {
        reject("Audio file too small or missing");
        return;
    }
    setDictationActivity(DictationActivity::transcribing);
    // The peak is copied because the next startRecording resets the global value.
    requestTranscript(audio, [peak = peakAvgPower](const std::string& transcript) {
        deliverTranscript(transcript, peak);
        setDictationActivity(DictationActivity::idle);
    });
}

}  // namespace zelvo
