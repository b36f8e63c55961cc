// Push-to-talk end to end in one process, wired as the daemon wires it: the X11 tap on
// its own thread, the PulseAudio recorder, the sound cues, libcurl to the recognition
// server the daemon launches on 127.0.0.1:8178, the X11 clipboard and the XTest paste
// keystroke. Right Alt is pressed and released by XTest from a connection of its own, as
// a keyboard reaches the X server. Needs $DISPLAY and a sound server whose default
// source is the monitor of a sink "vmic" (scripts/headless-desktop.sh), and port 8178 free.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/runtime_paths.h"
#include "core/sounds.h"
#include "dictation/recording.h"
#include "dictation/transcription.h"
#include "hotkey/push_to_talk.h"
#include "hotkey/tap_thread.h"
#include "models/store.h"
#include "platform/fake/fake_platform.h"
#include "platform/pulse/canberra_sound.h"
#include "platform/net/curl_session.h"
#include "platform/posix/posix_processes.h"
#include "platform/pulse/pulse_audio.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_injected_keys.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "server/supervision.h"
#include "support/log_messages.h"
#include "support/process.h"
#include "support/x11_input.h"

namespace {

using namespace zelvo;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRightAltKeycode = 108;
constexpr std::int64_t kRightAltCode = 61;
constexpr double kTimeout = 30;
// Spoken into the microphone, and the stand-in's answer.
constexpr char kSentence[] = "Hello, this is a dictation benchmark.";

double secondsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// Every played cue notes when it started; the rejection cue ends a dictation that pastes nothing.
class TimedSounds : public platform::SoundSystem {
public:
    std::unique_ptr<platform::Sound> load(const std::string& path) override {
        auto sound = real_.load(path);
        if (!sound) return nullptr;
        return std::make_unique<Timed>(std::move(sound), path.ends_with("failed.wav") ? &rejected : nullptr);
    }
    Clock::time_point rejected;

private:
    class Timed : public platform::Sound {
    public:
        Timed(std::unique_ptr<platform::Sound> sound, Clock::time_point* noted) : sound_(std::move(sound)), noted_(noted) {}
        bool isPlaying() override { return sound_->isPlaying(); }
        void stop() override { sound_->stop(); }
        void play() override {
            if (noted_) *noted_ = Clock::now();
            sound_->play();
        }

    private:
        std::unique_ptr<platform::Sound> sound_;
        Clock::time_point* noted_;
    };
    linux_platform::CanberraSoundSystem real_;
};

class TimedPaste : public platform::PasteKeystroke {
public:
    explicit TimedPaste(linux_platform::X11InjectedKeys* injected) : keys_({}, injected) {}
    bool post() override {
        posting = Clock::now();
        const bool sent = keys_.post();
        posted = Clock::now();
        return sent;
    }
    std::string via() const override { return keys_.via(); }
    Clock::time_point posting, posted;

private:
    linux_platform::X11PasteKeystroke keys_;
};

// Notes when the tap's callback asks about the screen lock, and when the answer is in:
// the press has reached the tap thread by then.
class TimedKeyboard : public linux_platform::X11Keyboard {
public:
    using X11Keyboard::X11Keyboard;
    bool screenLocked() override {
        asked = Clock::now();
        const bool locked = X11Keyboard::screenLocked();
        answered = Clock::now();
        return locked;
    }
    std::atomic<Clock::time_point> asked, answered;
};

// Notes when a recorder is made (on the main thread, the press handed over) and when its
// record() returns, and when a recording's stop is called and when it returns: the stream is
// closed and the WAVE file finished.
class TimedAudio : public platform::Audio {
public:
    void requestMicrophoneAccess(std::function<void(bool)> completion) override {
        real_.requestMicrophoneAccess(std::move(completion));
    }
    Result<std::unique_ptr<platform::Recorder>> createRecorder(const std::string& path,
                                                               const platform::RecorderSettings& wanted) override {
        creating = Clock::now();
        auto created = real_.createRecorder(path, wanted);
        if (!created) return created;
        return std::unique_ptr<platform::Recorder>(std::make_unique<Timed>(std::move(created.value()), this));
    }
    Clock::time_point creating, recording, stopping, stopped;

private:
    class Timed : public platform::Recorder {
    public:
        Timed(std::unique_ptr<platform::Recorder> recorder, TimedAudio* audio)
            : recorder_(std::move(recorder)), audio_(audio) {}
        void setMeteringEnabled(bool enabled) override { recorder_->setMeteringEnabled(enabled); }
        bool prepareToRecord() override { return recorder_->prepareToRecord(); }
        bool record() override {
            const bool started = recorder_->record();
            audio_->recording = Clock::now();
            return started;
        }
        void updateMeters() override { recorder_->updateMeters(); }
        float averagePower(int channel) override { return recorder_->averagePower(channel); }
        double currentTime() override { return recorder_->currentTime(); }
        void stop() override {
            audio_->stopping = Clock::now();
            recorder_->stop();
            audio_->stopped = Clock::now();
        }

