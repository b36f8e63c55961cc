// The start-up sequence, the signal handlers and shutdown against the fakes. These
// use the daemon's fixed runtime directory, so they run in a namespace of their own.
#include "app/daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/log.h"
#include "core/preferences.h"
#include "dictation/recording.h"
#include "hotkey/push_to_talk.h"
#include "platform/fake/fake_platform.h"
#include "server/supervision.h"
#include "support/file_tree.h"
#include "support/log_messages.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

// Takes the place of the daemon's recorder and reports one thing, that stop() was called. The flag
// belongs to the test, so it can still be read once shutdown is over.
class FakeRecorder : public platform::Recorder {
public:
    explicit FakeRecorder(bool* stopped) : stopped_(stopped) {}
    void setMeteringEnabled(bool) override {}
    bool prepareToRecord() override { return true; }
    bool record() override { return true; }
    void updateMeters() override {}
    float averagePower(int) override { return -160.0f; }
    double currentTime() override { return 0; }
    void stop() override { *stopped_ = true; }

private:
    bool* stopped_;
};

// The daemon keeps its state in globals such as recorder, eventTap and logFile, and its files in
// one fixed directory. SetUp therefore clears the directory and TearDown the globals, so that no
// test sees what another left.
class Daemon : public ::testing::Test {
protected:
    void SetUp() override {
        // If an earlier test left a link here, this removes the link and not what it points to.
        std::filesystem::remove_all("/tmp/zelvo");
        ::setenv("HOME", home.path().c_str(), 1);
        fakes.bundle.bundlePath = "/opt/Zelvo.app";
        fakes.bundle.images["AppIcon"] = "/opt/Zelvo.app/share/zelvo/icons/AppIcon.svg";
        fakes.bundle.executables["whisper-server"] = "/opt/Zelvo.app/bin/whisper-server";
    }
    void TearDown() override {
        // start() began the tap thread; it must be done with the fakes before they go.
        if (started) {
            EXPECT_TRUE(fakes.keyboard.waitUntilTapRuns(10));
        }
        closeLog();
        // What a start left running, so that the next start begins as the process does.
        recorder.reset();
        meterTimer.reset();
        serverProcess.reset();
        // A tap lives as long as its thread, which never ends here: kept where the leak
        // check sees it, as the daemon's one tap stays in eventTap.
        static auto* retiredTaps = new std::vector<platform::EventTap*>;
        // The exchange leaves null behind, so the next start finds no tap in place.
        if (auto* tap = eventTap.exchange(nullptr)) retiredTaps->push_back(tap);
    }
    std::vector<std::string> messages() { return test::logMessages("/tmp/zelvo/helper.log"); }
    // Starts the daemon and returns once its tap thread runs and the queued work is done. A failed
    // ASSERT in here leaves only this helper, and the calling test goes on.
    void start() {
        // This sets the fixture's member, which tells TearDown to wait for the tap thread. It has
        // to come before the local variable of the same name below, which hides it.
        started = true;
        fakes.keyboard.tap = nullptr;  // so that the wait below is for this start's tap
        const auto started = startDaemon();
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(fakes.keyboard.waitUntilTapRuns(10));
        fakes.loop.runPending();
        // Whatever is logged from here on counts as after start-up for sinceStart().
        startLines = messages().size();
    }
    // The log without the tap thread's line, which may fall anywhere once that thread runs.
    std::vector<std::string> mainThreadMessages() {
        auto all = messages();
        // The text is built from the key in use, so the line is also found when a test has stored
        // another hotkey.
        std::erase(all, "Event tap active, push-to-talk key code: " + std::to_string(selectedHotkey()));
        return all;
    }
    // What was logged after start-up.
    std::vector<std::string> sinceStart() {
        auto all = messages();
        return {all.begin() + static_cast<long>(startLines), all.end()};
    }
    std::size_t startLines = 0;
    bool started = false;
    // The fake application throws Exited where the real process would end. The signal's handler
    // runs from the loop, so runPending() has to be inside the try as well. The result is -1 when
    // nothing ended the daemon, which can't pass for a clean exit of 0.
    int shutdownStatus() {
        try {
            fakes.loop.deliverSignal(SIGTERM);
            fakes.loop.runPending();
        } catch (const fake::FakeApplication::Exited& exited) {
            return exited.status;
        }
        return -1;
    }

