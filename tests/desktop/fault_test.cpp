// The real daemon meets faults of its surroundings: a sound server that is gone, a full
// runtime directory, damaged preferences and model files, a clipboard owner that stops
// answering. Each time it keeps running, keeps what the user had (clipboard, settings,
// models) and dictates again once the fault is over.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/x11/peer.h"
#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/file_tree.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/process.h"
#include "support/screen_text.h"
#include "support/wait.h"
#include "support/x11_input.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
constexpr double kTimeout = 30;
constexpr int kReturn = 36;
const std::string kSentence = "Dictated after the fault.";
const std::string kUsersClipboard = "what the user had";
const std::string kSignalStart = "Received SIGUSR1 \u2192 start recording";
const std::string kSignalReload = "Received SIGHUP \u2192 reloading model";

// The loudness of the loudest 10 ms of raw 16 kHz 16-bit audio, in dB full scale.
double loudestMoment(const std::string& raw) {
    const std::size_t window = 160, n = raw.size() / 2;
    double loudest = -240;
    for (std::size_t at = 0; at + window <= n; at += window) {
        double sum = 0;
        for (std::size_t i = at; i < at + window; ++i) {
            std::int16_t sample;
            std::memcpy(&sample, raw.data() + 2 * i, 2);
            sum += double(sample) * sample;
        }
        loudest = std::max(loudest, 20 * std::log10(std::sqrt(sum / window) / 32768.0 + 1e-12));
    }
    return loudest;
}

