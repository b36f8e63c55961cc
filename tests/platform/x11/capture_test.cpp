// Recording a new hotkey on a real X server: the daemon's own tap thread with the
// real X11 tap, keys typed by XTest, the captured pairs handed to the handler.
#include <gtest/gtest.h>

#include <mutex>

#include "hotkey/push_to_talk.h"
#include "hotkey/tap_thread.h"
#include "platform/fake/fake_platform.h"
#include "platform/x11/x11_injected_keys.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "platform/x11/x_client.h"
#include "support/desktop.h"
#include "support/wait.h"
#include "support/x11_input.h"

namespace zelvo::test {
namespace {

// Generous: the sanitizer builds run these many times slower on a busy machine.
constexpr double kReady = 30;
constexpr int kLeftShift = 50, kA = 38, kEscape = 9, kSuperL = 133, kCapsLock = 66;

CapturedHotkey pair(std::int64_t code, std::uint64_t modifiers) { return std::make_pair(code, modifiers); }

class HotkeyCapture : public ::testing::Test {
protected:
    void SetUp() override {
        auto services = platform::services();
        services.keyboard = &keyboard;
        platform::install(services);
        setCaptureHandler([this](CapturedHotkey hotkey) {
            std::lock_guard lock(mutex);
            captured.push_back(hotkey);
        });
        startEventTapThread();
        ASSERT_TRUE(waitUntil([] { return eventTap.load() != nullptr; }, kReady));
        // The whole keyboard is the capture's while it runs: nothing reaches the window.
        // A probe that gets the keyboard lets go at once: held, it would be what the tap's
        // grab keeps running into until the tap gives up.
        ASSERT_TRUE(waitUntil([&] {
            if (!client.grabKeyboard()) return true;
            client.ungrabKeyboard();
            return false;
        }, kReady));
    }

    void TearDown() override { setCaptureHandler(nullptr); }

    // The tap thread runs as long as the process, and so must what it uses.
    linux_platform::X11InjectedKeys& injected = *new linux_platform::X11InjectedKeys;
    HeadlessDesktop desktop{{.windowManager = false, .trayHost = false, .soundServer = false}};
    fake::FakePlatform fakes;  // every service fake but the keyboard
    linux_platform::X11Keyboard keyboard{desktop.display(), &injected};
    XClient client{desktop.display()};
    XInput input{desktop.display()};
    std::mutex mutex;
    std::vector<CapturedHotkey> captured;
};

TEST_F(HotkeyCapture, DeliversKeysAndLoneModifiersFromTheRealKeyboard) {
    struct Case {
        std::string name;
        std::vector<int> keys;
        std::vector<CapturedHotkey> expected;
    };
    const std::vector<Case> cases = {
        {"Left Shift alone", {+kLeftShift, -kLeftShift}, {pair(56, 0)}},
        {"Shift then A", {+kLeftShift, +kA, -kA, -kLeftShift}, {pair(0, 0x20000)}},
        {"Escape alone", {+kEscape, -kEscape}, {std::nullopt}},
        {"Super and Escape", {+kSuperL, +kEscape, -kEscape, -kSuperL}, {pair(53, 0x100000)}},
        {"Caps Lock", {+kCapsLock, -kCapsLock, +kCapsLock, -kCapsLock}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            captured.clear();
        }
        // A lone Left Shift afterwards marks the end: what came before has been handled.
        auto keys = c.keys;
        keys.insert(keys.end(), {+kLeftShift, -kLeftShift});
        input.type(keys);
        auto expected = c.expected;
        expected.push_back(pair(56, 0));
        EXPECT_TRUE(waitUntil([&] {
            std::lock_guard lock(mutex);
            return captured.size() >= expected.size();
        }, kReady));
        std::lock_guard lock(mutex);
        EXPECT_EQ(captured, expected);
    }
    EXPECT_TRUE(client.takePresses().window.empty()) << "keys of a capture reach no application";
    EXPECT_TRUE(fakes.audio.recordings.empty()) << "a capture records nothing";

    setCaptureHandler(nullptr);
    ASSERT_TRUE(waitUntil([&] {
        if (!client.grabKeyboard()) return false;
        client.ungrabKeyboard();
        return true;
    }, kReady)) << "the keyboard is free again after the capture";
}

TEST_F(HotkeyCapture, LetsThePasteReachTheFocusedWindowAndCapturesNothingOfIt) {
    linux_platform::X11PasteKeystroke paste(desktop.display(), &injected);
    client.takePresses();
    paste.post();
    EXPECT_EQ(client.takePresses().window, (std::vector<int>{37, 55})) << "Control+V reached the window";

    // A lone Left Shift marks the end: what came before it has been handled.
    input.type({+kLeftShift, -kLeftShift});
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return !captured.empty();
    }, kReady));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(captured, std::vector<CapturedHotkey>{pair(56, 0)});
    }
    EXPECT_TRUE(client.takePresses().window.empty()) << "the capture holds the keyboard again";
}

}  // namespace
}  // namespace zelvo::test
