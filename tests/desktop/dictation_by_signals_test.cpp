// The real daemon records the virtual microphone and sends the recording to a
// recognition server it supervises: the real whisper-server on a tiny test model, or
// the stand-in that answers what the test chooses.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "server/recognition_threads.h"
#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
// Limits one wait. The test with the real server allows more for its inference.
constexpr double kTimeout = 30;

bool serverListens() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8178);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The kernel separates the arguments with NUL bytes, so splitting there keeps arguments that
// contain spaces whole. For a process that is gone the file cannot be opened, and the list is
// empty.
std::vector<std::string> commandLineOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(in, arg, '\0')) args.push_back(arg);
    return args;
}

// The format fields keep the widths they have in the file, because readWave copies their bytes
// straight into them.
struct Wave {
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    std::vector<std::int16_t> samples;
};

// Reads a PCM WAVE file, walking its chunks.
std::optional<Wave> readWave(const std::string& path) {
    const std::string bytes = readFile(path);
    // The first 12 bytes are RIFF, a size and WAVE. The size in the middle is passed over; the
    // walk below goes by the real length of the file.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
    Wave wave;
    bool haveData = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size;
        // memcpy, because a chunk may start at an address that does not suit an integer. The bytes
        // are taken in the machine's own order, which matches the file on a little-endian machine.
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::string id = bytes.substr(at, 4);
        // A chunk that claims more bytes than the file holds makes the whole file invalid, before
        // anything is copied from it.
        if (at + 8 + size > bytes.size()) return std::nullopt;
        if (id == "fmt ") {
            std::memcpy(&wave.format, bytes.data() + at + 8, 2);
            std::memcpy(&wave.channels, bytes.data() + at + 10, 2);
            std::memcpy(&wave.rate, bytes.data() + at + 12, 4);
            // Offset 22, not 16: the byte rate (four bytes) and the block size (two) lie between
            // the sample rate and the bit depth and are skipped.
            std::memcpy(&wave.bits, bytes.data() + at + 22, 2);
        } else if (id == "data") {
            // Two bytes to a sample. An odd last byte is dropped: a size of 5 gives 2 samples and
            // copies 4 bytes.
            wave.samples.resize(size / 2);
            std::memcpy(wave.samples.data(), bytes.data() + at + 8, size / 2 * 2);
            haveData = true;
        }
        // Chunks are padded to an even length, and the pad byte is not part of the size. A chunk
        // of 5 bytes therefore moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    if (!haveData) return std::nullopt;
    return wave;
}

// The share of 100 ms windows that hold sound well above silence.
double voicedShare(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    // A tenth of a second: 1600 samples at 16000 Hz. What remains at the end and does not fill a
    // window is left out of both counts.
    const std::size_t window = rate / 10;
    std::size_t voiced = 0, windows = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window, ++windows) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
        // Root mean square relative to full scale, in decibels; -45 dB is an amplitude of about
        // 184 out of 32768. The tiny addend keeps log10 away from zero, so pure silence comes out
        // as -240.
        if (20 * std::log10(std::sqrt(sum / window) / 32768.0 + 1e-12) > -45) ++voiced;
    }
    // A recording shorter than one window has no windows at all and counts as unvoiced, which
    // avoids dividing by zero.
    return windows ? double(voiced) / windows : 0;
}

