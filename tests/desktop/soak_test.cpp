// The real daemon at length: hundreds of dictations in a row, a storm of signals, and a
// recognition server killed again and again. The stand-in server answers; a steady tone
// plays into the virtual microphone throughout, so that any short recording is loud enough.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/paste_target.h"
#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
// 0.6 s of 16 kHz 16-bit mono after the WAVE header: past the daemon's 0.5 s minimum.
constexpr std::uintmax_t kRecordedBytes = 44 + 32000 * 6 / 10;
const std::string kUsersClipboard = "what the user had";

std::string procFile(pid_t pid, const std::string& name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::size_t entriesIn(const std::string& dir) {
    std::error_code error;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) ++n;
    return n;
}

// A "Name:   value kB" field of a /proc file, in kB; -1 when absent.
long fieldKb(const std::string& text, const std::string& name) {
    const auto at = text.find("\n" + name + ":");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + name.size() + 2, nullptr, 10);
}

struct Usage {
    std::size_t fds = 0, threads = 0;
    long rssKb = 0, privateDirtyKb = 0;
};

Usage usageOf(pid_t pid) {
    return {entriesIn(procFile(pid, "fd")), entriesIn(procFile(pid, "task")),
            fieldKb("\n" + readFile(procFile(pid, "status")), "VmRSS"),
            fieldKb("\n" + readFile(procFile(pid, "smaps_rollup")), "Private_Dirty")};
}

std::ostream& operator<<(std::ostream& out, const Usage& u) {
    return out << u.fds << " fds, " << u.threads << " threads, RSS " << u.rssKb << " kB, private dirty "
               << u.privateDirtyKb << " kB";
}

// Whether the signal waits, sent to the process and not yet taken by its descriptor.
bool pending(pid_t pid, int signo) {
    const std::string status = readFile(procFile(pid, "status"));
    const auto at = status.find("ShdPnd:");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return (mask >> (signo - 1)) & 1;
}

// A parent's children by their state letters, read from /proc.
std::vector<std::pair<pid_t, char>> childrenOf(pid_t parent) {
    std::vector<std::pair<pid_t, char>> children;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const pid_t pid = std::atoi(it->path().filename().c_str());
        if (pid <= 0) continue;
        const std::string stat = readFile(procFile(pid, "stat"));
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        if (std::atoi(stat.c_str() + close + 4) == parent) children.emplace_back(pid, stat[close + 2]);
    }
    return children;
}

// Whether a request waits, unanswered, at the server's end of a connection to port 8178.
bool requestWaitsAtServer() {
    std::istringstream lines(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const auto colon = queues.find(':');
        if (local.ends_with(":1FF2") && state == "01" && colon != std::string::npos &&
            std::strtoul(queues.c_str() + colon + 1, nullptr, 16) > 0)
            return true;
    }
    return false;
}

