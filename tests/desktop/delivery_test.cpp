// Dictation by signals into real applications nobody here wrote: a GTK text field
// (zenity) and a terminal (stterm). The stand-in server answers a sentence of the
// test's choosing; the applications report the text they received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/process.h"
#include "support/wait.h"
#include "support/x11_input.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
// X keycodes, as XInput sends them. They are not the numbers stored in the preferences: F5 is 71
// here and 96 under zelvo-hotkey.
constexpr int kReturn = 36, kF5 = 71;
// Has umlauts, curly quotes and a dash on purpose. They take more than one byte in UTF-8, so a
// paste that mangles the encoding shows, and size() gives bytes rather than characters.
const std::string kSentence = "Grüße aus Zelvo: 3 Äpfel, “quoted” — done.";

// Shared set-up for dictating into another program's window. A test opens and focuses its target,
// starts the daemon, dictates, and then reads back what the target received.
class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        installActiveModel(desktop.home(), ZELVO_TEST_MODEL);  // the stand-in does not read it
        fs::create_directories(control);
        writeFile(control + "/answer.txt", kSentence + "\n");
        bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
        fs::copy_file(ZELVO_STAND_IN_SERVER, bundle + "/bin/whisper-server", fs::copy_options::overwrite_existing);
    }

    std::unique_ptr<Process> startDaemon() {
        auto env = desktop.environment();
        env["ZELVO_STAND_IN_DIR"] = control;
        auto daemon = launchDaemon(bundle, env);
        EXPECT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
        EXPECT_TRUE(waitUntil([&] { return fs::exists(control + "/pid"); }, kTimeout));
        EXPECT_TRUE(waitUntil([] { return readFile("/tmp/zelvo/server.log").find("listening") != std::string::npos; },
                              kTimeout));
        return daemon;
    }

    // Brings the application's window to the front with the input focus.
    void focus(const std::string& windowName) {
        // Both --sync flags make xdotool wait, first for a window of that name and then for it to
        // become active. A paste sent before that could go to another window.
        const auto result = run({"xdotool", "search", "--sync", "--name", windowName, "windowactivate", "--sync"},
                                desktop.environment(), kTimeout);
        ASSERT_TRUE(result.ok()) << result.err;
    }

    // One dictation by signals; returns once the daemon has finished it.
    void dictate(Process& daemon, const std::function<void()>& beforeTheStop = [] {}) {
        // The position in the log from which both waits below look, so lines of an earlier
        // dictation cannot satisfy them.
        const std::size_t before = logMessages(kLogPath).size();
        daemon.signal(SIGUSR1);
        // The speech may be played only once recording has begun, or its beginning would be lost.
        ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
        desktop.playIntoMicrophone(speech);
        // Runs while the recording is still open, so a test can act between the speech and the
        // stop, as the one that holds F5 does.
        beforeTheStop();
        daemon.signal(SIGUSR2);
        ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                       {"Whisper response: '" + kSentence + "'", "Copied to clipboard",
                                        "Pasted via XTest"},
                                       kTimeout))
            << readFile(kLogPath);
        waitUntilThePasteIsOver();
    }

    // The daemon offers the transcript for a moment after its paste keystroke. Once it no
    // longer does, the application has fetched the text, and a key typed now comes after it.
    void waitUntilThePasteIsOver() {
        // An empty clipboard counts as over too, since its output also differs from the sentence.
        // That covers the case in which there was nothing to restore.
        ASSERT_TRUE(waitUntil(
            [&] { return run({"xclip", "-selection", "clipboard", "-o"}, desktop.environment(), 5).out != kSentence; },
            kTimeout));
    }

    HeadlessDesktop desktop;
    HttpServer web{notFound};
    std::string control = desktop.scratch("stand-in");
    std::string bundle;
    std::string speech = desktop.makeSpeech("Hello, this is a dictation test.");
};