    test::TempDir home;
    fake::FakePlatform fakes;
};

// What the ready line says when no hotkey is stored: Right Alt, which the tap's line gives as key
// code 61.
const std::string kReady =
    "Daemon ready \u2014 hotkey: Right Alt, also accepting SIGUSR1 (start) / SIGUSR2 (stop+transcribe)";

TEST_F(Daemon, StartsInOrderAndWritesItsRuntimeFiles) {
    ::mkdir("/tmp/zelvo", 0700);
    // The list expected below has no place for this line.
    test::writeFile("/tmp/zelvo/helper.log", "an earlier run\n");
    start();
    ASSERT_EQ(fakes.audio.accessRequests.size(), 1u);
    // The fake keeps the request until it is answered. Answered only after start-up, it puts the
    // microphone line last in the list below.
    fakes.audio.accessRequests[0](true);

    // Checked apart from the others, because the tap thread writes it and its place among them
    // isn't fixed.
    EXPECT_EQ(test::countMessages(messages(), "Event tap active, push-to-talk key code: 61"), 1u);
    EXPECT_EQ(mainThreadMessages(), (std::vector<std::string>{
                              "=== Zelvo daemon starting (PID:" + std::to_string(::getpid()) + ") ===",
                              "No model selected yet, whisper-server not started",
                              kReady,
                              "Open at login enabled",
                              // The Settings window a first run opens asks for the model list.
                              "Model list unavailable, using defaults: Could not connect to the server.",
                              "Microphone access granted",
                          }));
    EXPECT_EQ(test::readFile("/tmp/zelvo/helper-pid"), std::to_string(::getpid()));

    EXPECT_EQ(fakes.application.icon, "/opt/Zelvo.app/share/zelvo/icons/AppIcon.svg");
    EXPECT_EQ(fakes.accessibility.prompts, std::vector<bool>{true});
    EXPECT_TRUE(fakes.preferences.boolean(kLoginItemConfiguredKey));
    // By default each of these signals would end the process before the event loop could handle
    // it.
    for (int signo : {SIGUSR1, SIGUSR2, SIGRTMIN, SIGRTMIN + 1, SIGTERM, SIGHUP, SIGINT})
        EXPECT_TRUE(fakes.loop.defaultActionIgnored(signo));
    // Two timers are waiting: the first update check at 5 s and the daily one at 86400 s.
    EXPECT_EQ(fakes.loop.pendingDeadlines(), (std::multiset<double>{5.0, 86400.0}));
    fakes.loop.advance(86400.0);
    // The 5 s timer has fired and is gone. The daily one is next due at 2 × 86400 = 172800, not at
    // 86405 + 86400 or the like.
    EXPECT_EQ(fakes.loop.pendingDeadlines(), (std::multiset<double>{172800.0})) << "daily, counted from start-up";
}

TEST_F(Daemon, ChecksForUpdatesFiveSecondsAfterStartAndThenDaily) {
    fakes.bundle.info["CFBundleShortVersionString"] = "1.4.2";
    fakes.bundle.info["releasesURL"] = "http://releases.test";
    // The server names the version that is installed, so isNewer() is false and each check ends
    // without an alert.
    fakes.http.respond = [](const platform::HttpRequest&) { return platform::HttpResult{std::nullopt, 200, "1.4.2"}; };
    start();
    const struct {
        double advance;
        // The advances add up to 4, 5, 86399, 86400 and 172800 s, so the first two checks and the
        // daily timer are each tested just before and at their time.
        std::size_t checks;
    } steps[] = {{4.0, 0}, {1.0, 1}, {86394.0, 1}, {1.0, 2}, {86400.0, 3}};
    // The first run's Settings window also asks for the model list: count only the checks.
    const auto checks = [&] {
        const auto requests = fakes.http.requests();
        // Finding the address at position 0 makes this a test for a prefix.
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& r) { return r.url.rfind("http://releases.test/", 0) == 0; });
    };
    for (const auto& step : steps) {
        fakes.loop.advance(step.advance);
        fakes.loop.runPending();
        EXPECT_EQ(static_cast<std::size_t>(checks()), step.checks) << "at " << fakes.loop.now() << " s";
    }
    EXPECT_EQ(test::countMessages(messages(), "Update check: local=1.4.2 remote=1.4.2"), 3u);
    EXPECT_TRUE(fakes.dialogs.alerts.empty()) << "automatic checks that find nothing newer are silent";
}