// The log's lines with the times of their stamps, in whole seconds since the epoch.
std::vector<std::pair<std::time_t, std::string>> stampedMessages() {
    std::vector<std::pair<std::time_t, std::string>> stamped;
    std::istringstream lines(readFile(kLogPath));
    const std::regex shape(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d) \+0000: (.*))");
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, m, shape)) continue;
        std::tm utc{};
        utc.tm_year = std::stoi(m[1]) - 1900;
        utc.tm_mon = std::stoi(m[2]) - 1;
        utc.tm_mday = std::stoi(m[3]);
        utc.tm_hour = std::stoi(m[4]);
        utc.tm_min = std::stoi(m[5]);
        utc.tm_sec = std::stoi(m[6]);
        stamped.emplace_back(timegm(&utc), m[7]);
    }
    return stamped;
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        // The stand-in never reads the model: any file will do.
        const std::string model = desktop.scratch("model.bin");
        writeFile(model, "not a model");
        installActiveModel(desktop.home(), model);
        fs::create_directories(control);
        writeFile(control + "/answer.txt", "A steady tone, transcribed.\n");
        bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
        fs::copy_file(ZELVO_STAND_IN_SERVER, bundle + "/bin/whisper-server", fs::copy_options::overwrite_existing);
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto inputs = run({"pactl", "list", "short", "sink-inputs"}, desktop.environment(), 5).out;
                return std::count(inputs.begin(), inputs.end(), '\n') >= 2;  // the desktop's silence and the tone
            },
            kTimeout))
            << tone.standardError();
    }

    std::unique_ptr<Process> startDaemon() {
        auto env = desktop.environment();
        env["ZELVO_STAND_IN_DIR"] = control;
        auto daemon = launchDaemon(bundle, env);
        EXPECT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
        EXPECT_TRUE(waitUntil(serverListens, kTimeout)) << readFile(kLogPath);
        return daemon;
    }

    // The server launched last listens (its log is emptied at each launch).
    static bool serverListens() {
        return readFile("/tmp/zelvo/server.log").find("listening") != std::string::npos;
    }

    static int serverPid() {
        const auto messages = logMessages(kLogPath);
        const std::regex started(R"(whisper-server started \(PID (\d+)\))");
        std::smatch m;
        for (auto it = messages.rbegin(); it != messages.rend(); ++it)
            if (std::regex_match(*it, m, started)) return std::stoi(m[1]);
        return -1;
    }

    // Starts a dictation by signal and stops it once it has recorded enough to be sent;
    // returns where the log stood before.
    static std::size_t record(Process& daemon) {
        const std::size_t before = logMessages(kLogPath).size();
        daemon.signal(SIGUSR1);
        EXPECT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
        EXPECT_TRUE(waitUntil(
            [] {
                std::error_code error;
                const auto size = fs::file_size("/tmp/zelvo/recording.wav", error);
                return !error && size >= kRecordedBytes;
            },
            kTimeout));
        return before;
    }

    void focus(const std::string& windowName) {
        const auto result = run({"xdotool", "search", "--sync", "--name", windowName, "windowactivate", "--sync"},
                                desktop.environment(), kTimeout);
        ASSERT_TRUE(result.ok()) << result.err;
    }

    std::string clipboardText() { return run({"xclip", "-selection", "clipboard", "-o"}, desktop.environment(), 10).out; }

    HeadlessDesktop desktop;
    HttpServer web{notFound};
    Process tone{{"sh", "-c",
                  "sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw - synth 3600 sine 440 vol 0.25 | "
                  "pacat --playback --device=vmic --format=s16le --rate=16000 --channels=1 --latency-msec=20"},
                 {.environment = desktop.environment()}};
    std::string control = desktop.scratch("stand-in");
    std::string bundle;
};

