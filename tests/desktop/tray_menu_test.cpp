// The real daemon's tray icon and menu, used as a person would: look at the icon,
// click it, walk the menu with the keyboard. Screenshots are kept in the build tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "core/preferences.h"
#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/wait.h"
#include "support/tray_menu.h"
#include "support/x11_input.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
constexpr std::uint32_t kBadge = 0x1f5c52;      // the icon's fill
constexpr std::uint32_t kRecording = 0xc62828;  // its fill while the microphone is live
constexpr std::uint32_t kWorking = 0xa85a00;    // its fill while the recording is transcribed
constexpr std::uint32_t kHighlight = 0x308cc6;  // the menu's highlighted row
constexpr int kDown = 116, kUp = 111, kRight = 114, kReturn = 36;
const XInput::Rect kTray{1080, 0, 200, 32};  // where the tray host sits

// How many rows below "Auto" the language's row is (the separator takes no key step).
int rowsBelowAuto(const std::string& name) {
    const auto& table = languageTable();
    const auto row = std::find_if(table.begin(), table.end(), [&](const Language& l) { return l.name == name; });
    EXPECT_NE(row, table.end()) << name;
    return static_cast<int>(row - table.begin());
}

class TrayMenu : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        fs::create_directories(ZELVO_SCREENSHOT_DIR);
    }
    std::string shot(const std::string& name) { return std::string(ZELVO_SCREENSHOT_DIR) + "/" + name + ".png"; }

    // The docked icon, once it is drawn.
    XInput::Rect icon(XInput& input) {
        XInput::Rect found;
        waitUntil([&] { return (found = input.findColour(kTray, kBadge)).width >= 16; }, kTimeout);
        return found;
    }
    bool openMenu(XInput& input) { return openTrayMenu(input, kTimeout); }

    HeadlessDesktop desktop;
    HttpServer web{notFound};
    std::string bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
};

TEST_F(TrayMenu, ShowsTheLanguageCodeAndSwitchesLanguageFromTheRealMenu) {
    auto daemon = launchDaemon(bundle, desktop.environment());
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
    XInput input(desktop.display());
    const auto at = icon(input);
    ASSERT_GE(at.width, 16) << "no icon in the tray";
    EXPECT_LE(at.width, 32);
    desktop.screenshot(shot("tray-icon-auto"));

    ASSERT_TRUE(openMenu(input));
    input.tap(kDown);   // "Language: Auto"
    input.tap(kRight);  // its submenu, at "Auto"
    // The submenu opens to the left of the menu, where the screen was empty.
    ASSERT_TRUE(waitUntil([&] { return input.findColour({700, 20, 330, 40}, 0xffffff, 30).width > 50; }, kTimeout));
    desktop.screenshot(shot("tray-menu-languages"));
    // Step by step down to Deutsch, as a person does, each step once the highlight has moved.
    const XInput::Rect submenu{0, 20, 1030, 600};
    for (int step = 0; step < rowsBelowAuto("Deutsch"); ++step) {
        const int before = input.findColour(submenu, kHighlight, 20).y;
        input.tap(kDown);
        ASSERT_TRUE(waitUntil([&] { return input.findColour(submenu, kHighlight, 20).y > before; }, kTimeout));
    }
    desktop.screenshot(shot("tray-menu-deutsch"));
    input.tap(kReturn);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Language set to: de", kTimeout)) << readFile(kLogPath);
    EXPECT_NE(readFile(desktop.home() + "/.config/zelvo/preferences.json").find("\"zelvo-language\": \"de\""),
              std::string::npos);
    desktop.screenshot(shot("tray-icon-de"));

    ASSERT_TRUE(openMenu(input));
    desktop.screenshot(shot("tray-menu"));
    input.tap(kUp);  // from the top, Up wraps to the last row: Quit
    input.tap(kReturn);
    const auto status = daemon->waitExit(kTimeout);
    ASSERT_TRUE(status) << readFile(kLogPath);
    EXPECT_TRUE(status->exitedWith(0)) << status->describe();
    const auto messages = logMessages(kLogPath);
    EXPECT_EQ(countMessages(messages, "Quit from menu"), 1u);
    EXPECT_EQ(messages.back(), "Daemon shutting down");
    EXPECT_EQ(daemon->standardError(), "");
}