class Faults : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        installActiveModel(desktop.home(), ZELVO_TEST_MODEL);  // the stand-in does not read it
        seedPreferences(desktop.home(), {{"zelvo-language", "de"}, {"zelvo-login-item-configured", true}});
        fs::create_directories(control);
        writeFile(control + "/answer.txt", kSentence + "\n");
        bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
        fs::copy_file(ZELVO_STAND_IN_SERVER, bundle + "/bin/whisper-server", fs::copy_options::overwrite_existing);
        configBefore = fileTree(config());
    }

    std::string config() const { return desktop.home() + "/.config/zelvo"; }

    std::unique_ptr<Process> startDaemonUnchecked() {
        auto env = desktop.environment();
        env["ZELVO_STAND_IN_DIR"] = control;
        return launchDaemon(bundle, env);
    }

    std::unique_ptr<Process> startDaemon() {
        auto daemon = startDaemonUnchecked();
        EXPECT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
        EXPECT_TRUE(waitUntil([] { return readFile("/tmp/zelvo/server.log").find("listening") != std::string::npos; },
                              kTimeout))
            << readFile(kLogPath);
        return daemon;
    }

    std::string clipboardText(const std::string& target = "UTF8_STRING") {
        return run({"xclip", "-selection", "clipboard", "-o", "-t", target}, desktop.environment(), 5).out;
    }

    // Someone else's clipboard, as the user left it.
    std::unique_ptr<Process> holdUsersClipboard() {
        auto owner = std::make_unique<Process>(
            std::vector<std::string>{"sh", "-c", "printf '" + kUsersClipboard + "' | xclip -selection clipboard -quiet -i"},
            SpawnOptions{.environment = desktop.environment()});
        EXPECT_TRUE(waitUntil([&] { return clipboardText() == kUsersClipboard; }, kTimeout));
        return owner;
    }

    // A GTK text field with the input focus; it prints what it holds when Return closes it.
    std::unique_ptr<Process> focusedTextField() {
        auto field = std::make_unique<Process>(
            std::vector<std::string>{"zenity", "--entry", "--title=Dictation target", "--text=Type here"},
            SpawnOptions{.environment = desktop.environment()});
        const auto focused = run({"xdotool", "search", "--sync", "--name", "Dictation target", "windowactivate", "--sync"},
                                 desktop.environment(), kTimeout);
        EXPECT_TRUE(focused.ok()) << focused.err;
        return field;
    }

    // SIGUSR1, and the lines that answer it.
    void startRecording(Process& daemon, const std::vector<std::string>& answer) {
        const std::size_t before = logMessages(kLogPath).size();
        daemon.signal(SIGUSR1);
        ASSERT_TRUE(waitForLogMessages(kLogPath, before, answer, kTimeout)) << readFile(kLogPath);
    }

    // SIGUSR2 after a recording that could not hold speech: the rejection that ends it,
    // which is the line after "Recording stopped".
    std::string stopRejected(Process& daemon) {
        const std::size_t before = logMessages(kLogPath).size();
        daemon.signal(SIGUSR2);
        std::string rejection;
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto messages = logMessages(kLogPath);
                for (std::size_t i = before; i + 1 < messages.size(); ++i)
                    if (messages[i].rfind("Recording stopped, file: ", 0) == 0) rejection = messages[i + 1];
                return !rejection.empty();
            },
            kTimeout))
            << readFile(kLogPath);
        EXPECT_TRUE(rejection.ends_with(", skipping") || rejection == "Audio file too small or missing") << rejection;
        EXPECT_TRUE(daemon.running());
        return rejection;
    }

    // A whole dictation that ends in a paste and the user's clipboard back.
    void dictateAndDeliver(Process& daemon) {
        const std::size_t before = logMessages(kLogPath).size();
        startRecording(daemon, {kSignalStart, "Recording started"});
        desktop.playIntoMicrophone(speech);
        daemon.signal(SIGUSR2);
        ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                       {"Whisper response: '" + kSentence + "'", "Copied to clipboard",
                                        "Pasted via XTest", "Clipboard restored"},
                                       kTimeout))
            << readFile(kLogPath);
        EXPECT_TRUE(waitUntil([&] { return clipboardText() == kUsersClipboard; }, kTimeout)) << clipboardText();
        // The settings still hold: every request names the chosen language.
        for (const auto& name : entriesOf(control)) {
            if (!name.starts_with("request-")) continue;
            EXPECT_NE(readFile(control + "/" + name).find("name=\"language\"\r\n\r\nde\r\n"), std::string::npos);
        }
    }

    // A dictation once the sound server is back, whose cues are heard again.
    void dictateWithCuesAndDeliver(Process& daemon) {
        const std::string heard = desktop.scratch("speakers.raw");
        Process speakers({"parec", "--device=speakers.monitor", "--format=s16le", "--rate=16000", "--channels=1",
                          "--latency-msec=20"},
                         {.environment = desktop.environment(), .stdoutPath = heard});
        ASSERT_TRUE(waitUntil([&] { return fs::exists(heard) && fs::file_size(heard) > 3200; }, kTimeout));
        dictateAndDeliver(daemon);
        EXPECT_TRUE(waitUntil([&] { return loudestMoment(readFile(heard)) > -40; }, kTimeout))
            << "no cue reached the speakers after the sound server came back";
    }

    // SIGHUP's restart of the server, from the log's message `from` on.
    void expectServerRestarted(std::size_t from) {
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto messages = logMessages(kLogPath);
                const auto reload = std::find(messages.begin() + long(from), messages.end(), kSignalReload);
                return reload != messages.end() && std::find(reload, messages.end(), "whisper-server stopped") != messages.end() &&
                       countMessages({reload, messages.end()}, "whisper-server started (PID") == 1;
            },
            kTimeout))
            << readFile(kLogPath);
    }

    // The field got the transcript once, the daemon stops cleanly, and the user's settings
    // and models are as they were.
    void expectDeliveredOnceAndNothingLost(Process& daemon, Process& field) {
        XInput(desktop.display()).tap(kReturn);
        ASSERT_TRUE(field.waitExit(kTimeout)) << "zenity did not close";
        EXPECT_EQ(field.standardOutput(), kSentence + "\n");
        daemon.signal(SIGTERM);
        const auto status = daemon.waitExit(kTimeout);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->exitedWith(0)) << status->describe();
        EXPECT_EQ(daemon.standardError(), "");
        EXPECT_EQ(fileTree(config()), configBefore);
    }

    HeadlessDesktop desktop;
    HttpServer web{notFound};
    std::string control = desktop.scratch("stand-in");
    std::string bundle;
    std::string speech = desktop.makeSpeech("Hello, this is a dictation test.");
    std::map<std::string, std::string> configBefore;
};