TEST_F(Soak, ThreeHundredDictationsAreEachDeliveredAndLeaveNoResourceBehind) {
    constexpr int kDictations = 300, kWarmUp = 20;
    Process owner({"sh", "-c", "printf '%s' '" + kUsersClipboard + "' | xclip -selection clipboard -quiet -i"},
                  {.environment = desktop.environment()});
    ASSERT_TRUE(waitUntil([&] { return clipboardText() == kUsersClipboard; }, kTimeout));
    PasteTarget target(desktop.display(), "Soak target");
    focus("Soak target");
    ASSERT_TRUE(waitUntil([&] { return target.focused(); }, kTimeout));
    auto daemon = startDaemon();

    Usage baseline;
    std::ostringstream series;  // for the failure message
    for (int i = 1; i <= kDictations; ++i) {
        // A transcript of its own each time, so that a stale one cannot pass for it.
        const std::string sentence = "Dictation " + std::to_string(i) + " \u2014 gr\u00fc\u00dfe.";
        writeFile(control + "/answer.txt", sentence + "\n");
        const std::size_t before = record(*daemon);
        daemon->signal(SIGUSR2);
        ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                       {"Whisper response: '" + sentence + "'", "Copied to clipboard",
                                        "Pasted via XTest", "Clipboard restored"},
                                       kTimeout))
            << "dictation " << i << ":\n" << readFile(kLogPath);
        ASSERT_TRUE(waitUntil([&] { return target.pastes().size() >= std::size_t(i); }, kTimeout))
            << "dictation " << i << ": " << target.keystrokes() << " paste keystrokes arrived";
        ASSERT_EQ(target.pastes().size(), std::size_t(i));
        ASSERT_EQ(target.pastes().back(), sentence) << "dictation " << i;
        ASSERT_EQ(clipboardText(), kUsersClipboard) << "dictation " << i;
        if (i % 20 == 0) series << "  after " << i << ": " << usageOf(daemon->pid()) << "\n";
        if (i == kWarmUp) baseline = usageOf(daemon->pid());
    }
    EXPECT_EQ(target.keystrokes(), std::size_t(kDictations));

    // Over the 280 dictations after the warm-up, a leak of 2 kB each would add 560 kB, more
    // than the slack; once warm, the allocator's arenas and caches move by some 100 kB over
    // the whole run. Descriptors and threads may be held for a moment by a cue still
    // playing, so their end is polled for; a leak of one per dictation never comes back down.
    const pid_t pid = daemon->pid();
    constexpr long kMemorySlackKb = 512;
    EXPECT_TRUE(waitUntil([&] { return usageOf(pid).fds <= baseline.fds; }, 10)) << series.str();
    EXPECT_TRUE(waitUntil([&] { return usageOf(pid).threads <= baseline.threads; }, 10)) << series.str();
    const Usage end = usageOf(pid);
    EXPECT_LE(end.rssKb, baseline.rssKb + kMemorySlackKb) << "baseline " << baseline << "\n" << series.str();
    EXPECT_LE(end.privateDirtyKb, baseline.privateDirtyKb + kMemorySlackKb) << "baseline " << baseline << "\n"
                                                                            << series.str();

    const auto messages = logMessages(kLogPath);
    EXPECT_EQ(countMessages(messages, "Clipboard restored"), std::size_t(kDictations));
    EXPECT_EQ(countMessages(messages, "Request error"), 0u);
    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    EXPECT_EQ(logMessages(kLogPath).back(), "Daemon shutting down");
    EXPECT_EQ(daemon->standardError(), "");
}

// "dddd-dd-dd dd:dd:dd +0000: " with d a digit, anywhere in a line.
const std::regex kStamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: )");