    private:
        std::unique_ptr<platform::Recorder> recorder_;
        TimedAudio* audio_;
    };
    linux_platform::PulseAudio real_;
};

// Notes when the request is handed over, and when its answer arrives, before the daemon's
// completion runs.
class TimedHttp : public platform::HttpSession {
public:
    void dataTask(platform::HttpRequest request, std::function<void(platform::HttpResult)> completion) override {
        sent = Clock::now();
        real_.dataTask(std::move(request), [this, completion = std::move(completion)](platform::HttpResult result) {
            answered = Clock::now();
            completion(std::move(result));
        });
    }
    Clock::time_point sent;
    std::atomic<Clock::time_point> answered;

private:
    linux_platform::CurlSession real_;
};

// Notes when the transcript is on the clipboard, which this process then owns.
class TimedClipboard : public platform::Clipboard {
public:
    bool available() override { return real_.available(); }
    void limitReads(double totalSeconds) override { real_.limitReads(totalSeconds); }
    int itemCount() override { return real_.itemCount(); }
    std::vector<std::string> types(int item) override { return real_.types(item); }
    std::optional<std::string> data(int item, const std::string& type) override { return real_.data(item, type); }
    void clearContents() override { real_.clearContents(); }
    void setPlainText(const std::string& text) override {
        real_.setPlainText(text);
        set = Clock::now();
    }
    void writeItems(const std::vector<platform::ClipboardItem>& items) override { real_.writeItems(items); }
    std::uint64_t textReads() override { return real_.textReads(); }
    bool waitForTextRead(std::uint64_t seen, double boundSeconds) override {
        return real_.waitForTextRead(seen, boundSeconds);
    }
    Clock::time_point set;

private:
    linux_platform::X11Clipboard real_;
};

bool accepting(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Runs the main queue until the condition holds; false at the timeout.
bool serveUntil(const std::function<bool()>& condition, double timeoutSeconds = kTimeout) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The same as the daemon's event loop runs it: asleep until an event comes, so that work
// another thread posts runs at once, and the condition looked at every millisecond.
bool serveAsTheDaemonUntil(const std::function<bool()>& condition, double timeoutSeconds = kTimeout) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.start(1);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The real pieces live as long as the process, as the tap thread does.
struct Pipeline {
    Pipeline() {
        char pattern[] = "/tmp/zelvo-bench-ptt-XXXXXX";
        dir = ::mkdtemp(pattern);
        // Where the daemon keeps its models in a home of its own: the stand-in checks the path.
        models = dir + "/.config/zelvo/models";
        fs::create_directories(models);
        fs::create_symlink(ZELVO_TEST_MODEL, models + "/ggml-tiny.bin");
        fs::create_symlink(models + "/ggml-tiny.bin", models + "/current.bin");
        speech = dir + "/speech.wav";
        ok = test::run({"espeak-ng", "-w", dir + "/voice.wav", kSentence}).ok() &&
             test::run({"sox", dir + "/voice.wav", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                        speech})
                 .ok();
        std::ofstream(dir + "/answer.txt") << kSentence << "\n";
        ::setenv("ZELVO_STAND_IN_DIR", dir.c_str(), 1);
    }

    // The fakes for what the path never touches, the real pieces for the rest.
    void install(fake::FakePlatform& fakes) {
        fakes.bundle.bundlePath = ZELVO_BUNDLE_DIR;
        auto services = platform::services();
        services.loop = &loop;
        services.sound = &sounds;
        services.audio = &audio;
        services.keyboard = &keyboard;
        services.http = &http;
        services.processes = &processes;
        services.clipboard = &clipboard;
        services.pasteKeystroke = &paste;
        platform::install(services);
        const RuntimePaths paths = runtimePathsIn(dir, models, dir + "/downloads");
        initRuntimeFiles(paths);
        initRecording(paths);
        initModels(paths);
        initServer(paths);
        loadSounds();
        {
            std::lock_guard lock(hotkeyLock);
            activeHotkey = kRightAltCode;
            activeHotkeyModifiers = 0;
        }
        hotkeyHeld = hotkeyCombo = hotkeyIgnored = false;
        static const bool started = [] {
            startEventTapThread();
            return true;
        }();
        (void)started;
    }

    std::string dir, models, speech;
    bool ok = false;
    linux_platform::QtEventLoop loop;
    TimedSounds sounds;
    TimedAudio audio;
    linux_platform::X11InjectedKeys injected;
    TimedKeyboard keyboard{{}, &injected};
    TimedHttp http;
    linux_platform::PosixProcesses processes;
    TimedClipboard clipboard;
    TimedPaste paste{&injected};
};

// Never destroyed: the tap thread uses the keyboard to the end.
Pipeline& pipeline() {
    static Pipeline* instance = [] {
        auto* made = new Pipeline;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(pipeline().dir, ignored);
        });
        return made;
    }();
    return *instance;
}