TEST_F(Faults, WithNoSoundServerAtStartTheDictationIsRejectedAndOneStartedLaterIsRecorded) {
    desktop.killSoundServer();
    const auto owner = holdUsersClipboard();
    const auto field = focusedTextField();
    auto daemon = startDaemon();
    startRecording(*daemon, {kSignalStart, "ERROR: record() returned false"});
    EXPECT_EQ(stopRejected(*daemon), "Recording too short (0.00s), skipping");

    desktop.restartSoundServer();
    dictateWithCuesAndDeliver(*daemon);
    expectDeliveredOnceAndNothingLost(*daemon, *field);
}

TEST_F(Faults, ASoundServerKilledMidRecordingRejectsThatDictationAndTheNextOneIsDelivered) {
    const auto owner = holdUsersClipboard();
    const auto field = focusedTextField();
    auto daemon = startDaemon();
    startRecording(*daemon, {kSignalStart, "Recording started"});
    desktop.killSoundServer();
    // What was recorded before the server went is silence: too short, or too quiet.
    const std::string rejection = stopRejected(*daemon);
    EXPECT_TRUE(rejection.starts_with("Recording too short (") || rejection.starts_with("Audio too quiet (")) << rejection;
    // A start while it is gone fails.
    startRecording(*daemon, {kSignalStart, "ERROR: record() returned false"});
    EXPECT_EQ(stopRejected(*daemon), "Recording too short (0.00s), skipping");

    desktop.restartSoundServer();
    dictateWithCuesAndDeliver(*daemon);
    expectDeliveredOnceAndNothingLost(*daemon, *field);
}

// Fills the file system that holds the path, up to its last byte.
void fillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    for (std::size_t size = block.size(); size > 0;)
        if (::write(fd, block.data(), size) < 0) size /= 2;
    ::close(fd);
}

struct FullDiskRow {
    const char* name;
    std::size_t bytesLeft;  // freed again after filling up: a page holds about 0.13 s of audio
    std::vector<std::string> startAnswer;
    std::string rejection;  // the start of the line that rejects the dictation
};

const FullDiskRow kFullDiskRows[] = {
    {"NoRoomForTheRecording", 0,
     {kSignalStart, "ERROR: could not write a WAVE file at /tmp/zelvo/recording.wav: System error : No space left on device."},
     "No active recorder"},
    // What could not be written was not recorded: the recording is as short as its file.
    {"RoomForAMomentOfAudio", 4096, {kSignalStart, "Recording started"}, "Recording too short (0.1"},
};

class FullRuntimeDirectory : public Faults, public ::testing::WithParamInterface<FullDiskRow> {};

TEST_P(FullRuntimeDirectory, RejectsTheDictationAndDictatesAgainOnceThereIsRoom) {
    if (!std::getenv("ZELVO_ISOLATED")) GTEST_SKIP() << "needs a mount namespace of its own (isolate.sh)";
    const auto& row = GetParam();
    fs::create_directories(kRuntimeDir);
    ASSERT_EQ(::mount("tmpfs", kRuntimeDir, "tmpfs", 0, "size=2m,mode=0700"), 0) << std::strerror(errno);
    const auto owner = holdUsersClipboard();
    const auto field = focusedTextField();
    auto daemon = startDaemon();
    {
        // Room of the log's own, set aside beyond its end: the daemon's lines about the
        // full disk would otherwise be lost with it.
        const int log = ::open(kLogPath, O_WRONLY | O_CLOEXEC);
        ASSERT_GE(log, 0);
        ASSERT_EQ(::fallocate(log, FALLOC_FL_KEEP_SIZE, 0, 256 * 1024), 0) << std::strerror(errno);
        ::close(log);
    }
    const std::string filler = std::string(kRuntimeDir) + "/filler";
    fillUp(filler);
    ASSERT_EQ(::truncate(filler.c_str(), off_t(fs::file_size(filler) - row.bytesLeft)), 0);

    startRecording(*daemon, row.startAnswer);
    desktop.playIntoMicrophone(speech);
    const std::size_t before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR2);
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto messages = logMessages(kLogPath);
            return std::any_of(messages.begin() + long(before), messages.end(),
                               [&](const std::string& m) { return m.starts_with(row.rejection); });
        },
        kTimeout))
        << readFile(kLogPath);
    EXPECT_EQ(countMessages(logMessages(kLogPath), "Copied to clipboard"), 0u) << readFile(kLogPath);
    EXPECT_TRUE(daemon->running());

    fs::remove(filler);
    dictateAndDeliver(*daemon);
    expectDeliveredOnceAndNothingLost(*daemon, *field);
}