TEST_F(Soak, AThousandSignalsAsFastAsTheyGoLeaveTheDaemonAnsweringAndItsLogWhole) {
    auto daemon = startDaemon();
    const pid_t pid = daemon->pid();
    const auto taken = [&](int signo) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(kTimeout));
        while (pending(pid, signo)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    };
    // Alternating, each sent the moment the one before has been taken, so that every one
    // arrives while the one before is being handled and none merges with another.
    constexpr int kAlternating = 500, kBursts = 10, kBurst = 50;
    for (int i = 0; i < kAlternating; ++i) {
        const int signo = i % 2 ? SIGUSR2 : SIGUSR1;
        ASSERT_EQ(::kill(pid, signo), 0);
        ASSERT_TRUE(taken(signo)) << "signal " << i + 1 << " was never taken\n" << readFile(kLogPath);
    }
    // Then bursts of each, as fast as they go out; the kernel merges what waits.
    for (int burst = 0; burst < kBursts; ++burst) {
        const int signo = burst % 2 ? SIGUSR2 : SIGUSR1;
        for (int i = 0; i < kBurst; ++i) ASSERT_EQ(::kill(pid, signo), 0);
        ASSERT_TRUE(taken(signo)) << "burst " << burst + 1 << " was never taken\n" << readFile(kLogPath);
    }

    // The last of them taken, a SIGHUP is handled after all of them: the handlers run one
    // at a time on the main thread.
    daemon->signal(SIGHUP);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Received SIGHUP \u2192 reloading model", kTimeout)) << readFile(kLogPath);
    const auto untilHup = logMessages(kLogPath);
    const std::size_t hup = std::size_t(
        std::find(untilHup.begin(), untilHup.end(), "Received SIGHUP \u2192 reloading model") - untilHup.begin());
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto messages = logMessages(kLogPath);
            return std::any_of(messages.begin() + long(hup), messages.end(),
                               [](const std::string& m) { return m.starts_with("whisper-server started (PID "); }) &&
                   serverListens();
        },
        kTimeout))
        << readFile(kLogPath);

    record(*daemon);
    daemon->signal(SIGUSR2);
    ASSERT_TRUE(waitForLogMessages(kLogPath, hup,
                                   {"Recording started", "Whisper response: 'A steady tone, transcribed.'",
                                    "Copied to clipboard", "Pasted via XTest"},
                                   kTimeout))
        << "the daemon still dictates\n" << readFile(kLogPath);
    daemon->signal(SIGTERM);
    const auto status = daemon->waitExit(kTimeout);
    ASSERT_TRUE(status) << readFile(kLogPath);
    EXPECT_TRUE(status->exitedWith(0)) << status->describe();
    EXPECT_EQ(daemon->standardError(), "");

    // Every line whole: one stamp, at its start, and a line feed at its end.
    const std::string text = readFile(kLogPath);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    int lineNumber = 0;
    for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        std::smatch stamp;
        ASSERT_TRUE(std::regex_search(line, stamp, kStamp) && stamp.position(0) == 0)
            << "line " << lineNumber << " starts without its stamp: " << line;
        EXPECT_FALSE(std::regex_search(line.substr(stamp.length(0)), kStamp))
            << "line " << lineNumber << " holds two messages: " << line;
    }
    // Every signal handled has its outcome, whole.
    const auto messages = logMessages(kLogPath);
    const auto starts = countMessages(messages, "Received SIGUSR1 \u2192 start recording");
    const auto stops = countMessages(messages, "Received SIGUSR2 \u2192 stop + transcribe");
    // Each alternating one, one or more of each burst, and the last dictation.
    constexpr std::size_t kAtLeast = kAlternating / 2 + kBursts / 2 + 1, kAtMost = kAlternating / 2 + kBursts / 2 * kBurst + 1;
    EXPECT_GE(starts, kAtLeast);
    EXPECT_GE(stops, kAtLeast);
    EXPECT_LE(starts, kAtMost);
    EXPECT_LE(stops, kAtMost);
    EXPECT_EQ(starts, countMessages(messages, "Recording started") +
                          countMessages(messages, "Already recording, ignoring start") +
                          countMessages(messages, "ERROR: record() returned false"))
        << text;
    EXPECT_EQ(stops, countMessages(messages, "No active recorder") + countMessages(messages, "Stopping - duration: "))
        << text;
    EXPECT_EQ(messages.end()[-2], "whisper-server stopped");
    EXPECT_EQ(messages.back(), "Daemon shutting down");
}

