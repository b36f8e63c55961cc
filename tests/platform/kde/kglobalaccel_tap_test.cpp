// The keyboard tap on KDE's global shortcut service, against the stand-in kglobalaccel on a
// bus of the test's own.
#include "platform/kde/kglobalaccel_tap.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/preferences.h"
#include "hotkey/push_to_talk.h"
#include "platform/key_codes.h"
#include "support/daemon_fixture.h"
#include "support/stand_in_kglobalaccel/stand_in.h"
#include "support/wait.h"

namespace zelvo::linux_platform {
namespace {

using platform::GrabPolicy;
using platform::KeyEvent;
using Strings = std::vector<std::string>;

// run() on a thread of its own, as the tap thread calls it; what reached the callback.
class Running {
public:
    explicit Running(platform::EventTap& tap, std::function<bool(const KeyEvent&)> also = nullptr)
        : tap_(dynamic_cast<KGlobalAccelTap&>(tap)) {
        thread_ = std::thread([this, also] {
            tap_.run([this, also](const KeyEvent& event) {
                const bool through = also ? also(event) : true;
                std::lock_guard lock(mutex_);
                events_.push_back(event);
                return through;
            });
        });
    }
    ~Running() {
        tap_.stop();
        thread_.join();
    }
    std::vector<KeyEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool waitForEvents(std::size_t count) {
        return test::waitUntil([&] { return events().size() >= count; }, 10);
    }

private:
    KGlobalAccelTap& tap_;
    std::mutex mutex_;
    std::vector<KeyEvent> events_;
    std::thread thread_;
};

std::string describe(const std::vector<KeyEvent>& events) {
    std::string out;
    for (const auto& e : events)
        out += std::to_string(e.type) + ":" + std::to_string(e.keyCode) + ":" + std::to_string(e.flags) + " ";
    return out;
}

GrabPolicy ordinary(std::int64_t code, std::uint64_t modifiers) { return GrabPolicy{code, modifiers, false}; }
GrabPolicy modifierAlone(std::int64_t code) { return GrabPolicy{std::nullopt, 0, false, code}; }

const std::string kSetItInKde = "set one in System Settings \u2192 Shortcuts \u2192 Zelvo";
const std::string kPressAgain = "press it again to transcribe and paste";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first registration done: the tap listens from then on.
bool registered(platform::EventTap& tap) {
    auto& kde = dynamic_cast<KGlobalAccelTap&>(tap);
    return test::waitUntil([&] { return kde.offeredKeys().has_value(); }, 10);
}

class KdeTap : public ::testing::Test {
protected:
    test::PrivateBus bus;
};

TEST_F(KdeTap, IsNoneWhereKGlobalAccelDoesNotRun) {
    EXPECT_FALSE(KGlobalAccelTap::available(bus.address()));
    EXPECT_EQ(KGlobalAccelTap::open(bus.address()), nullptr) << "nothing owns the name";
    EXPECT_EQ(KGlobalAccelTap::open("unix:path=" + bus.scratch("no-such-socket")), nullptr) << "no bus";
    test::StandInKGlobalAccel service(bus);
    EXPECT_TRUE(KGlobalAccelTap::available(bus.address()));
    EXPECT_NE(KGlobalAccelTap::open(bus.address()), nullptr);
    EXPECT_TRUE(service.asked().empty()) << "asking registered nothing";
}

// The hotkey is offered as the default key where kglobalaccel can take it; a modifier alone
// it cannot, and the Settings window then says where the user sets one.
TEST_F(KdeTap, RegistersUnderZelvosComponentWithTheHotkeyAsDefaultKey) {
    test::StandInKGlobalAccel service(bus);
    struct Case {
        std::string name;
        GrabPolicy policy;
        std::string keys;  // as recorded: Qt key codes in decimal
    };
    const std::vector<Case> cases = {
        {"F5", ordinary(96, 0), "16777268"},                                                // Qt::Key_F5
        {"Ctrl+Shift+F5", ordinary(96, platform::kControlFlag | platform::kShiftFlag), "117440564"},
        {"Alt+Space", ordinary(49, platform::kOptionFlag), "134217760"},
        {"Ctrl+Meta+A", ordinary(0, platform::kCommandFlag | platform::kControlFlag), "335544385"},
        {"Return", ordinary(36, 0), "16777220"},
        {"Right Alt alone", modifierAlone(61), ""},
        {"a key no US keyboard position gives", ordinary(300, 0), ""},
        {"no hotkey", GrabPolicy{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tap = KGlobalAccelTap::open(bus.address());
        ASSERT_NE(tap, nullptr);
        const auto before = service.asked().size();
        tap->setGrabPolicy(c.policy);
        Running running(*tap);
        ASSERT_TRUE(registered(*tap));
        const auto asked = service.asked();
        EXPECT_EQ(Strings(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()),
                  (Strings{"register zelvo|push-to-talk|Zelvo|Push to talk", "shortcut " + c.keys + "|8",
                           "shortcut " + c.keys + "|2", "component zelvo"}))
            << "the default, then the active keys";
        const std::string hint = tap->hotkeyHint();
        EXPECT_EQ(contains(hint, kSetItInKde), c.keys.empty()) << hint;
        EXPECT_FALSE(contains(hint, kPressAgain)) << hint;
    }
}

TEST_F(KdeTap, AKeyTheUserSetInKdeNeedsNoHint) {
    test::StandInKGlobalAccel service(bus, {.userKey = 0x01000038});  // F9
    auto tap = KGlobalAccelTap::open(bus.address());
    ASSERT_NE(tap, nullptr);
    tap->setGrabPolicy(modifierAlone(61));
    Running running(*tap);
    ASSERT_TRUE(registered(*tap));
    EXPECT_EQ(tap->hotkeyHint(), "");
    EXPECT_EQ(tap->openShortcutDialog(), platform::EventTap::ShortcutDialog::desktopSettings);
}

// Where the service reports releases, the shortcut's press and release are the hotkey's;
// where it reports presses only, a press starts and the next one stops.
TEST_F(KdeTap, TheShortcutsSignalsAreTheHotkeysPressAndRelease) {
    const std::uint64_t rightOptionDown = 0x40 | platform::kOptionFlag;
    struct Case {
        std::string name;
        GrabPolicy policy;
        KeyEvent press, release;
    };
    const std::vector<Case> cases = {
        {"Shift+F5",
         ordinary(96, platform::kShiftFlag),
         {KeyEvent::keyDown, 96, 0, platform::kShiftFlag},
         {KeyEvent::keyUp, 96, 0, platform::kShiftFlag}},
        {"Right Option", modifierAlone(61), {KeyEvent::flagsChanged, 61, 0, rightOptionDown},
         {KeyEvent::flagsChanged, 61, 0, 0}},
    };
    for (const bool releases : {true, false}) {
        SCOPED_TRACE(releases ? "press and release" : "presses only");
        test::PrivateBus ownBus;
        test::StandInKGlobalAccel service(ownBus, {.releases = releases});
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto tap = KGlobalAccelTap::open(ownBus.address());
            ASSERT_NE(tap, nullptr);
            tap->setGrabPolicy(c.policy);
            const auto before = service.asked().size();
            Running running(*tap);
            ASSERT_TRUE(registered(*tap));
            EXPECT_EQ(service.asked().size(), before + 4);
            EXPECT_EQ(contains(tap->hotkeyHint(), kPressAgain), !releases) << tap->hotkeyHint();
            service.press("some-other-action");
            service.press();
            if (releases) {
                service.press();  // a repeat while held is no second press
                service.release("some-other-action");
                service.release();
                ASSERT_TRUE(running.waitForEvents(2));
                service.release();  // nor a release while none is held
            } else {
                service.release();  // the stand-in sends it; no such service would
                service.press();
                ASSERT_TRUE(running.waitForEvents(2));
            }
            service.press();
            ASSERT_TRUE(running.waitForEvents(3));
            const auto events = running.events();
            ASSERT_EQ(events.size(), 3u) << describe(events);
            for (const auto& [got, wanted] :
                 {std::pair{events[0], c.press}, std::pair{events[1], c.release}, std::pair{events[2], c.press}}) {
                EXPECT_EQ(got.type, wanted.type);
                EXPECT_EQ(got.keyCode, wanted.keyCode);
                EXPECT_EQ(got.flags, wanted.flags);
                EXPECT_EQ(got.autorepeat, 0);
            }
        }
    }
}

// A service that restarts forgets the registration: the held hotkey is released, and the
// shortcut registered again when the service is back.
TEST_F(KdeTap, AServiceThatRestartsIsRegisteredWithAgain) {
    auto service = std::make_unique<test::StandInKGlobalAccel>(bus);
    auto tap = KGlobalAccelTap::open(bus.address());
    ASSERT_NE(tap, nullptr);
    tap->setGrabPolicy(ordinary(96, 0));
    Running running(*tap);
    ASSERT_TRUE(registered(*tap));
    service->press();
    ASSERT_TRUE(running.waitForEvents(1));
    service->vanish();
    ASSERT_TRUE(running.waitForEvents(2));
    service = std::make_unique<test::StandInKGlobalAccel>(bus);
    // Its listening from before goes on: the component keeps its path.
    ASSERT_FALSE(service->waitForAsked("component ").empty());
    service->press();
    service->release();
    ASSERT_TRUE(running.waitForEvents(4));
    const auto events = running.events();
    ASSERT_EQ(events.size(), 4u) << describe(events);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].type, i % 2 == 0 ? KeyEvent::keyDown : KeyEvent::keyUp) << i;
        EXPECT_EQ(events[i].keyCode, 96);
    }
}

