#include "dictation/transcription.h"

#include <regex>

#include "core/preferences.h"
#include "core/runtime_paths.h"
#include "dictation/recording.h"
#include "support/daemon_fixture.h"
#include "ui/menu/menu_handler.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

class Transcription : public test::DaemonFixture {
protected:
    // A finished recording of the given length, loudness and file size.
    void record(double duration, float power, std::size_t fileBytes) {
        startRecording();
        fakes.audio.last()->duration = duration;
        fakes.audio.last()->power = power;
        if (fileBytes > 0) test::writeFile(outputPath, std::string(fileBytes, 'w'));
        loggedSinceLastLook();
    }
    void answer(long status, std::string body) {
        fakes.http.respond = [status, body](const platform::HttpRequest&) {
            platform::HttpResult result;
            result.status = status;
            result.body = body;
            return result;
        };
    }
};

TEST_F(Transcription, RejectionBoundaries) {
    struct Case {
        double duration;
        float power;
        std::size_t bytes;
        std::string stopping;   // the numbers of the "Stopping" line
        std::string rejection;  // empty: sent
    };
    const std::vector<Case> cases = {
        {0.49, -20.0f, 5000, "0.49s, best avg: -20.0", "Recording too short (0.49s), skipping"},
        {0.5, -20.0f, 5000, "0.50s, best avg: -20.0", ""},
        {2.0, -50.1f, 5000, "2.00s, best avg: -50.1", "Audio too quiet (best avg -50.1 dB), skipping"},
        {2.0, -50.0f, 5000, "2.00s, best avg: -50.0", ""},
        {2.0, -20.0f, 1000, "2.00s, best avg: -20.0", "Audio file too small or missing"},
        {2.0, -20.0f, 1001, "2.00s, best avg: -20.0", ""},
        {2.0, -20.0f, 0, "2.00s, best avg: -20.0", "Audio file too small or missing"},
        {0.0, -160.0f, 0, "0.00s, best avg: -160.0", "Recording too short (0.00s), skipping"},
    };
    answer(200, "Hello there.");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rejection.empty() ? "sent" : c.rejection);
        ::unlink(outputPath.c_str());
        fakes.sound.events.clear();
        fakes.sound.playing.clear();
        const auto requestsBefore = fakes.http.requests().size();
        record(c.duration, c.power, c.bytes);
        stopRecordingAndTranscribe();
        const auto lines = loggedSinceLastLook();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Stopping - duration: " + c.stopping + " dB");
        EXPECT_EQ(lines[1], "Recording stopped, file: " + outputPath);
        if (c.rejection.empty()) {
            EXPECT_EQ(lines[2], "Whisper response: 'Hello there.'");
            EXPECT_EQ(fakes.http.requests().size(), requestsBefore + 1);
        } else {
            EXPECT_EQ(lines, (Strings{lines[0], lines[1], c.rejection}));
            EXPECT_EQ(fakes.sound.events, Strings{"play failed.wav"});
            EXPECT_EQ(fakes.http.requests().size(), requestsBefore);
        }
        EXPECT_FALSE(recorder);
        EXPECT_FALSE(meterTimer);
    }
}

TEST_F(Transcription, WithoutARecordingThereIsNothingToStop) {
    stopRecordingAndTranscribe();
    EXPECT_EQ(logged(), Strings{"No active recorder"});
    EXPECT_TRUE(fakes.sound.events.empty());
}

TEST_F(Transcription, TheLastMeterReadingCountsBeforeTheStop) {
    record(1.0, -70.0f, 5000);
    fakes.loop.runPending();
    fakes.audio.last()->power = -35.5f;  // only the final sample sees this
    answer(200, "ok");
    stopRecordingAndTranscribe();
    EXPECT_EQ(logged().at(1), "Stopping - duration: 1.00s, best avg: -35.5 dB");
}

TEST_F(Transcription, BodyIsMultipartByteForByte) {
    const std::string audio = std::string("RIFF\0\0\0\0WAVE", 12) + std::string(2000, '\x7f');
    for (const std::string language : {"auto", "de"}) {
        SCOPED_TRACE(language);
        fakes.preferences.setText(kLanguageKey, language);
        record(1.0, -20.0f, 0);
        test::writeFile(outputPath, audio);
        answer(200, "");
        stopRecordingAndTranscribe();
    }
    const auto requests = fakes.http.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::vector<std::string> boundaries;
    for (const auto& request : requests) {
        EXPECT_EQ(request.url, "http://127.0.0.1:8178/inference");
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.timeoutSeconds, 300.0);
        ASSERT_EQ(request.headers.size(), 1u);
        EXPECT_EQ(request.headers[0].first, "Content-Type");
        const std::string prefix = "multipart/form-data; boundary=";
        ASSERT_EQ(request.headers[0].second.rfind(prefix, 0), 0u);
        boundaries.push_back(request.headers[0].second.substr(prefix.size()));
        EXPECT_TRUE(std::regex_match(boundaries.back(), uuid)) << boundaries.back();
    }
    EXPECT_NE(boundaries[0], boundaries[1]) << "a fresh boundary for every request";

    const std::string b0 = boundaries[0], b1 = boundaries[1];
    EXPECT_EQ(requests[0].body, "--" + b0 + "\r\n" +
                                    "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
                                    "Content-Type: audio/wav\r\n\r\n" +
                                    audio + "\r\n--" + b0 + "\r\n" +
                                    "Content-Disposition: form-data; name=\"response_format\"\r\n\r\ntext\r\n--" + b0 +
                                    "--\r\n");
    EXPECT_EQ(requests[1].body, "--" + b1 + "\r\n" +
                                    "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"\r\n"
                                    "Content-Type: audio/wav\r\n\r\n" +
                                    audio + "\r\n--" + b1 + "\r\n" +
                                    "Content-Disposition: form-data; name=\"response_format\"\r\n\r\ntext\r\n--" + b1 +
                                    "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n--" + b1 + "--\r\n");
}