std::string lastLogLine() {
    const auto messages = test::logMessages(logPath);
    return messages.empty() ? std::string() : messages.back();
}

bool recordingHasAudio() { return recorder && recorder->currentTime() > 0; }

// Opens the log and waits for the tap; the reason when something is missing.
std::string prepare(fake::FakePlatform& fakes) {
    if (!std::getenv("DISPLAY")) return "no X display";
    if (!linux_platform::defaultCaptureSource(2.0)) return "no sound server with a capture source";
    auto& p = pipeline();
    if (!p.ok) return "espeak-ng or sox failed";
    p.install(fakes);
    if (auto opened = openLog(logPath); !opened) return opened.error();
    if (!serveUntil([] { return eventTap.load() != nullptr; })) return "the event tap did not start";
    return {};
}

// From the XTest press of the hotkey to the recorder's first captured audio: the tap
// thread's callback, the main queue, the start cue, the recorder's creation and its
// stream's first buffer. Each recording is released at once and refused as too short.
void BM_HotkeyPressToFirstAudio(benchmark::State& state) {
    fake::FakePlatform fakes;
    if (const auto missing = prepare(fakes); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    auto& p = pipeline();
    test::XInput input(std::getenv("DISPLAY"));
    // The steps' shares, summed over the presses.
    double toTap = 0, lockCheck = 0, toMain = 0, record = 0, toAudio = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        input.keyDown(kRightAltKeycode);
        if (!serveUntil(recordingHasAudio)) {
            state.SkipWithError("no recording with audio after the press");
            break;
        }
        const auto end = Clock::now();
        state.SetIterationTime(secondsSince(start, end));
        toTap += secondsSince(start, p.keyboard.asked.load());
        lockCheck += secondsSince(p.keyboard.asked.load(), p.keyboard.answered.load());
        toMain += secondsSince(p.keyboard.answered.load(), p.audio.creating);
        record += secondsSince(p.audio.creating, p.audio.recording);
        toAudio += secondsSince(p.audio.recording, end);
        input.keyUp(kRightAltKeycode);
        if (!serveUntil([] { return !recorder; })) {
            state.SkipWithError("the release did not stop the recording");
            break;
        }
    }
    closeLog();
    if (state.iterations() > 0) {
        const double perIteration = 1000 / static_cast<double>(state.iterations());
        // The XTest press to the tap's callback, its screen-lock check, the handoff to the
        // main thread and the start cue, the recorder's record(), and its first audio.
        state.counters["to_tap_ms"] = toTap * perIteration;
        state.counters["lock_check_us"] = lockCheck * perIteration * 1000;
        state.counters["to_main_ms"] = toMain * perIteration;
        state.counters["record_ms"] = record * perIteration;
        state.counters["to_audio_ms"] = toAudio * perIteration;
    }
}
BENCHMARK(BM_HotkeyPressToFirstAudio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// From the XTest release of the hotkey, after a spoken sentence, to the paste keystroke
// (argument 0: the stand-in server, which answers at once with the sentence) or, on the
// real whisper-server with the test model, whose transcript is empty, to the point where
// the daemon drops the blank answer instead of pasting (argument 1). Beside it, a plain
// curl request of the same recording to the same server. The counters are the means, from
// the release, of each step's end: the stop called (the tap and the main queue), the
// recording stopped (stream closed, file finished), the request handed to the HTTP client
// (file read, checks, body), its answer in, the transcript on the clipboard (the answer
// taken to the main thread, the user's clipboard saved) and the keystroke begun.
void BM_HotkeyReleaseToPaste(benchmark::State& state) {
    const bool real = state.range(0) != 0;
    fake::FakePlatform fakes;
    if (const auto missing = prepare(fakes); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    auto& p = pipeline();
    const std::string server = real ? std::string(ZELVO_WHISPER_SERVER) : std::string(ZELVO_STAND_IN_SERVER);
    if (server.empty() || !fs::exists(server)) {
        state.SkipWithError("no whisper-server in this build");
        return;
    }
    if (accepting(static_cast<int>(kServerPort))) {
        state.SkipWithError("something already listens on port 8178");
        return;
    }
    fakes.bundle.executables["whisper-server"] = server;
    {
        const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", p.dir.c_str(), 1);
        startWhisperServer();
        ::setenv("HOME", home.c_str(), 1);
    }
    if (!serveUntil([] { return accepting(static_cast<int>(kServerPort)); })) {
        state.SkipWithError(("the recognition server did not start listening: " + lastLogLine()).c_str());
        stopWhisperServer();
        return;
    }
    const std::string ending = real ? "Blank audio, skipping paste" : "Pasted via XTest";
    const std::string curl = "curl -sS -o /dev/null -w '%{time_total}' -F 'file=@" + outputPath +
                             ";type=audio/wav' -F response_format=text " + inferenceURL();
    test::XInput input(std::getenv("DISPLAY"));
    double curlSeconds = 0;
    struct Step {
        const char* counter;
        std::function<Clock::time_point()> end;
        double seconds = 0;
    };
    std::vector<Step> steps{
        {"stopping_ms", [&] { return p.audio.stopping; }},
        {"stopped_ms", [&] { return p.audio.stopped; }},
        {"sent_ms", [&] { return p.http.sent; }},
        {"answered_ms", [&] { return p.http.answered.load(); }},
    };
    if (!real) {
        steps.push_back({"clipboard_ms", [&] { return p.clipboard.set; }});
        steps.push_back({"keystroke_ms", [&] { return p.paste.posting; }});
    }
    for (auto _ : state) {
        const auto endings = test::countMessages(test::logMessages(logPath), ending);
        input.keyDown(kRightAltKeycode);
        if (!serveUntil(recordingHasAudio)) {
            state.SkipWithError("no recording with audio after the press");
            break;
        }
        // The main queue keeps running while the sentence plays, as it samples the level.
        test::Process player({"paplay", "--device=vmic", p.speech});
        if (!serveUntil([&] { return !player.running(); })) {
            state.SkipWithError("paplay did not finish");
            break;
        }
        const auto start = Clock::now();
        input.keyUp(kRightAltKeycode);
        if (!serveAsTheDaemonUntil([&] {
                return !recorder && test::countMessages(test::logMessages(logPath), ending) > endings;
            })) {
            state.SkipWithError(("the dictation did not end with \"" + ending + "\": " + lastLogLine()).c_str());
            break;
        }
        state.SetIterationTime(secondsSince(start, real ? p.sounds.rejected : p.paste.posted));
        for (auto& step : steps) step.seconds += secondsSince(start, step.end());
        // The transcript is still offered for a moment after the paste.
        serveUntil([] { return false; }, 0.3);

        std::FILE* pipe = ::popen(curl.c_str(), "r");
        char text[64] = {};
        const bool read = pipe && std::fgets(text, sizeof text, pipe);
        if (!pipe || ::pclose(pipe) != 0 || !read) {
            state.SkipWithError("curl failed");
            break;
        }
        curlSeconds += std::atof(text);
    }
    stopWhisperServer();
    closeLog();
    if (state.iterations() > 0) {
        const double perIteration = 1000 / static_cast<double>(state.iterations());
        state.counters["curl_ms"] = curlSeconds * perIteration;
        for (const auto& step : steps) state.counters[step.counter] = step.seconds * perIteration;
    }
}
BENCHMARK(BM_HotkeyReleaseToPaste)
    ->ArgName("real_server")
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
// Each answer of the real server takes seconds.
BENCHMARK(BM_HotkeyReleaseToPaste)
    ->ArgName("real_server")
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
