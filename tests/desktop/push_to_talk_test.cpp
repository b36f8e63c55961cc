// Push-to-talk in the real daemon, with keys injected by XTest (by keycode) while a
// real X application, xev, has the focus and reports every key it receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/process.h"
#include "support/screen_text.h"
#include "support/wait.h"
#include "support/x11_cover.h"
#include "support/x11_input.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
constexpr int kRightAlt = 108, kLeftAlt = 64, kLeftShift = 50, kC = 54, kF5 = 71, kInsert = 118;

class PushToTalk : public ::testing::Test {
protected:
    void start(nlohmann::json preferences = nlohmann::json::object()) {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        seedPreferences(desktop.home(), preferences);
        xev = std::make_unique<Process>(std::vector<std::string>{"stdbuf", "-oL", "xev", "-event", "keyboard"},
                                        SpawnOptions{.environment = desktop.environment()});
        ASSERT_TRUE(run({"xdotool", "search", "--sync", "--name", "Event Tester", "windowactivate", "--sync"},
                        desktop.environment(), kTimeout)
                        .ok());
        daemon = launchDaemon(makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url())),
                              desktop.environment());
        ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
        ASSERT_TRUE(waitForLogLine(kLogPath, "Event tap active, push-to-talk key code: ", kTimeout)) << readFile(kLogPath);
        // With no model the daemon opens its Settings window, which takes the focus: once
        // it has, xev gets it back.
        ASSERT_TRUE(waitUntil([&] {
            const auto settings = shownWindow(desktop.environment(), "Settings");
            return settings && activeWindow(desktop.environment()) == settings->id;
        }, kTimeout));
        ASSERT_TRUE(run({"xdotool", "search", "--name", "Event Tester", "windowactivate", "--sync"},
                        desktop.environment(), kTimeout)
                        .ok());
        input = std::make_unique<XInput>(desktop.display());
    }

    // Keys as +keycode (press) and -keycode (release), then a marker key so that
    // everything before it has surely been handled by the daemon and by xev.
    void type(const std::vector<int>& keys) {
        input->type(keys);
        input->tap(kInsert);
        ++markers;
        ASSERT_TRUE(waitUntil([&] { return presses(kInsert) == markers; }, kTimeout)) << xev->standardOutput();
    }

    // How many presses of the keycode reached xev.
    int presses(int keycode) {
        static const std::regex press(R"(KeyPress event[^\n]*\n[^\n]*\n\s*state 0x[0-9a-f]+, keycode (\d+) )");
        const std::string out = xev->standardOutput();
        int count = 0;
        for (std::sregex_iterator it(out.begin(), out.end(), press), end; it != end; ++it)
            count += std::stoi((*it)[1]) == keycode;
        return count;
    }

    // What the main thread did with the keys so far, read from the log.
    std::vector<std::string> actions() {
        std::vector<std::string> seen;
        for (const auto& line : logMessages(kLogPath)) {
            if (line == "Recording started") seen.push_back("start");
            if (line.rfind("Stopping - duration", 0) == 0) seen.push_back("stop");
            if (line.rfind("Recording cancelled", 0) == 0) seen.push_back("cancel");
        }
        return seen;
    }
    bool actionsAre(const std::vector<std::string>& expected) {
        return waitUntil([&] { return actions() == expected; }, 5);
    }

    HeadlessDesktop desktop;
    HttpServer web{notFound};
    std::unique_ptr<Process> xev, daemon;
    std::unique_ptr<XInput> input;
    int markers = 0;
};

TEST_F(PushToTalk, RightAltRecordsWhileHeldAndCancelsInACombination) {
    start();
    type({+kRightAlt, -kRightAlt});
    EXPECT_TRUE(actionsAre({"start", "stop"})) << readFile(kLogPath);
    EXPECT_EQ(presses(kRightAlt), 1) << "a modifier hotkey keeps its meaning for the application";

    type({+kRightAlt, +kC, -kC, +kC, -kC, -kRightAlt});
    EXPECT_TRUE(actionsAre({"start", "stop", "start", "cancel"})) << readFile(kLogPath);
    EXPECT_EQ(presses(kC), 2);

    type({+kRightAlt, +kLeftAlt, -kLeftAlt, -kRightAlt});
    EXPECT_TRUE(actionsAre({"start", "stop", "start", "cancel", "start", "cancel"})) << readFile(kLogPath);
    EXPECT_EQ(presses(kRightAlt), 3);
}