// The tests differ in which program takes the server's place, so the bundle is made by
// bundleWithServer within a test and not in SetUp.
class DictationBySignals : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        installActiveModel(desktop.home(), ZELVO_TEST_MODEL);
    }

    // A copy of the bundle whose whisper-server is the given program.
    std::string bundleWithServer(const std::string& server) {
        const std::string copy = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
        fs::copy_file(server, copy + "/bin/whisper-server", fs::copy_options::overwrite_existing);
        // Replaces the mode of the copied program by read, write and execute for the owner, so it
        // can be started whatever mode the source had.
        fs::permissions(copy + "/bin/whisper-server", fs::perms::owner_all);
        return copy;
    }

    // The daemon with the stand-in as its server, once that server has started.
    std::unique_ptr<Process> launchWithStandIn() {
        // Returns once the daemon has logged the server's start, because serverPid() reads the PID
        // from that very line. The server need not listen yet, so a test that depends on this
        // waits for it separately.
        const std::string bundle = bundleWithServer(ZELVO_STAND_IN_SERVER);
        const std::string control = desktop.scratch("stand-in");
        fs::create_directories(control);
        auto env = desktop.environment();
        env["ZELVO_STAND_IN_DIR"] = control;
        auto daemon = launchDaemon(bundle, env);
        EXPECT_TRUE(waitForLogLine(kLogPath, "whisper-server started (PID", kTimeout)) << readFile(kLogPath);
        return daemon;
    }

    // Searches from the end, so after a restart it gives the newest server's PID. Returns -1 while
    // none has been logged; callers that go on to signal or inspect the process should rule that
    // out first.
    int serverPid() {
        const auto messages = logMessages(kLogPath);
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            std::smatch m;
            if (std::regex_match(*it, m, std::regex(R"(whisper-server started \(PID (\d+)\))"))) return std::stoi(m[1]);
        }
        return -1;
    }

    // Records the spoken sentence between SIGUSR1 and SIGUSR2; returns where the
    // log stood before.
    std::size_t dictate(Process& daemon, const std::string& speech) {
        // Does not wait for the transcript. The caller passes the returned position to its own
        // wait, so that lines from before this dictation are not taken for its result.
        const std::size_t before = logMessages(kLogPath).size();
        daemon.signal(SIGUSR1);
        EXPECT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
        desktop.playIntoMicrophone(speech);
        daemon.signal(SIGUSR2);
        return before;
    }

    HeadlessDesktop desktop;
    HttpServer web{notFound};
};

TEST_F(DictationBySignals, TheRealServerReceivesTheRecordedSentence) {
    const std::string realServer = ZELVO_WHISPER_SERVER;
    if (realServer.empty()) GTEST_SKIP() << "no whisper-server was built (ZELVO_WHISPER_SERVER is empty)";
    const std::string bundle = bundleWithServer(realServer);
    auto daemon = launchDaemon(bundle, desktop.environment());
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogLine(kLogPath, "whisper-server started (PID", kTimeout)) << readFile(kLogPath);
    const int server = serverPid();
    // The daemon inherits this process's affinity and cgroup: the same count.
    const auto threads = recognitionThreadsFor(systemProcessorFacts());
    EXPECT_EQ(commandLineOf(server),
              (std::vector<std::string>{bundle + "/bin/whisper-server", "--host", "127.0.0.1", "--port", "8178", "--model",
                                        desktop.home() + "/.config/zelvo/models/current.bin", "--threads",
                                        std::to_string(threads.count), "--no-timestamps", "--language", "auto"}));
    const auto started = logMessages(kLogPath);
    const auto line = std::find_if(started.begin(), started.end(),
                                   [](const std::string& m) { return m.rfind("whisper-server started (PID", 0) == 0; });
    // Next to it, unless another thread logged in between.
    const std::string chosen = describeRecognitionThreads(threads);
    // The search begins at the server's start line, so the thread line has to come after it. Had
    // no start line been found, the range would be empty and this check would fail as well.
    EXPECT_NE(std::find(line, started.end(), chosen), started.end()) << readFile(kLogPath);
    ASSERT_TRUE(waitUntil(serverListens, kTimeout)) << readFile("/tmp/zelvo/server.log");

    const std::string speech = desktop.makeSpeech("The quick brown fox jumps over the lazy dog.");
    const std::size_t before = dictate(*daemon, speech);
    // The model is a tiny one for tests, so an empty transcript is the expected answer and not a
    // failure. What counts is that the recording went through the server and back; the longer
    // limit leaves time for inference.
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Whisper response: ''", "Blank audio, skipping paste"}, 120))
        << readFile(kLogPath);

    const auto messages = logMessages(kLogPath);
    std::smatch stop;
    // Starts at the position dictate returned, so the line found belongs to this dictation.
    const auto stopping = std::find_if(messages.begin() + long(before), messages.end(), [](const std::string& m) {
        return m.rfind("Stopping - duration: ", 0) == 0;
    });
    ASSERT_NE(stopping, messages.end());
    // Group 1 is the duration in seconds and group 2 the best average level; both are used as
    // numbers below.
    ASSERT_TRUE(std::regex_match(*stopping, stop, std::regex(R"(Stopping - duration: (\d+\.\d\d)s, best avg: (-?\d+\.\d) dB)")));
    EXPECT_GT(std::stod(stop[1]), 1.5);
    EXPECT_LT(std::stod(stop[1]), 30.0);
    EXPECT_GT(std::stod(stop[2]), -50.0);
    EXPECT_EQ(*(stopping + 1), "Recording stopped, file: /tmp/zelvo/recording.wav");
    EXPECT_EQ(countMessages(messages, "Request error"), 0u) << readFile(kLogPath);
    // An empty response could have other causes. This line in the server's own log is the evidence
    // that it worked on the audio.
    EXPECT_NE(readFile("/tmp/zelvo/server.log").find("auto-detected language"), std::string::npos)
        << "the server ran inference on the recording";

    const auto wave = readWave("/tmp/zelvo/recording.wav");
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->format, 1);
    EXPECT_EQ(wave->channels, 1);
    EXPECT_EQ(wave->rate, 16000u);
    EXPECT_EQ(wave->bits, 16);
    const auto spoken = readWave(speech);
    ASSERT_TRUE(spoken);
    const double seconds = double(wave->samples.size()) / 16000, spokenSeconds = double(spoken->samples.size()) / spoken->rate;
    // The length of the file must agree with the duration in the log: 48000 samples at 16000 Hz
    // are 3 seconds, so the log may say 2.85 to 3.15.
    EXPECT_NEAR(seconds, std::stod(stop[1]), 0.15);
    EXPECT_GE(seconds, spokenSeconds - 0.2) << "the whole sentence was recorded";
    // Compares shares of voiced windows, each at its own sample rate. Half is enough, because the
    // recording also holds the silence before and after the sentence.
    EXPECT_GT(voicedShare(wave->samples, 16000), 0.5 * voicedShare(spoken->samples, spoken->rate));

    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    EXPECT_EQ(logMessages(kLogPath).back(), "Daemon shutting down");
    EXPECT_EQ(countMessages(logMessages(kLogPath), "whisper-server stopped"), 1u);
    // Signal 0 would still succeed on a zombie, so -1 means that the server has not only ended but
    // has also been reaped.
    EXPECT_EQ(::kill(server, 0), -1) << "the server is gone with the daemon";
}