INSTANTIATE_TEST_SUITE_P(Faults, FullRuntimeDirectory, ::testing::ValuesIn(kFullDiskRows),
                         [](const auto& info) { return std::string(info.param.name); });

// What stands in the configuration directory when the daemon starts, and what it must
// make of it.
struct DamageRow {
    const char* name;
    std::function<void(const std::string& config)> damage;
    const char* hotkey;  // as the ready line names it
    bool serverStarts;
    bool settingsOpen;  // for the user to choose a model
    // What the daemon leaves of the configuration directory, given what was there.
    std::function<void(const std::string& config, const std::map<std::string, std::string>& before)> check;
};

const std::string kTruncated = "{\"zelvo-hotkey\": 96, \"zelvo-language\": \"d";
const std::string kGarbage = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\x80{\"", 24);
const json kWrongTypes = {{"zelvo-hotkey", "96"},
                          {"zelvo-hotkey-modifiers", "many"},
                          {"zelvo-language", {"de"}},
                          {"zelvo-show-lang", "no"},
                          {"zelvo-login-item-configured", json::object()}};

// A file that does not parse reads as no settings, and is set aside untouched when the
// first-run flag is stored.
DamageRow damagedPreferences(const char* name, const std::string& content) {
    return {name, [content](const std::string& config) { writeFile(config + "/preferences.json", content); }, "Right Alt",
            true, false, [content](const std::string& config, const std::map<std::string, std::string>&) {
                EXPECT_EQ(readFile(config + "/preferences.json.damaged"), content);
                EXPECT_EQ(json::parse(readFile(config + "/preferences.json")),
                          json({{"zelvo-login-item-configured", true}}));
            }};
}

const DamageRow kDamageRows[] = {
    damagedPreferences("TruncatedPreferences", kTruncated),
    damagedPreferences("BinaryPreferences", kGarbage),
    // Values of the wrong type read as the store reads them (digits as their number); the
    // file keeps every one of them, and only the first-run flag is stored over its value.
    {"PreferencesOfWrongTypes",
     [](const std::string& config) { writeFile(config + "/preferences.json", kWrongTypes.dump()); }, "F5", true, false,
     [](const std::string& config, const std::map<std::string, std::string>&) {
         json expected = kWrongTypes;
         expected["zelvo-login-item-configured"] = true;
         EXPECT_EQ(json::parse(readFile(config + "/preferences.json")), expected);
         EXPECT_FALSE(fs::exists(config + "/preferences.json.damaged"));
     }},
    // The link names a model whose file is gone: no server, and the link stays.
    {"DanglingActiveModelLink", [](const std::string& config) { fs::remove(config + "/models/ggml-tiny.bin"); },
     "Right Alt", false, false,
     [](const std::string& config, const std::map<std::string, std::string>& before) {
         EXPECT_EQ(fileTree(config), before);
     }},
    // Root reads through any mode: a model directory that cannot be listed is a file.
    {"ModelDirectoryIsAFile",
     [](const std::string& config) {
         fs::remove_all(config + "/models");
         writeFile(config + "/models", "not a directory\n");
     },
     "Right Alt", false, true,
     [](const std::string& config, const std::map<std::string, std::string>& before) {
         EXPECT_EQ(fileTree(config), before);
     }},
};

class DamagedFiles : public Faults, public ::testing::WithParamInterface<DamageRow> {};