TEST_F(TrayMenu, FirstRunRegistersTheLoginItemOnceAndTheIconHidesTheCodeWhenAsked) {
    seedPreferences(desktop.home(), {{"zelvo-show-lang", false}});
    const std::string entry = desktop.home() + "/.config/autostart/zelvo.desktop";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        auto daemon = launchDaemon(bundle, desktop.environment());
        ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath);
        if (run == 0) {
            ASSERT_TRUE(waitForLogLine(kLogPath, "Open at login enabled", kTimeout)) << readFile(kLogPath);
            EXPECT_NE(readFile(entry).find("Exec=\"" + bundle + "/bin/zelvo\""), std::string::npos) << readFile(entry);
            XInput input(desktop.display());
            ASSERT_GE(icon(input).width, 16);
            desktop.screenshot(shot("tray-icon-no-code"));
            fs::remove(entry);  // the second start must not bring it back
        }
        daemon->signal(SIGTERM);
        ASSERT_TRUE(daemon->waitExit(kTimeout));
    }
    EXPECT_EQ(countMessages(logMessages(kLogPath), "Open at login"), 0u) << "the second run leaves it alone";
    EXPECT_FALSE(fs::exists(entry));
}

// The icon shows the dictation: red from the first captured audio until the stop, amber
// with dots while the stand-in holds its answer, at rest again once the words are pasted
// and after a request that fails. Work that comes in while the answer is out waits for it.
TEST_F(TrayMenu, TheIconShowsTheRecordingAndTheTranscriptionAndIsBackAtRestAfterAFailure) {
    installActiveModel(desktop.home(), ZELVO_TEST_MODEL);  // the stand-in does not read it
    const std::string control = desktop.scratch("stand-in");
    auto daemon = launchWithStandIn(bundle, ZELVO_STAND_IN_SERVER, control, desktop.environment(), "Held words.\n");
    ASSERT_TRUE(daemon);
    XInput input(desktop.display());
    const auto shows = [&](std::uint32_t fill) { return input.findColour(kTray, fill).width >= 16; };
    const auto showsOnly = [&](std::uint32_t fill) {
        return waitUntil([&] {
            return shows(fill) && !(fill != kBadge && shows(kBadge)) && !(fill != kRecording && shows(kRecording)) &&
                   !(fill != kWorking && shows(kWorking));
        }, kTimeout);
    };
    ASSERT_TRUE(showsOnly(kBadge)) << "no icon at rest in the tray";
    desktop.screenshot(shot("tray-icon-rest"));
    const std::string speech = desktop.makeSpeech("The icon turns red.");

    std::size_t before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR1);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(showsOnly(kRecording)) << "the icon is not red while recording";
    desktop.screenshot(shot("tray-icon-recording"));
    desktop.playIntoMicrophone(speech);

    writeFile(control + "/hold", "");
    daemon->signal(SIGUSR2);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(control + "/request-1.bin"); }, kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(showsOnly(kWorking)) << "the icon does not show the transcription";
    desktop.screenshot(shot("tray-icon-transcribing"));
    // A start while the answer is out waits for it, as does anything else.
    daemon->signal(SIGUSR1);
    ASSERT_TRUE(waitUntil([&] { return input.findColour(kTray, kWorking).width >= 16; }, kTimeout));
    EXPECT_EQ(countMessages(logMessages(kLogPath), "Received SIGUSR1"), 1u) << readFile(kLogPath);
    fs::remove(control + "/hold");
    ASSERT_TRUE(waitForLogMessages(kLogPath, before,
                                   {"Received SIGUSR2 \u2192 stop + transcribe", "Recording stopped, file: /tmp/zelvo/recording.wav",
                                    "Whisper response: 'Held words.'", "Copied to clipboard", "Pasted via XTest",
                                    "Received SIGUSR1 \u2192 start recording", "Recording started"},
                                   kTimeout))
        << readFile(kLogPath);
    EXPECT_TRUE(showsOnly(kRecording)) << "the held start did not record";

    // The second recording's answer is an error page: no transcript, and the icon at rest.
    desktop.playIntoMicrophone(speech);
    writeFile(control + "/status.txt", "500\n");
    writeFile(control + "/answer.txt", "{\"error\": \"failed to read audio\"}");
    before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR2);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Request error: HTTP 500", "Blank audio, skipping paste"}, kTimeout))
        << readFile(kLogPath);
    EXPECT_TRUE(showsOnly(kBadge)) << "the icon is not back at rest after the failure";
    desktop.screenshot(shot("tray-icon-after-failure"));

    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    EXPECT_EQ(daemon->standardError(), "");
}

}  // namespace
}  // namespace zelvo::test