TEST_F(DictationBySignals, ACrashedServerIsBackThreeSecondsLaterWithAFreshLog) {
    auto daemon = launchWithStandIn();
    const int first = serverPid();
    // The first server must have written "listening" before it is killed, so that the new log has
    // something to differ from.
    ASSERT_TRUE(waitUntil([] { return readFile("/tmp/zelvo/server.log").find("listening") != std::string::npos; }, kTimeout));

    ::kill(first, SIGKILL);
    // The status is the number of the signal that ended the server: SIGKILL is 9.
    ASSERT_TRUE(waitForLogLine(kLogPath, "whisper-server exited unexpectedly (status 9), restarting in 3s", kTimeout))
        << readFile(kLogPath);
    // serverPid() reads the newest start line, so its value changes once the daemon has logged the
    // replacement.
    ASSERT_TRUE(waitUntil([&] { return serverPid() != first; }, kTimeout)) << readFile(kLogPath);
    const int second = serverPid();
    EXPECT_EQ(readFile("/tmp/zelvo/server-pid"), std::to_string(second));
    ASSERT_TRUE(waitUntil([] { return readFile("/tmp/zelvo/server.log").find("listening") != std::string::npos; }, kTimeout));
    EXPECT_EQ(countMessages({readFile("/tmp/zelvo/server.log")}, "listening"), 1u) << "a fresh log for the new server";

    // SIGHUP restarts it on purpose: no crash is reported.
    daemon->signal(SIGHUP);
    ASSERT_TRUE(waitUntil([&] { return serverPid() != second; }, kTimeout)) << readFile(kLogPath);
    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    // Still 1, from the kill above: the restart asked for by SIGHUP must not have added another.
    EXPECT_EQ(countMessages(logMessages(kLogPath), "exited unexpectedly"), 1u) << readFile(kLogPath);
    EXPECT_EQ(daemon->standardError(), "");
}