TEST_F(Delivery, TheFocusedTextFieldReceivesExactlyTheTranscriptAndTheClipboardComesBack) {
    auto env = desktop.environment();
    // Someone else's clipboard, as the user left it.
    Process owner({"sh", "-c", "printf 'what the user had' | xclip -selection clipboard -quiet -i"}, {.environment = env});
    // The daemon must find this text when it pastes, so the clipboard has to be owned before the
    // dictation begins. Otherwise there would be nothing to restore.
    ASSERT_TRUE(waitUntil([&] { return run({"xclip", "-selection", "clipboard", "-o"}, env, 5).out == "what the user had"; },
                          kTimeout));

    Process field({"zenity", "--entry", "--title=Dictation target", "--text=Type here"}, {.environment = env});
    focus("Dictation target");
    auto daemon = startDaemon();
    dictate(*daemon);
    // Waited for before the clipboard is read below; dictate only ensures that the transcript is
    // no longer offered.
    ASSERT_TRUE(waitForLogLine(kLogPath, "Clipboard restored", kTimeout)) << readFile(kLogPath);

    XInput input(desktop.display());
    input.tap(kReturn);
    // Return confirms the dialog, and zenity prints the field's content followed by a line feed as
    // it closes. Its output can be compared only after the exit.
    ASSERT_TRUE(field.waitExit(kTimeout)) << "zenity did not close";
    EXPECT_EQ(field.standardOutput(), kSentence + "\n");
    EXPECT_EQ(run({"xclip", "-selection", "clipboard", "-o"}, env, 5).out, "what the user had");
    const auto messages = logMessages(kLogPath);
    EXPECT_EQ(countMessages(messages, "Clipboard restored"), 1u);
    EXPECT_EQ(readFile(control + "/request-1.bin").find("name=\"language\""), std::string::npos);
    daemon->signal(SIGTERM);
    EXPECT_TRUE(daemon->waitExit(kTimeout));
    EXPECT_EQ(daemon->standardError(), "");
}

TEST_F(Delivery, HoldingRightAltWhileSpeakingTypesTheTranscript) {
    Process field({"zenity", "--entry", "--title=Dictation target", "--text=Type here"},
                  {.environment = desktop.environment()});
    focus("Dictation target");
    auto daemon = startDaemon();
    // Needed before the key goes down: a press sent while the daemon does not yet watch the
    // keyboard would go unseen, and no recording would start.
    ASSERT_TRUE(waitForLogLine(kLogPath, "Event tap active", kTimeout)) << readFile(kLogPath);
    XInput input(desktop.display());
    input.keyDown(108);  // Right Alt, by keycode
    ASSERT_TRUE(waitForLogLine(kLogPath, "Recording started", kTimeout)) << readFile(kLogPath);
    desktop.playIntoMicrophone(speech);
    // Letting go of the key takes the place of SIGUSR2: it ends the recording and leads to the
    // paste.
    input.keyUp(108);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Pasted via XTest", kTimeout)) << readFile(kLogPath);
    waitUntilThePasteIsOver();
    input.tap(kReturn);
    ASSERT_TRUE(field.waitExit(kTimeout)) << "zenity did not close";
    EXPECT_EQ(field.standardOutput(), kSentence + "\n");
}

TEST_F(Delivery, ATerminalReceivesTheTranscriptThroughItsOwnPasteShortcut) {
    // The shell writes to a .part file and renames it at the end, so the final name appears only
    // when head has read its full count of bytes. On failure the partial text is still there to
    // show.
    const std::string received = desktop.scratch("typed.txt");
    // The terminal asks for the clipboard only after the shortcut, so a Return typed at
    // once would end the line before the text arrived: read exactly the sentence's
    // bytes, raw, and need no Return at all.
    const std::string bytes = std::to_string(kSentence.size());
    Process terminal({"stterm", "-t", "Dictation terminal", "-e", "sh", "-c",
                      "stty raw -echo; head -c " + bytes + " > '" + received + ".part' && mv '" + received + ".part' '" +
                          received + "'"},
                     {.environment = desktop.environment()});
    focus("Dictation terminal");
    auto daemon = startDaemon();
    dictate(*daemon);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(received); }, kTimeout))
        << "the terminal received: '" << readFile(received + ".part") << "'\n"
        << readFile(kLogPath);
    EXPECT_EQ(readFile(received), kSentence);
    // Nobody owned the clipboard before this dictation, so there was nothing to put back, and the
    // line must not appear.
    EXPECT_EQ(countMessages(logMessages(kLogPath), "Clipboard restored"), 0u) << "the clipboard was empty";
}

TEST_F(Delivery, TheTranscriptReachesTheTextFieldWhileAnOrdinaryKeyHotkeyIsHeld) {
    seedPreferences(desktop.home(), {{"zelvo-hotkey", 96}});  // F5
    Process field({"zenity", "--entry", "--title=Dictation target", "--text=Type here"},
                  {.environment = desktop.environment()});
    focus("Dictation target");
    auto daemon = startDaemon();
    ASSERT_TRUE(waitForLogLine(kLogPath, "Event tap active", kTimeout)) << readFile(kLogPath);
    XInput input(desktop.display());
    const std::size_t before = logMessages(kLogPath).size();
    // While F5 is held, X gives the daemon's grab of it the whole keyboard.
    dictate(*daemon, [&] {
        input.keyDown(kF5);
        // This line proves that the daemon has received the F5 press, so the key is really held
        // when SIGUSR2 arrives and the paste follows.
        ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Already recording, ignoring start"}, kTimeout))
            << readFile(kLogPath);
    });
    // Released only after dictate has returned, so the whole paste took place with the key down.
    // The release then asks for a stop and finds no recorder.
    input.keyUp(kF5);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Pasted via XTest", "No active recorder"}, kTimeout))
        << "the hotkey's release comes after the paste\n" << readFile(kLogPath);
    input.tap(kReturn);
    ASSERT_TRUE(field.waitExit(kTimeout)) << "zenity did not close";
    EXPECT_EQ(field.standardOutput(), kSentence + "\n");
}