TEST_F(Daemon, StoredSettingsShapeTheStart) {
    // With -1 stored the ready line reads "hotkey: None", but the tap still runs: start() waits
    // for it here too.
    fakes.preferences.setRaw(kHotkeyKey, -1);
    fakes.preferences.setRaw(kLoginItemConfiguredKey, true);
    // A cue that can't be loaded costs one error line, and the start goes on.
    fakes.sound.unloadable.insert("/opt/Zelvo.app/share/zelvo/sounds/pasted.wav");
    start();
    // Should no access have been asked for, at() throws instead of reading past the end.
    fakes.audio.accessRequests.at(0)(false);

    EXPECT_EQ(mainThreadMessages(),
              (Strings{"=== Zelvo daemon starting (PID:" + std::to_string(::getpid()) + ") ===",
                       "ERROR: could not load sound /opt/Zelvo.app/share/zelvo/sounds/pasted.wav",
                       "No model selected yet, whisper-server not started",
                       "Daemon ready \u2014 hotkey: None, also accepting SIGUSR1 (start) / SIGUSR2 (stop+transcribe)",
                       "Model list unavailable, using defaults: Could not connect to the server.",
                       "Microphone access denied"}))
        << "no login-item line: configured on an earlier run";
    EXPECT_EQ(fakes.loginItems.registrations, 0) << "configured on an earlier run";
    EXPECT_TRUE(fakes.accessibility.prompts.empty()) << "no keyboard access is asked for without a hotkey";
}

TEST_F(Daemon, SignalHandlersLogAndMergeRepeatedDeliveries) {
    start();
    // Three deliveries before the loop gets to run are handled as one, so the list below has a
    // single SIGUSR2 line.
    for (int i = 0; i < 3; ++i) fakes.loop.deliverSignal(SIGUSR2);
    fakes.loop.deliverSignal(SIGHUP);
    fakes.loop.runPending();
    // Here the loop runs between the two deliveries, so both are handled: the first starts a
    // recording and the second is refused.
    fakes.loop.deliverSignal(SIGUSR1);
    fakes.loop.runPending();
    fakes.loop.deliverSignal(SIGUSR1);
    fakes.loop.runPending();

    EXPECT_EQ(sinceStart(), (std::vector<std::string>{
                        "Received SIGUSR2 \u2192 stop + transcribe",
                        "No active recorder",
                        "Received SIGHUP \u2192 reloading model",
                        "No model selected yet, whisper-server not started",
                        "Received SIGUSR1 \u2192 start recording",
                        "Recording started",
                        "Received SIGUSR1 \u2192 start recording",
                        "Already recording, ignoring start",
                    }));
    EXPECT_EQ(fakes.sound.events, std::vector<std::string>{"play start.wav"}) << "no cue for a refused start";
}