// Gone, or a zombie waiting for whichever process inherited it.
bool ended(int pid) {
    // Asks for the state and does not use kill with signal 0, which would succeed on a zombie and
    // make a dead server look alive.
    const char state = processState(pid);
    return state == 0 || state == 'Z';
}

TEST_F(DictationBySignals, ADaemonKilledOutrightTakesItsServerWithIt) {
    auto daemon = launchWithStandIn();
    const int server = serverPid();
    // serverPid() gives -1 when it finds no start line; this keeps such a value out of the state
    // checks below.
    ASSERT_GT(server, 0);
    ASSERT_FALSE(ended(server));
    // SIGKILL leaves the daemon no chance to stop its server, so the server's end cannot come from
    // the normal shutdown. It may follow a little after the daemon's, hence the wait.
    daemon->signal(SIGKILL);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    EXPECT_TRUE(waitUntil([&] { return ended(server); }, kTimeout)) << "the server outlived its daemon";
}

// The daemon ended without its display: through the shutdown, for one of these reasons.
void expectShutDownWithoutItsDisplay(Process& daemon, int server, const std::vector<std::string>& reasons) {
    const auto status = daemon.waitExit(kTimeout);
    ASSERT_TRUE(status) << "still running without its display:\n" << readFile(kLogPath);
    EXPECT_TRUE(status->exitedWith(0)) << status->describe();
    const auto messages = logMessages(kLogPath);
    // At least a reason and the two closing lines. The size also has to be known before end() - 2
    // and the index size() - 2 are used.
    ASSERT_GE(messages.size(), 3u);
    // Other threads may still log between the reason and the shutdown (the tap's arrival,
    // a check's answer): the reason comes before the shutdown's own two lines.
    const auto reason = std::find_first_of(messages.begin(), messages.end() - 2, reasons.begin(), reasons.end());
    // find_first_of returns the end of its range when nothing matches, and that end is
    // messages.end() - 2. A reason must equal a whole message, not just part of it.
    EXPECT_NE(reason, messages.end() - 2) << readFile(kLogPath);
    EXPECT_EQ(messages[messages.size() - 2], "whisper-server stopped");
    EXPECT_EQ(messages.back(), "Daemon shutting down");
    EXPECT_NE(::access(kPidPath, F_OK), 0) << "the PID file is removed";
    EXPECT_TRUE(ended(server));
    EXPECT_EQ(daemon.standardError(), "");
}

TEST_F(DictationBySignals, TheEndOfTheXServerEndsTheDaemonThroughItsShutdown) {
    auto daemon = launchWithStandIn();
    // Running, its keyboard tap included: Qt and the tap each see their connection break.
    ASSERT_TRUE(waitForLogLine(kLogPath, "Event tap active", kTimeout)) << readFile(kLogPath);
    // Taken while the daemon still runs, so that the server's end can be checked after both are
    // gone.
    const int server = serverPid();
    ASSERT_GT(server, 0);
    desktop.killX();
    // Two connections break at once, and either may be noticed first, so both reasons are
    // accepted.
    expectShutDownWithoutItsDisplay(*daemon, server,
                                    {"Event tap lost its display connection", "Exit requested (status 1)"});
}

TEST_F(DictationBySignals, QtLosingItsDisplayConnectionEndsTheDaemonThroughItsShutdown) {
    auto daemon = launchWithStandIn();
    ASSERT_TRUE(waitForLogLine(kLogPath, "Event tap active", kTimeout)) << readFile(kLogPath);
    const int server = serverPid();
    ASSERT_GT(server, 0);
    // The tray icon is Qt's window; the X server closes the connection that made it.
    std::string window;
    ASSERT_TRUE(waitUntil(
        [&] {
            // Repeated until the search prints something, as the icon's window may not exist yet
            // when the keyboard tap is active.
            window = run({"xdotool", "search", "--pid", std::to_string(daemon->pid())}, desktop.environment()).out;
            return !window.empty();
        },
        kTimeout));
    // The search prints one window ID to a line, and the first is enough: xkill makes the X server
    // close the whole connection of the client that owns the window.
    ASSERT_TRUE(run({"xkill", "-id", window.substr(0, window.find('\n'))}, desktop.environment()).ok());
    // The X server itself goes on, and the tap has a connection of its own, so the exit request is
    // the one reason accepted here.
    expectShutDownWithoutItsDisplay(*daemon, server, {"Exit requested (status 1)"});
}

}  // namespace
}  // namespace zelvo::test

