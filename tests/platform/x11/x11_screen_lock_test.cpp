#include "platform/x11/x11_screen_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/x11/x11_event_tap.h"

#include "support/desktop.h"
#include "support/process.h"
#include "support/wait.h"
#include "support/x11_cover.h"
#include "support/x11_input.h"

namespace zelvo::linux_platform {
namespace {

constexpr int kF5 = 71;

struct Area {
    int x, y, width, height;  // 0 wide or high: to the screen's edge
    bool inputOnly = false;
    bool grown = false;  // mapped small first, then moved and resized to the area
};
struct Case {
    std::string name;
    std::vector<Area> windows;
    bool grabs;    // keyboard and pointer, as a popup menu or a locker takes them
    bool keyHeld;  // a key grabbed by yet another client is down: that client holds the keyboard
    bool locked;
    bool covers;  // the windows are over the whole screen, whatever their class
};

const int kHalfWidth = 640;

const std::vector<Case> kCases = {
    {"nothing", {}, false, false, false, false},
    {"grabs with no window", {}, true, false, false, false},
    {"a popup menu", {{100, 100, 200, 300}}, true, false, false, false},
    {"a bar across the top", {{0, 0, 0, 30}}, true, false, false, false},
    {"half the screen", {{0, 0, kHalfWidth, 0}}, true, false, false, false},
    {"a compositor's overlay, no grab", {{0, 0, 0, 0}}, false, false, false, true},
    {"an input-only guard window", {{0, 0, 0, 0, true}}, true, false, false, true},
    {"the tap's key grab under an overlay", {{0, 0, 0, 0}}, false, true, false, true},
    {"a locker", {{0, 0, 0, 0}}, true, false, true, true},
    {"a locker beyond the edges", {{-5, -5, 1300, 820}}, true, false, true, true},
    {"a locker with a window per monitor", {{0, 0, kHalfWidth, 0}, {kHalfWidth, 0, 0, 0}}, true, false, true, true},
    {"a locker grown over the screen once shown", {{0, 0, 0, 0, false, true}}, true, false, true, true},
    {"a popup moved off the screen's middle", {{0, 0, 200, 300, false, true}}, true, false, false, false},
};

class X11ScreenLockTest : public ::testing::Test {
protected:
    // Puts the case's windows and grabs on the screen for the question, then takes them away.
    bool askUnder(const Case& c, const std::function<bool()>& ask) {
        std::optional<test::XCover> keyGrabber;
        if (c.keyHeld) {
            keyGrabber.emplace(desktop.display());
            keyGrabber->grabKey(kF5);
            keys.keyDown(kF5);
            EXPECT_TRUE(keys.keyboardGrabbedByOther()) << "the key grab holds the keyboard";
        }
        bool answer = false;
        {
            test::XCover cover(desktop.display());
            for (const auto& w : c.windows) {
                const int width = w.width ? w.width : cover.screenWidth() - w.x;
                const int height = w.height ? w.height : cover.screenHeight() - w.y;
                if (w.grown) {
                    cover.map(100, 100, 10, 10, w.inputOnly);
                    cover.configure(w.x, w.y, width, height);
                } else {
                    cover.map(w.x, w.y, width, height, w.inputOnly);
                }
            }
            if (c.grabs) {
                EXPECT_TRUE(cover.grabKeyboardAndPointer());
            }
            answer = ask();
        }
        if (c.keyHeld) keys.keyUp(kF5);
        return answer;
    }

    test::HeadlessDesktop desktop{{.trayHost = false, .soundServer = false}};
    test::XInput keys{desktop.display()};
    X11ScreenLock screenLock{desktop.display()};
};

TEST_F(X11ScreenLockTest, CountsWindowsOverTheWholeScreenWhileAnotherClientHoldsKeyboardAndPointer) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(askUnder(c, [&] { return screenLock.locked(); }), c.locked);
    }
    EXPECT_FALSE(screenLock.locked()) << "all gone";
}

// A tap whose connection keeps a cover up to date, run on a thread of its own; each press
// of Insert asks the lock from the tap's callback, as push-to-talk does.
class TapAskingTheLock {
public:
    TapAskingTheLock(const std::string& display, const std::shared_ptr<X11ScreenCover>& cover)
        : lock_(display, cover) {
        auto tap = X11EventTap::open(display, nullptr, cover);
        if (!tap) throw std::runtime_error("no event tap: " + tap.error());
        tap_ = std::move(tap.value());
        thread_ = std::thread([this] {
            tap_->run([this](const platform::KeyEvent& event) {
                if (event.type != platform::KeyEvent::keyDown || event.keyCode != kInsertCode) return true;
                const bool locked = lock_.locked();
                std::lock_guard lock(mutex_);
                answers_.push_back({locked, lock_.serverChecks()});
                return true;
            });
        });
    }
    ~TapAskingTheLock() {
        tap_->stop();
        thread_.join();
    }

    struct Answer {
        bool locked;
        std::uint64_t serverChecks;  // so far, this one's included
    };
    // Presses Insert; none when the callback did not answer.
    std::optional<Answer> ask(test::XInput& keys) {
        const std::size_t before = count();
        keys.tap(kInsert);
        if (!test::waitUntil([&] { return count() > before; }, 20)) return std::nullopt;
        std::lock_guard lock(mutex_);
        return answers_.back();
    }

private:
    static constexpr int kInsert = 118;
    static constexpr std::int64_t kInsertCode = 114;
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

    X11ScreenLock lock_;
    std::unique_ptr<X11EventTap> tap_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Answer> answers_;
};

TEST_F(X11ScreenLockTest, FollowedByTheTapItAsksTheServerOnlyWhileWindowsCoverTheScreen) {
    auto cover = std::make_shared<X11ScreenCover>();
    EXPECT_TRUE(cover->mayCover()) << "nothing is known before a connection follows";
    TapAskingTheLock tap(desktop.display(), cover);
    std::uint64_t checks = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::optional<TapAskingTheLock::Answer> answer;
        askUnder(c, [&] {
            answer = tap.ask(keys);
            return answer && answer->locked;
        });
        ASSERT_TRUE(answer) << "the tap's callback answered";
        EXPECT_EQ(answer->locked, c.locked);
        // Windows mapped, moved and gone since the start are known from the events alone;
        // whether an input-only window draws is asked in the background, and meanwhile the
        // server decides.
        if (!c.covers) {
            EXPECT_EQ(answer->serverChecks, checks) << "no question to the server";
        }
        checks = answer->serverChecks;
    }
    const auto after = tap.ask(keys);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->locked);
    EXPECT_EQ(after->serverChecks, checks) << "all gone, and known to be";
}

TEST_F(X11ScreenLockTest, FollowedByTheTapItKnowsTheWindowsShownBeforeItsStart) {
    auto cover = std::make_shared<X11ScreenCover>();
    std::optional<test::XCover> locker(std::in_place, desktop.display());
    locker->map(0, 0, locker->screenWidth(), locker->screenHeight());
    ASSERT_TRUE(locker->grabKeyboardAndPointer());
    test::XCover popup(desktop.display());
    popup.map(10, 10, 100, 100);
    TapAskingTheLock tap(desktop.display(), cover);
    const auto underTheLocker = tap.ask(keys);
    ASSERT_TRUE(underTheLocker);
    EXPECT_TRUE(underTheLocker->locked);
    locker.reset();
    const auto after = tap.ask(keys);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->locked);
    EXPECT_EQ(after->serverChecks, underTheLocker->serverChecks) << "the popup alone covers nothing";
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