// One key for both, for desktops whose shortcuts fire on press only.
TEST_F(Daemon, TheToggleSignalStartsWhenIdleAndStopsAndTranscribesWhenRecording) {
    // This one answer serves every request, and the transcription takes it as its text.
    fakes.http.respond = [](const platform::HttpRequest&) {
        return platform::HttpResult{std::nullopt, 200, "Toggled twice."};
    };
    start();
    const auto toggle = [&] {
        fakes.loop.deliverSignal(SIGRTMIN);
        fakes.loop.runPending();
    };
    toggle();
    ASSERT_TRUE(recorder) << "idle: a recording starts";
    EXPECT_EQ(sinceStart(), (Strings{"Received SIGRTMIN \u2192 toggle: start recording", "Recording started"}));
    EXPECT_EQ(fakes.sound.events, Strings{"play start.wav"});

    // The recording is made two seconds long, loud and with a file of 5000 bytes while it is still
    // running, so that stopping it leads to a transcription.
    fakes.audio.last()->duration = 2.0;
    fakes.audio.last()->power = -20.0f;
    test::writeFile(outputPath, std::string(5000, 'w'));
    toggle();
    EXPECT_FALSE(recorder) << "recording: it stops";
    const auto lines = sinceStart();
    // The range taken below ends at the sixth line, so there must be at least that many.
    ASSERT_GE(lines.size(), 6u);
    // The first two lines were checked after the first toggle. Lines after the sixth are left
    // open.
    EXPECT_EQ(Strings(lines.begin() + 2, lines.begin() + 6),
              (Strings{"Received SIGRTMIN \u2192 toggle: stop + transcribe",
                       "Stopping - duration: 2.00s, best avg: -20.0 dB", "Recording stopped, file: " + outputPath,
                       "Whisper response: 'Toggled twice.'"}));
    const auto requests = fakes.http.requests();
    // The model list is asked for through the same fake, so the transcription requests are picked
    // out by their path.
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.url.find("/inference") != std::string::npos; }),
              1);

    toggle();
    EXPECT_TRUE(recorder) << "idle again: the next toggle starts again";
    EXPECT_EQ(sinceStart().back(), "Recording started");
}

TEST_F(Daemon, AFirstRunOpensTheSettingsWindowAndSighupRebuildsItsModelPopUp) {
    start();
    ASSERT_TRUE(fakes.windows.window) << "no model: the Settings window is opened";
    // The reference is used again after SIGHUP, which rebuilds the pop-up in this same window.
    auto& window = *fakes.windows.window;
    EXPECT_TRUE(window.isVisible());
    ASSERT_TRUE(window.control("modelPopup"));
    EXPECT_EQ(window.control("modelPopup")->items.at(0).title, "Choose a model\u2026");

    const std::string models = home.path() + "/.config/zelvo/models";
    std::filesystem::create_directories(models);
    test::writeFile(models + "/ggml-base.bin", "a model");
    // The link current.bin is what makes a model the active one. It is made behind the running
    // daemon's back, which learns of it through SIGHUP.
    std::filesystem::create_symlink(models + "/ggml-base.bin", models + "/current.bin");
    fakes.loop.deliverSignal(SIGHUP);
    fakes.loop.runPending();
    const auto& popUp = *window.control("modelPopup");
    // Checked before the cast below, which would turn a negative index into a huge one.
    ASSERT_GE(popUp.selectedIndex, 0);
    const auto& chosen = popUp.items.at(static_cast<std::size_t>(popUp.selectedIndex));
    EXPECT_EQ(chosen.title, "base") << "the placeholder is gone and the linked model chosen";
    ASSERT_EQ(chosen.styledTitle.size(), 2u);
    // The file written above holds seven bytes, so the 142 MB shown is not its size on disk.
    EXPECT_EQ(chosen.styledTitle[1].text, "  142 MB \u00B7 downloaded");
}

TEST_F(Daemon, WithAModelActiveStartUpOpensNoWindow) {
    const std::string models = home.path() + "/.config/zelvo/models";
    std::filesystem::create_directories(models);
    // The link's target is never written: the link alone is enough for the start to count a model
    // as active and leave Settings closed.
    std::filesystem::create_symlink(models + "/ggml-base.bin", models + "/current.bin");
    start();
    EXPECT_EQ(fakes.windows.made, 0);
}