namespace zelvo::test {
namespace {

TEST(DictationWithoutSoundServer, TheStartFailsAndTheStopRejectsAnEmptyRecording) {
    // No sound server, so nothing can be recorded. The test does without the fixture, which would
    // start a desktop with the default options, and so clears the runtime directory itself.
    HeadlessDesktop desktop(DesktopOptions{.windowManager = false, .trayHost = false, .soundServer = false});
    HttpServer web{notFound};
    std::error_code ignored;
    fs::remove_all(kRuntimeDir, ignored);
    auto daemon = launchDaemon(makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url())), desktop.environment());
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Microphone access denied", kTimeout)) << readFile(kLogPath);
    const std::size_t before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR1);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Received SIGUSR1 \u2192 start recording", "ERROR: record() returned false"},
                                   kTimeout))
        << readFile(kLogPath);
    daemon->signal(SIGUSR2);
    // The stop still goes its usual way after a failed start: a duration of 0.00 s, a level of
    // -160.0 dB, and then the recording is rejected as too short before any transcription.
    EXPECT_TRUE(waitForLogMessages(kLogPath, before,
                                   {"Stopping - duration: 0.00s, best avg: -160.0 dB",
                                    "Recording stopped, file: /tmp/zelvo/recording.wav",
                                    "Recording too short (0.00s), skipping"},
                                   kTimeout))
        << readFile(kLogPath);
    EXPECT_TRUE(daemon->running()) << "no sound server is no reason to stop";
    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    EXPECT_EQ(daemon->standardError(), "");
}

// A sound server that has stopped answering (here: SIGSTOP) costs a start a fraction
// of a second, not seconds: the main thread goes on answering signals meanwhile.
TEST(DictationWithAStoppedSoundServer, StartsFailPromptlyAndRecordingWorksOnceItAnswersAgain) {
    HeadlessDesktop desktop(DesktopOptions{.windowManager = false, .trayHost = false, .soundServer = true});
    HttpServer web{notFound};
    std::error_code ignored;
    fs::remove_all(kRuntimeDir, ignored);
    auto daemon = launchDaemon(makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url())), desktop.environment());
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Microphone access granted", kTimeout)) << readFile(kLogPath);
    std::size_t before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR1);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);

    const pid_t server = desktop.soundServerPid();
    // Must come before any kill with this value: a PID of 0 would signal the test's own process
    // group, and -1 nearly everything the user runs.
    ASSERT_GT(server, 0);
    // Lets the server continue on whichever path the test is left, a failed ASSERT included. It is
    // declared after desktop and so destroyed first, which means the desktop is not taken down
    // while its sound server is stopped.
    struct Continue {
        pid_t pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } continueAtTheEnd{server};
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    ASSERT_TRUE(waitUntil([&] { return processState(server) == 'T'; }, kTimeout));

    // Four starts with their stops fit in this time only if no start waits seconds on the server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    // What remains of the six seconds, never below zero. The waits share one budget: if the first
    // takes 2 s, the rest have 4 s between them, so a few slow starts add up to a failure.
    const auto left = [&] {
        return std::max(0.0, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
    };
    before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR2);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                   {"Received SIGUSR2 \u2192 stop + transcribe",
                                    "Recording stopped, file: /tmp/zelvo/recording.wav"},
                                   left()))
        << "the running recording stops while the server is stopped:\n" << readFile(kLogPath);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        before = logMessages(kLogPath).size();
        daemon->signal(SIGUSR1);
        // SIGHUP may be sent only after this line. Two different signals pending together need not
        // be handled in the order they were sent, and the test wants the start first.
        ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Received SIGUSR1 \u2192 start recording"}, left()))
            << readFile(kLogPath);
        // Marks the point at which the main thread is free again: its line can appear only once
        // the failed start has returned.
        daemon->signal(SIGHUP);
        ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                       {"Received SIGUSR1 \u2192 start recording", "ERROR: record() returned false",
                                        "Received SIGHUP \u2192 reloading model"},
                                       left()))
            << readFile(kLogPath);
        daemon->signal(SIGUSR2);
        ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                       {"Received SIGUSR2 \u2192 stop + transcribe",
                                        "Stopping - duration: 0.00s, best avg: -160.0 dB",
                                        "Recording too short (0.00s), skipping"},
                                       left()))
            << readFile(kLogPath);
    }

    ASSERT_EQ(::kill(server, SIGCONT), 0);
    // The server takes a moment to recover after SIGCONT. pactl succeeding shows that it answers
    // clients again, so a failed start after this would be the daemon's doing.
    ASSERT_TRUE(waitUntil([&] { return run({"pactl", "info"}, desktop.environment(), 5).ok(); }, kTimeout));
    before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR1);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Received SIGUSR1 \u2192 start recording", "Recording started"},
                                   kTimeout))
        << "recording works again once the server answers:\n" << readFile(kLogPath);
    // One failure for each of the four attempts, so neither the first recording nor the one after
    // the server's return added any.
    EXPECT_EQ(countMessages(logMessages(kLogPath), "record() returned false"), 4u) << readFile(kLogPath);

    // Nor does a shutdown in the middle of a recording wait on a stopped server.
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    ASSERT_TRUE(waitUntil([&] { return processState(server) == 'T'; }, kTimeout));
    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    EXPECT_EQ(logMessages(kLogPath).back(), "Daemon shutting down");
    EXPECT_EQ(daemon->standardError(), "");
}

}  // namespace
}  // namespace zelvo::test