// The paste's own Control and Shift are no press of a hotkey; the user's are.
struct PasteKeyRow {
    const char* name;
    // The number stored in the preferences, while keycode below is the X code sent for the same
    // key: 59 and 37 both mean Left Control.
    std::int64_t hotkey;
    int keycode;
    bool terminal;
};

// Runs one test with a hotkey that is also part of the paste shortcut for the target: Control for
// the text field, Shift for the terminal.
class PasteKeysAsHotkey : public Delivery, public ::testing::WithParamInterface<PasteKeyRow> {
protected:
    // What the recorder was told, from `from` on, in order.
    std::vector<std::string> recordingSteps(std::size_t from) {
        // Reduces the log to the steps of recordings, so that lines of other kinds between them do
        // not matter. rfind with position 0 tests for a prefix: "Stopping - duration: ..." becomes
        // "Stopping", while "Recording stopped, file: ..." matches none.
        std::vector<std::string> steps;
        const auto messages = logMessages(kLogPath);
        for (std::size_t i = from; i < messages.size(); ++i)
            for (const char* step : {"Recording started", "Recording cancelled", "Already recording", "Stopping"})
                if (messages[i].rfind(step, 0) == 0) steps.push_back(step);
        return steps;
    }
};

TEST_P(PasteKeysAsHotkey, StartNoRecordingWhileTheUsersOwnPressStillRecords) {
    const auto& row = GetParam();
    seedPreferences(desktop.home(), {{"zelvo-hotkey", row.hotkey}});
    const std::string received = desktop.scratch("typed.txt");
    std::unique_ptr<Process> target;
    if (row.terminal) {
        // Here the shell reads up to a line feed, so the Return at the end of the test completes
        // the input, as it does for zenity.
        target = std::make_unique<Process>(
            std::vector<std::string>{"stterm", "-t", "Dictation target", "-e", "sh", "-c",
                                     "IFS= read -r line; printf '%s' \"$line\" > '" + received + "'"},
            SpawnOptions{.environment = desktop.environment()});
    } else {
        target = std::make_unique<Process>(
            std::vector<std::string>{"zenity", "--entry", "--title=Dictation target", "--text=Type here"},
            SpawnOptions{.environment = desktop.environment()});
    }
    focus("Dictation target");
    auto daemon = startDaemon();
    ASSERT_TRUE(waitForLogLine(kLogPath, "Event tap active", kTimeout)) << readFile(kLogPath);
    const std::size_t before = logMessages(kLogPath).size();
    dictate(*daemon);

    XInput input(desktop.display());
    // A press and a release by the user, which must make one more recording. The count of 2 covers
    // the whole log: the stop within dictate and the one from this tap.
    input.tap(row.keycode);
    ASSERT_TRUE(waitUntil([&] { return countMessages(logMessages(kLogPath), "Stopping") == 2; }, kTimeout))
        << readFile(kLogPath);
    // An exact list, so a recording set off by the paste's own modifier would show up as an extra
    // step even if it was cancelled at once.
    EXPECT_EQ(recordingSteps(before),
              (std::vector<std::string>{"Recording started", "Stopping", "Recording started", "Stopping"}))
        << readFile(kLogPath);

    input.tap(kReturn);
    if (row.terminal) {
        // The redirection creates the file before printf fills it, so its existence alone would
        // allow an empty read.
        ASSERT_TRUE(waitUntil([&] { return fs::exists(received) && !readFile(received).empty(); }, kTimeout));
        EXPECT_EQ(readFile(received), kSentence);
    } else {
        ASSERT_TRUE(target->waitExit(kTimeout)) << "zenity did not close";
        EXPECT_EQ(target->standardOutput(), kSentence + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Delivery, PasteKeysAsHotkey,
                         ::testing::Values(PasteKeyRow{"LeftControlIntoATextField", 59, 37, false},
                                           PasteKeyRow{"LeftShiftIntoATerminal", 56, 50, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::test