// The logic's own push-to-talk over the fakes, fed by the KDE tap.
class KdePushToTalk : public test::DaemonFixture {
protected:
    test::PrivateBus bus;
};

TEST_F(KdePushToTalk, RecordsWhileHeldOrFromOnePressToTheNext) {
    for (const bool releases : {true, false}) {
        SCOPED_TRACE(releases ? "press and release" : "presses only");
        test::PrivateBus ownBus;
        test::StandInKGlobalAccel service(ownBus, {.releases = releases});
        auto tap = KGlobalAccelTap::open(ownBus.address());
        ASSERT_NE(tap, nullptr);
        tap->setGrabPolicy(currentGrabPolicy());
        Running running(*tap, handleTapEvent);
        ASSERT_TRUE(registered(*tap));
        loggedSinceLastLook();
        const auto mainThreadLogs = [&](const std::string& start) {
            return test::waitUntil(
                [&] {
                    fakes.loop.runPending();
                    for (const auto& line : loggedSinceLastLook())
                        if (line.rfind(start, 0) == 0) return true;
                    return false;
                },
                10);
        };
        service.press();
        EXPECT_TRUE(mainThreadLogs("Recording started"));
        if (releases)
            service.release();
        else
            service.press();
        EXPECT_TRUE(mainThreadLogs("Stopping - duration"));
        ASSERT_TRUE(running.waitForEvents(2));
    }
}

}  // namespace
}  // namespace zelvo::linux_platform