// The servers of one bundle alive at once, counted from /proc on a thread of its own for
// as long as it lives.
class ServerCensus {
public:
    explicit ServerCensus(std::string executable)
        : executable_(fs::canonical(executable)), thread_([this] { watch(); }) {}
    ~ServerCensus() {
        stop_ = true;
        thread_.join();
    }
    std::size_t mostAtOnce() const { return most_; }
    std::set<pid_t> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void watch() {
        while (!stop_) {
            std::size_t now = 0;
            std::error_code error;
            for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
                const pid_t pid = std::atoi(it->path().filename().c_str());
                if (pid <= 0 || readFile(procFile(pid, "comm")) != "whisper-server\n") continue;
                std::error_code unreadable;  // a zombie's, or one gone meanwhile
                if (fs::read_symlink(procFile(pid, "exe"), unreadable) != executable_ || unreadable) continue;
                ++now;
                std::lock_guard lock(mutex_);
                seen_.insert(pid);
            }
            most_ = std::max<std::size_t>(most_, now);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const fs::path executable_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> most_{0};
    mutable std::mutex mutex_;
    std::set<pid_t> seen_;
    std::thread thread_;
};

enum class KillMoment { RightAfterItsStart, WhileIdle, MidRequest };

TEST_F(Soak, ARecognitionServerKilledTwentyTimesComesBackEachTimeAloneAndLeavesNoZombie) {
    constexpr int kKills = 20;
    auto daemon = startDaemon();
    ServerCensus census(bundle + "/bin/whisper-server");
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<KillMoment> moments;
    for (int i = 0; i < kKills; ++i) moments.push_back(KillMoment(i % 3));
    std::shuffle(moments.begin(), moments.end(), random);

    std::set<pid_t> started{serverPid()};
    for (int i = 0; i < kKills; ++i) {
        const pid_t server = serverPid();
        ASSERT_GT(server, 0);
        const std::size_t before = logMessages(kLogPath).size();
        if (moments[i] == KillMoment::WhileIdle) {
            ASSERT_TRUE(waitUntil(serverListens, kTimeout));
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 1500)(random)));
        } else if (moments[i] == KillMoment::MidRequest) {
            ASSERT_TRUE(waitUntil(serverListens, kTimeout));
            record(*daemon);
            // Stopped, the server takes the request into its socket and never answers it.
            ASSERT_EQ(::kill(server, SIGSTOP), 0);
            daemon->signal(SIGUSR2);
            ASSERT_TRUE(waitUntil(requestWaitsAtServer, kTimeout)) << readFile(kLogPath);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 300)(random)));
        }
        ASSERT_EQ(::kill(server, SIGKILL), 0);
        ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                       {"whisper-server exited unexpectedly (status 9), restarting in 3s"}, kTimeout))
            << "kill " << i + 1 << "\n" << readFile(kLogPath);
        ASSERT_TRUE(waitUntil([&] { return serverPid() != server; }, kTimeout)) << readFile(kLogPath);
        started.insert(serverPid());
        if (moments[i] == KillMoment::MidRequest) {
            const auto messages = logMessages(kLogPath);
            const std::vector<std::string> after(messages.begin() + long(before), messages.end());
            EXPECT_EQ(countMessages(after, "Request error: "), 1u) << "kill " << i + 1 << "\n" << readFile(kLogPath);
            EXPECT_EQ(countMessages(after, "Blank audio, skipping paste"), 1u);
        }
    }
    ASSERT_TRUE(waitUntil(serverListens, kTimeout));

    EXPECT_EQ(census.mostAtOnce(), 1u) << "never two servers at once, and one at all";
    const auto seen = census.seen();
    EXPECT_TRUE(std::includes(started.begin(), started.end(), seen.begin(), seen.end()))
        << "every server seen was one the daemon started";
    EXPECT_EQ(started.size(), std::size_t(kKills + 1));
    for (const auto& [child, state] : childrenOf(daemon->pid())) EXPECT_NE(state, 'Z') << "child " << child;

    // Each restart came about three seconds after its crash. The stamps are whole seconds,
    // so a three-second wait reads as 3 or 4 and a restart at once as 0 or 1.
    const auto stamped = stampedMessages();
    int crashes = 0;
    for (auto it = stamped.begin(); it != stamped.end(); ++it) {
        if (it->second != "whisper-server exited unexpectedly (status 9), restarting in 3s") continue;
        ++crashes;
        const auto restart = std::find_if(it, stamped.end(), [](const auto& m) {
            return m.second.starts_with("whisper-server started (PID ");
        });
        ASSERT_NE(restart, stamped.end());
        EXPECT_GE(restart->first - it->first, 2) << "crash " << crashes;
        EXPECT_LE(restart->first - it->first, 6) << "crash " << crashes;
    }
    EXPECT_EQ(crashes, kKills);

    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    const auto messages = logMessages(kLogPath);
    EXPECT_EQ(countMessages(messages, "whisper-server started (PID "), std::size_t(kKills + 1));
    EXPECT_EQ(messages.end()[-2], "whisper-server stopped");
    EXPECT_EQ(messages.back(), "Daemon shutting down");
    EXPECT_EQ(daemon->standardError(), "");
}

}  // namespace
}  // namespace zelvo::test