TEST_F(Transcription, WhatTheServerAnswersBecomesTheTranscript) {
    struct Case {
        std::optional<std::string> error;
        long status;
        std::string body;
        Strings expected;  // what follows "Recording stopped"
    };
    const std::vector<Case> cases = {
        {std::nullopt, 200, "\n  Hello, world.\u3000\r\n\u0085", {"Whisper response: 'Hello, world.'"}},
        {std::nullopt, 200, "caf\xC3\xA9 \xE2\x80\x94 ok", {"Whisper response: 'caf\xC3\xA9 \xE2\x80\x94 ok'"}},
        {std::nullopt, 200, "bad \xFF bytes", {"Whisper response: ''", "Blank audio, skipping paste"}},
        {std::nullopt, 500, "{\"error\": \"failed to read audio\"}",
         {"Request error: HTTP 500", "Whisper response: ''", "Blank audio, skipping paste"}},
        {"Couldn't connect to server: Failed to connect to 127.0.0.1 port 8178", 0, "",
         {"Request error: Couldn't connect to server: Failed to connect to 127.0.0.1 port 8178", "Whisper response: ''",
          "Blank audio, skipping paste"}},
        {std::nullopt, 200, std::string(kMaxTranscriptBytes + 1, 'a'),
         {"Request error: The response is larger than 1 MB.", "Whisper response: ''", "Blank audio, skipping paste"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        fakes.http.respond = [c](const platform::HttpRequest&) {
            platform::HttpResult result;
            result.error = c.error;
            result.status = c.status;
            if (!c.error) result.body = c.body;
            return result;
        };
        record(1.0, -20.0f, 4000);
        stopRecordingAndTranscribe();
        const auto lines = loggedSinceLastLook();
        ASSERT_GE(lines.size(), 2 + c.expected.size());
        EXPECT_EQ(Strings(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(c.expected.size())), c.expected);
    }
}

// The tray icon's form follows the dictation: recording from the first captured audio
// until the stop, working while the request is out, at rest again however it ends.
TEST_F(Transcription, TheTrayIconShowsWhatTheDictationDoes) {
    using platform::StatusActivity;
    using Forms = std::vector<StatusActivity>;
    const auto rec = StatusActivity::recording, work = StatusActivity::working, rest = StatusActivity::rest;
    enum class End { stop, cancel };
    struct Case {
        std::string name;
        bool recordFails = false;
        bool audioBeforeTheStop = true;  // false: the stop's last reading is the first to see audio
        double duration = 1.0;
        float power = -20.0f;
        std::optional<std::string> requestError;
        std::string answer = "Hello there.";
        End end = End::stop;
        Forms expected;
    };
    const std::vector<Case> cases = {
        {"pasted", false, true, 1.0, -20.0f, std::nullopt, "Hello there.", End::stop, {rec, work, rest}},
        {"blank answer", false, true, 1.0, -20.0f, std::nullopt, "", End::stop, {rec, work, rest}},
        {"failed request", false, true, 1.0, -20.0f, "Couldn't connect to server", "", End::stop, {rec, work, rest}},
        {"too quiet", false, true, 1.0, -60.0f, std::nullopt, "", End::stop, {rec, rest}},
        {"cancelled", false, true, 1.0, -20.0f, std::nullopt, "", End::cancel, {rec, rest}},
        {"audio first seen by the stop", false, false, 1.0, -20.0f, std::nullopt, "Hi.", End::stop, {rec, work, rest}},
        {"no audio before a short stop", false, false, 0.0, -160.0f, std::nullopt, "", End::stop, {}},
        {"record() failed", true, false, 0.0, -160.0f, std::nullopt, "", End::stop, {}},
    };
    menuHandler = std::make_unique<MenuHandler>();
    auto& item = *fakes.statusBar.item;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        item.activities.clear();
        fakes.audio.recordSucceeds = !c.recordFails;
        fakes.http.respond = [c](const platform::HttpRequest&) {
            platform::HttpResult result;
            result.error = c.requestError;
            result.status = 200;
            if (!c.requestError) result.body = c.answer;
            return result;
        };
        startRecording();
        fakes.loop.runPending();  // the first reading, before any audio
        EXPECT_EQ(item.activities, Forms{}) << "nothing captured yet";
        fakes.audio.last()->duration = c.duration;
        fakes.audio.last()->power = c.power;
        test::writeFile(outputPath, std::string(4000, 'w'));
        if (c.audioBeforeTheStop) {
            fakes.loop.advance(0.1);
            EXPECT_EQ(item.activities, Forms{rec});
        }
        if (c.end == End::cancel)
            cancelRecording();
        else
            stopRecordingAndTranscribe();
        fakes.loop.runPending();
        EXPECT_EQ(item.activities, c.expected);
        EXPECT_EQ(dictationActivity(), DictationActivity::idle);
    }
    menuHandler.reset();
}

}  // namespace
}  // namespace zelvo