TEST_P(DamagedFiles, TheDaemonStartsRunsAndKeepsWhatItFound) {
    const auto& row = GetParam();
    row.damage(config());
    const auto before = fileTree(config());
    auto daemon = startDaemonUnchecked();
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    EXPECT_EQ(countMessages(logMessages(kLogPath), readyLine(row.hotkey)), 1u) << readFile(kLogPath);
    if (row.serverStarts) {
        EXPECT_TRUE(waitForLogLine(kLogPath, "whisper-server started (PID", kTimeout)) << readFile(kLogPath);
    } else {
        EXPECT_EQ(countMessages(logMessages(kLogPath), "No model selected yet, whisper-server not started"), 1u)
            << readFile(kLogPath);
        EXPECT_FALSE(fs::exists("/tmp/zelvo/server-pid"));
    }
    if (row.settingsOpen) {
        EXPECT_TRUE(waitUntil([&] { return shownWindow(desktop.environment(), "Settings").has_value(); }, kTimeout));
    }

    const std::size_t mark = logMessages(kLogPath).size();
    daemon->signal(SIGHUP);
    if (row.serverStarts) {
        expectServerRestarted(mark);
    } else {
        EXPECT_TRUE(waitForLogMessages(kLogPath, mark,
                                       {kSignalReload, "No model selected yet, whisper-server not started"}, kTimeout))
            << readFile(kLogPath);
    }
    daemon->signal(SIGTERM);
    const auto status = daemon->waitExit(kTimeout);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exitedWith(0)) << status->describe();
    EXPECT_EQ(logMessages(kLogPath).back(), "Daemon shutting down");
    EXPECT_EQ(daemon->standardError(), "");
    // Whatever was wrong, the models are kept as they were.
    const auto models = [](const std::map<std::string, std::string>& tree) {
        std::map<std::string, std::string> part;
        for (const auto& [path, entry] : tree)
            if (path == "models" || path.starts_with("models/")) part.emplace(path, entry);
        return part;
    };
    EXPECT_EQ(models(fileTree(config())), models(before));
    row.check(config(), before);
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedFiles, ::testing::ValuesIn(kDamageRows),
                         [](const auto& info) { return std::string(info.param.name); });

// An owner that lists hundreds of targets, answers the first two and then no more.
TEST_F(Faults, AClipboardOwnerThatStopsAnsweringCostsTheSaveNoMoreThanItsLimit) {
    Peer peer(desktop);
    const std::string text = "the user's text", html = "<p>the user's <b>text</b></p>";
    std::vector<std::string> targets{"UTF8_STRING=" + peer.file("text", text), "text/html=" + peer.file("html", html)};
    for (int i = 0; i < 300; ++i) targets.push_back("silent:application/x-stalled-" + std::to_string(i));
    const auto owner = peer.own(targets);
    const auto field = focusedTextField();
    auto daemon = startDaemon();

    const std::size_t before = logMessages(kLogPath).size();
    startRecording(*daemon, {kSignalStart, "Recording started"});
    desktop.playIntoMicrophone(speech);
    daemon->signal(SIGUSR2);
    // While the save waits on the owner, a signal comes in; it is handled once the
    // dictation is over.
    ASSERT_TRUE(waitUntil([&] { return owner->standardOutput().find("asked ") != std::string::npos; }, kTimeout))
        << readFile(kLogPath);
    daemon->signal(SIGHUP);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                   {"Whisper response: '" + kSentence + "'", "Copied to clipboard", "Pasted via XTest",
                                    "Clipboard restored", kSignalReload},
                                   kTimeout))
        << readFile(kLogPath);
    expectServerRestarted(before);
    // Each unanswered request waits its time; once the limit is spent no more are made.
    const auto asked = lines(owner->standardOutput());
    EXPECT_LE(std::count_if(asked.begin(), asked.end(), [](const auto& l) { return l.rfind("asked ", 0) == 0; }), 3);

    // What could be read is back, byte for byte; what could not is gone.
    std::vector<std::string> offered;
    for (const auto& target : lines(clipboardText("TARGETS")))
        if (target != "TARGETS" && target != "TIMESTAMP" && target != "MULTIPLE") offered.push_back(target);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"UTF8_STRING", "text/html"}));
    EXPECT_EQ(clipboardText("UTF8_STRING"), text);
    EXPECT_EQ(clipboardText("text/html"), html);
    expectDeliveredOnceAndNothingLost(*daemon, *field);
}

}  // namespace
}  // namespace zelvo::test