TEST_F(PushToTalk, AnOrdinaryKeyHotkeyIsSwallowedOnlyWithItsExactModifiers) {
    start({{"zelvo-hotkey", 96}});
    type({+kLeftShift, +kF5, -kF5, -kLeftShift});
    EXPECT_EQ(presses(kF5), 1) << "Shift-F5 reaches the application";
    EXPECT_TRUE(actionsAre({})) << readFile(kLogPath);

    // Held with repeats, then released with Shift held.
    type({+kF5, +kF5, +kF5, +kLeftShift, -kF5, -kLeftShift});
    EXPECT_TRUE(actionsAre({"start", "stop"})) << readFile(kLogPath);
    EXPECT_EQ(presses(kF5), 1) << "no press of the hotkey itself reached the application";
    // X gives the grabbing client the whole keyboard while a grabbed key is held, so
    // the Shift pressed during the hold went to the daemon too: a limit of X11.
    EXPECT_EQ(presses(kLeftShift), 1);
    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    EXPECT_EQ(daemon->standardError(), "");
}

struct Hotkey {
    const char* name;
    int code;     // the preference's
    int keycode;  // the X key's
};

class PushToTalkUnderCover : public PushToTalk, public ::testing::WithParamInterface<Hotkey> {};

// Only a screen locker, over the whole screen and holding the keyboard, keeps the hotkey
// from recording: the paste would go to it. A popup menu holds the keyboard too, an
// overlay covers the screen too.
TEST_P(PushToTalkUnderCover, RecordsUnderAPopupOrAnOverlayButNotWhileTheScreenIsLocked) {
    start({{"zelvo-hotkey", GetParam().code}});
    const int key = GetParam().keycode;
    {
        XCover popup(desktop.display());
        popup.map(100, 100, 200, 300);
        ASSERT_TRUE(popup.grabKeyboardAndPointer());
        // No marker can reach xev while the popup holds the keyboard.
        input->tap(key);
        EXPECT_TRUE(actionsAre({"start", "stop"})) << readFile(kLogPath);
    }
    {
        XCover overlay(desktop.display());
        overlay.map(0, 0, overlay.screenWidth(), overlay.screenHeight());
        type({+key, -key});
        EXPECT_TRUE(actionsAre({"start", "stop", "start", "stop"})) << readFile(kLogPath);
    }
    {
        Process locker({"i3lock", "-n"}, SpawnOptions{.environment = desktop.environment()});
        ASSERT_TRUE(waitUntil([&] { return input->keyboardGrabbedByOther() || !locker.running(); }, kTimeout) &&
                    locker.running())
            << locker.standardError();
        input->keyDown(key);
        EXPECT_TRUE(waitForLogLine(kLogPath, "Screen locked, ignoring hotkey", kTimeout)) << readFile(kLogPath);
        // The user's own signals still record; a recording begun by the press would
        // refuse the start.
        daemon->signal(SIGUSR1);
        EXPECT_TRUE(actionsAre({"start", "stop", "start", "stop", "start"})) << readFile(kLogPath);
        daemon->signal(SIGUSR2);
        EXPECT_TRUE(actionsAre({"start", "stop", "start", "stop", "start", "stop"})) << readFile(kLogPath);
        input->keyUp(key);
        locker.signal(SIGTERM);
        ASSERT_TRUE(locker.waitExit(kTimeout));
    }
    ASSERT_TRUE(waitUntil([&] { return !input->keyboardGrabbedByOther(); }, kTimeout));
    type({+key, -key});
    EXPECT_TRUE(actionsAre({"start", "stop", "start", "stop", "start", "stop", "start", "stop"})) << readFile(kLogPath);
    const auto messages = logMessages(kLogPath);
    EXPECT_EQ(countMessages(messages, "Screen locked, ignoring hotkey"), 1u);
    EXPECT_EQ(countMessages(messages, "Already recording"), 0u) << "the press under the locker began nothing";
    EXPECT_EQ(countMessages(messages, "No active recorder"), 0u) << "its release ended nothing";
}

INSTANTIATE_TEST_SUITE_P(Hotkeys, PushToTalkUnderCover,
                         ::testing::Values(Hotkey{"RightAlt", 61, kRightAlt}, Hotkey{"F5", 96, kF5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::test