namespace zelvo::test {
namespace {

// The loudness of raw 16-bit audio, in dB full scale.
double loudness(const std::string& raw) {
    // Takes the root mean square over the whole text it is given, so a short sound counts for less
    // the more silence surrounds it.
    double sum = 0;
    const std::size_t n = raw.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        std::int16_t sample;
        std::memcpy(&sample, raw.data() + 2 * i, 2);
        sum += double(sample) * sample;
    }
    // No samples give -240, the same value as pure silence, since 20 * log10(1e-12) is -240.
    return n ? 20 * std::log10(std::sqrt(sum / n) / 32768.0 + 1e-12) : -240;
}

TEST(Cues, TheStartCueSoundsOnTheSpeakersAndStaysOutOfTheRecording) {
    HeadlessDesktop desktop(DesktopOptions{.windowManager = false, .trayHost = false, .soundServer = true});
    HttpServer web{notFound};
    std::error_code ignored;
    fs::remove_all(kRuntimeDir, ignored);
    const std::string heard = desktop.scratch("speakers.raw");
    // Listens to what is played on the speakers and writes it to a file. It starts before the
    // daemon, so the file covers the time before the cue as well.
    Process speakers({"parec", "--device=speakers.monitor", "--format=s16le", "--rate=16000", "--channels=1",
                      "--latency-msec=20"},
                     {.environment = desktop.environment(), .stdoutPath = heard});
    auto daemon = launchDaemon(makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url())), desktop.environment());
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    // More than 16000 bytes is over half a second of 16-bit mono sound at 16000 Hz, enough to
    // judge the silence before the cue.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(heard) && fs::file_size(heard) > 16000; }, kTimeout));
    // Marks where the quiet part ends. The check for the cue looks only at what was added after
    // this point, so the silence before it cannot weaken the result.
    const std::size_t quietBytes = fs::file_size(heard);
    // An amplitude of 1 out of 32768 is about -90.3 dB, so the speakers may carry next to nothing.
    EXPECT_LT(loudness(readFile(heard)), -90) << "nothing plays before the start";

    daemon->signal(SIGUSR1);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Recording started", kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(waitUntil([&] { return loudness(readFile(heard).substr(quietBytes)) > -50; }, kTimeout))
        << "the start cue never reached the speakers";
    // The condition is never true, so this is simply a pause of one second.
    waitUntil([] { return false; }, 1.0);  // a recording long enough to be judged on its loudness
    daemon->signal(SIGUSR2);
    // Nothing was played into the microphone. If the cue had leaked into the recording, its level
    // would have been higher and this line would not be expected.
    EXPECT_TRUE(waitForLogLine(kLogPath, "Audio too quiet", kTimeout))
        << "the cue must not be recorded as speech:\n" << readFile(kLogPath);
}

}  // namespace
}  // namespace zelvo::test
