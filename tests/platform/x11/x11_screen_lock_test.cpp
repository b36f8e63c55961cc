#include "platform/x11/x11_screen_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "support/desktop.h"
#include "support/process.h"
#include "support/wait.h"
#include "support/x11_cover.h"
#include "support/x11_input.h"

namespace zelvo::linux_platform {
namespace {

constexpr int kF5 = 71;

class X11ScreenLockTest : public ::testing::Test {
protected:
    test::HeadlessDesktop desktop{{.trayHost = false, .soundServer = false}};
    X11ScreenLock screenLock{desktop.display()};
};

TEST_F(X11ScreenLockTest, CountsWindowsOverTheWholeScreenWhileAnotherClientHoldsKeyboardAndPointer) {
    struct Area {
        int x, y, width, height;  // 0 wide or high: to the screen's edge
        bool inputOnly = false;
    };
    struct Case {
        std::string name;
        std::vector<Area> windows;
        bool grabs;    // keyboard and pointer, as a popup menu or a locker takes them
        bool keyHeld;  // a key grabbed by yet another client is down: that client holds the keyboard
        bool locked;
    };
    const int halfWidth = 640;
    const std::vector<Case> cases = {
        {"nothing", {}, false, false, false},
        {"grabs with no window", {}, true, false, false},
        {"a popup menu", {{100, 100, 200, 300}}, true, false, false},
        {"a bar across the top", {{0, 0, 0, 30}}, true, false, false},
        {"half the screen", {{0, 0, halfWidth, 0}}, true, false, false},
        {"a compositor's overlay, no grab", {{0, 0, 0, 0}}, false, false, false},
        {"an input-only guard window", {{0, 0, 0, 0, true}}, true, false, false},
        {"the tap's key grab under an overlay", {{0, 0, 0, 0}}, false, true, false},
        {"a locker", {{0, 0, 0, 0}}, true, false, true},
        {"a locker beyond the edges", {{-5, -5, 1300, 820}}, true, false, true},
        {"a locker with a window per monitor", {{0, 0, halfWidth, 0}, {halfWidth, 0, 0, 0}}, true, false, true},
    };
    test::XInput keys(desktop.display());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::XCover> keyGrabber;
        if (c.keyHeld) {
            keyGrabber.emplace(desktop.display());
            keyGrabber->grabKey(kF5);
            keys.keyDown(kF5);
            ASSERT_TRUE(keys.keyboardGrabbedByOther()) << "the key grab holds the keyboard";
        }
        {
            test::XCover cover(desktop.display());
            for (const auto& w : c.windows)
                cover.map(w.x, w.y, w.width ? w.width : cover.screenWidth() - w.x,
                          w.height ? w.height : cover.screenHeight() - w.y, w.inputOnly);
            if (c.grabs) {
                ASSERT_TRUE(cover.grabKeyboardAndPointer());
            }
            EXPECT_EQ(screenLock.locked(), c.locked);
        }
        if (c.keyHeld) keys.keyUp(kF5);
    }
    EXPECT_FALSE(screenLock.locked()) << "all gone";
}

TEST_F(X11ScreenLockTest, FollowsARealLocker) {
    test::SpawnOptions options;
    options.environment = desktop.environment();
    test::Process locker({"i3lock", "-n"}, options);
    EXPECT_TRUE(test::waitUntil([&] { return screenLock.locked() || !locker.running(); }, 20) && locker.running())
        << locker.standardError();
    locker.signal(SIGTERM);
    ASSERT_TRUE(locker.waitExit(20));
    EXPECT_TRUE(test::waitUntil([&] { return !screenLock.locked(); }, 20));
}

}  // namespace
}  // namespace zelvo::linux_platform