// What a second start of Zelvo asks of the running one, as often as it is started.
TEST_F(Daemon, StartedAgainItShowsItsSettingsWindowInFront) {
    const std::string models = home.path() + "/.config/zelvo/models";
    std::filesystem::create_directories(models);
    std::filesystem::create_symlink(models + "/ggml-base.bin", models + "/current.bin");
    start();
    // The second round finds the window already open and must bring it to the front again, not
    // make another.
    for (int again = 1; again <= 2; ++again) {
        SCOPED_TRACE(again);
        fakes.loop.deliverSignal(SIGRTMIN + 1);
        fakes.loop.runPending();
        ASSERT_TRUE(fakes.windows.window);
        EXPECT_TRUE(fakes.windows.window->isVisible());
        EXPECT_EQ(fakes.windows.window->events.back(), "front");
        // The count runs on over both rounds, so it equals the number of the round.
        EXPECT_EQ(test::countMessages(sinceStart(), "Zelvo started again: showing Settings"),
                  static_cast<std::size_t>(again));
    }
    EXPECT_EQ(fakes.windows.made, 1);
}

TEST_F(Daemon, StartUpRemovesTheCopiesOfAModelMoveThatWasCutShort) {
    const std::string models = home.path() + "/.config/zelvo/models";
    std::filesystem::create_directories(models);
    // The copy that start-up has to clear away. The finished model beside it and the partial
    // download in the cache folder must both survive.
    test::writeFile(models + "/.incoming-Ab12Cd", "half a model");
    test::writeFile(models + "/ggml-base.bin", "a model");
    const std::string partial = home.path() + "/.cache/zelvo/downloads/ggml-small.bin";
    std::filesystem::create_directories(std::filesystem::path(partial).parent_path());
    test::writeFile(partial, "the first part");
    start();
    EXPECT_FALSE(std::filesystem::exists(models + "/.incoming-Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(models + "/ggml-base.bin"));
    EXPECT_EQ(test::readFile(partial), "the first part") << "a partial download is kept to go on with";
}

// Start-up looks beside the bundle for folders with its update prefix and six letters or digits
// after it. Two such folders have to go, while near misses in name or type, and all that lies
// behind a link, have to stay.
TEST_F(Daemon, StartUpRemovesOnlyTheUpdateFoldersAnInstallOfThisBundleLeftBesideIt) {
    namespace fs = std::filesystem;
    const std::string apps = home.path() + "/apps", elsewhere = home.path() + "/elsewhere";
    fakes.bundle.bundlePath = apps + "/Zelvo.app";
    fs::create_directories(apps + "/Zelvo.app");
    fs::create_directories(elsewhere);
    test::writeFile(elsewhere + "/kept", "not the install's");
    // Cut short while unpacking: a closed directory, and a link out, which is not followed.
    const std::string left = apps + "/.Zelvo.app.update-Ab3dE9";
    fs::create_directories(left + "/Zelvo.app/bin");
    test::writeFile(left + "/Zelvo.app/bin/zelvo", "half a bundle");
    fs::create_symlink(elsewhere, left + "/Zelvo.app/out");
    // Without write permission its owner, unless root, can't delete what is inside, so the removal
    // succeeds only if it opens the directory up first.
    fs::permissions(left + "/Zelvo.app/bin", fs::perms::owner_read | fs::perms::owner_exec);
    // A second folder, an empty one, shows that the removal doesn't stop after the first.
    fs::create_directories(apps + "/.Zelvo.app.update-0zZ9aA");
    // Each name breaks one rule: three characters instead of six, seven, six with '-' and '_'
    // among them, another bundle's name, no leading dot. The last two names are well formed and
    // are kept for what they are, a file and a link.
    const std::vector<std::string> kept = {
        ".Zelvo.app.update-abc",      ".Zelvo.app.update-Ab3dE9x", ".Zelvo.app.update-ab-c_d",
        ".Other.app.update-Ab3dE9",   "Zelvo.app.update-Ab3dE9",   ".Zelvo.app.update-Fi1e00",
        ".Zelvo.app.update-L1nk00",
    };
    for (const auto& name : kept)
        if (name == ".Zelvo.app.update-Fi1e00")
            test::writeFile(apps + "/" + name, "a file");
        else if (name == ".Zelvo.app.update-L1nk00")
            fs::create_directory_symlink(elsewhere, apps + "/" + name);
        else
            fs::create_directories(apps + "/" + name);
    // It would match by name, but it lies in another folder than the bundle, reachable from there
    // only through links.
    fs::create_directories(elsewhere + "/.Zelvo.app.update-Ab3dE9");
    // Taken before the start, so that anything lost or added through a link shows up as a
    // difference.
    const auto keptElsewhere = test::entriesOf(elsewhere);

    start();
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("Zelvo.app");
    // The whole set is compared, so one entry too many fails the test as much as one too few.
    EXPECT_EQ(test::entriesOf(apps), expected);
    EXPECT_EQ(test::entriesOf(elsewhere), keptElsewhere);
    EXPECT_EQ(test::readFile(elsewhere + "/kept"), "not the install's");
    EXPECT_EQ(test::countMessages(messages(), "Removed the unfinished update " + left), 1u);
    EXPECT_EQ(test::countMessages(messages(), "Removed the unfinished update " + apps + "/.Zelvo.app.update-0zZ9aA"),
              1u);
}

TEST_F(Daemon, StartCueStillSoundingIsRestartedNotOverlapped) {
    fakes.audio.createError = "no microphone";  // each start fails, so each plays its cue
    start();
    fakes.loop.deliverSignal(SIGUSR1);
    fakes.loop.runPending();
    fakes.loop.deliverSignal(SIGUSR1);
    fakes.loop.runPending();
    // The cue is played before the recorder fails. The second start finds it still sounding, stops
    // it and plays it from the beginning.
    EXPECT_EQ(fakes.sound.events, (std::vector<std::string>{"play start.wav", "stop start.wav", "play start.wav"}));
}

TEST_F(Daemon, SigtermStopsTheRecordingLogsRemovesThePidFileAndExitsZero) {
    start();
    bool stopped = false;
    // Put in place by hand after the start, so no start cue has been played and the sound events
    // below must be empty.
    recorder = std::make_unique<FakeRecorder>(&stopped);
    EXPECT_EQ(shutdownStatus(), 0);
    EXPECT_TRUE(stopped);
    // Shutdown has closed the log by now, but messages() reads the file by its path.
    EXPECT_EQ(messages().back(), "Daemon shutting down");
    EXPECT_NE(::access("/tmp/zelvo/helper-pid", F_OK), 0);
    // -1 means that no log file is open.
    EXPECT_EQ(logFile.load(), -1);
    EXPECT_EQ(fakes.sound.events, std::vector<std::string>{}) << "no cue, no transcription";
}

// Each case starts the daemon twice with the same preferences. The first start may register the
// login item and sets the mark whatever comes of it; the second finds the mark and leaves the
// login item alone, even after a registration that failed.
TEST_F(Daemon, RegistersTheLoginItemOnlyOnAStartNotYetMarkedConfigured) {
    struct Case {
        std::string name;
        // An empty value stores nothing at all, which is not the same as storing false. Both lead
        // to a registration.
        std::optional<bool> configured;      // stored before the first start
        std::optional<std::string> failure;  // of the registration
        int registrations;
        std::string logged;  // the first start's login-item line; "" for none
    };
    const std::vector<Case> cases = {
        {"first run", std::nullopt, std::nullopt, 1, "Open at login enabled"},
        {"marked not configured", false, std::nullopt, 1, "Open at login enabled"},
        {"the registration fails", std::nullopt, "denied", 1, "ERROR: could not change open at login: denied"},
        {"configured on an earlier run", true, std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The starts of the case before have set the mark, so it is taken away first.
        fakes.preferences.remove(kLoginItemConfiguredKey);
        if (c.configured) fakes.preferences.setRaw(kLoginItemConfiguredKey, *c.configured);
        fakes.loginItems.failure = c.failure;
        fakes.loginItems.registrations = 0;
        // Neither the preferences nor the count is reset between the two starts: the second one
        // reads the mark that the first one left.
        for (const bool firstStart : {true, false}) {
            SCOPED_TRACE(firstStart ? "first start" : "second start");
            start();
            // The count covers both starts, so for a first run it must be 1 after the first and
            // still 1 after the second.
            EXPECT_EQ(fakes.loginItems.registrations, c.registrations) << "a second start registers nothing more";
            EXPECT_TRUE(fakes.preferences.boolean(kLoginItemConfiguredKey)) << "marked whatever the outcome";
            auto lines = messages();
            std::erase_if(lines, [](const std::string& line) { return line.find("at login") == std::string::npos; });
            // The second start expects no such line even where the first logged one, so the log
            // has to begin anew with each start.
            EXPECT_EQ(lines, firstStart && !c.logged.empty() ? Strings{c.logged} : Strings{});
            closeLog();
        }
    }
}

// Every end but SIGKILL's is shutdown's: the recording stopped, the PID file gone,
// status 0, and the line before the last says what ended the daemon.
TEST_F(Daemon, EveryOtherWayOutGoesThroughTheShutdown) {
    // Each end() brings the daemon up, puts in a recorder that reports to the flag, and ends the
    // daemon in its own way. It is meant to leave by the Exited exception, which the loop below
    // catches.
    const struct {
        std::string name;
        std::function<void(bool* stopped)> end;
        std::string reason;
    } ways[] = {
        {"the event loop returns",
         [this](bool* stopped) {
             // runDaemon() does its own start-up, so the two steps that start() takes beforehand
             // are repeated here.
             started = true;
             fakes.keyboard.tap = nullptr;
             // Runs inside the loop, after start-up.
             fakes.loop.async([this, stopped] {
                 EXPECT_TRUE(fakes.keyboard.waitUntilTapRuns(10));
                 recorder = std::make_unique<FakeRecorder>(stopped);
             });
             runDaemon();
         },
         "Event loop ended"},
        {"a library calls exit()",
         [this](bool* stopped) {
             start();
             recorder = std::make_unique<FakeRecorder>(stopped);
             // A failed ASSERT leaves only this lambda. The status then stays -1, and the check
             // below fails as well.
             ASSERT_TRUE(fakes.application.exitHandler);
             // The library asks for status 1, yet the daemon still exits with 0 and keeps the 1
             // for its log line.
             fakes.application.exitHandler(1);
         },
         "Exit requested (status 1)"},
        {"the tap's display connection breaks",
         [this](bool* stopped) {
             start();
             recorder = std::make_unique<FakeRecorder>(stopped);
             fakes.keyboard.tap.load()->end();
             started = false;  // its thread is done with the fakes once it has queued the end
             // The condition is never true, so the loop runs until the shutdown throws. If it
             // doesn't, the wait gives up and the status stays -1.
             fakes.loop.waitFor([] { return false; }, 10);
         },
         "Event tap lost its display connection"},
    };
    // The ways share one fixture with no TearDown between them, so each start builds on what the
    // shutdown before it left.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        bool stopped = false;
        int status = -1;
        try {
            way.end(&stopped);
        } catch (const fake::FakeApplication::Exited& exited) {
            status = exited.status;
        }
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(stopped) << "the recording is stopped";
        const auto lines = messages();
        // With fewer than two lines the index below would wrap round to a huge number.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], way.reason);
        EXPECT_EQ(lines.back(), "Daemon shutting down");
        EXPECT_NE(::access("/tmp/zelvo/helper-pid", F_OK), 0);
        EXPECT_EQ(logFile, -1);
    }
}

TEST_F(Daemon, RefusesARuntimeDirectoryThatIsALink) {
    test::TempDir elsewhere;
    // SetUp has removed the directory, so the link can take its place.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), "/tmp/zelvo"), 0);
    // Called directly, because start() asserts success. The fixture's own started stays false, so
    // TearDown doesn't wait for a tap that never ran.
    const auto started = startDaemon();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("symbolic link"), std::string::npos) << started.error();
    // The refusal comes before the log is opened, so nothing was written through the link.
    EXPECT_NE(::access((elsewhere.path() + "/helper.log").c_str(), F_OK), 0);
    ::unlink("/tmp/zelvo");
}

}  // namespace
}  // namespace zelvo
