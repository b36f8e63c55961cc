// The keyboard tap on the GlobalShortcuts portal, and the Wayland access that rests on it,
// against the stand-in portal on a bus of the test's own.
#include "platform/portal/portal_shortcut_tap.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

#include <mutex>
#include <thread>

#include "core/preferences.h"
#include "hotkey/push_to_talk.h"
#include "platform/fake/fake_desktop.h"
#include "platform/key_codes.h"
#include "platform/wayland/wayland_accessibility.h"
#include "support/daemon_fixture.h"
#include "support/stand_in_portal/private_bus.h"
#include "support/wait.h"

namespace zelvo::linux_platform {
namespace {

using platform::GrabPolicy;
using platform::KeyEvent;
using Strings = std::vector<std::string>;

// run() on a thread of its own, as the tap thread calls it; what reached the callback.
class Running {
public:
    // The cast to a reference throws std::bad_cast if the tap is of another kind, so a wrong tap
    // fails here and not later inside a test.
    explicit Running(platform::EventTap& tap, std::function<bool(const KeyEvent&)> also = nullptr)
        : tap_(dynamic_cast<PortalShortcutTap&>(tap)) {
        thread_ = std::thread([this, also] {
            tap_.run([this, also](const KeyEvent& event) {
                // The extra handler runs before the event is recorded and outside the lock. Once
                // waitForEvents() has seen an event, the handler has therefore already returned
                // for it.
                const bool through = also ? also(event) : true;
                std::lock_guard lock(mutex_);
                events_.push_back(event);
                // The event is kept whichever way the handler decided; its answer only goes back
                // to the tap.
                return through;
            });
            // Set only after run() has returned, so waitForEnd() tells an ended run from one that
            // is merely quiet.
            ended_ = true;
        });
    }
    // stop() must come before join(), or the join would wait on a run() that nothing ends. Where
    // the bus has already ended run(), stop() is called all the same.
    ~Running() {
        tap_.stop();
        thread_.join();
    }
    // Returns a copy made under the lock, because the tap thread may append while a test reads.
    std::vector<KeyEvent> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Waits for at least this many events, for up to ten seconds. More may have come, so a test
    // that needs the exact number checks the size as well.
    bool waitForEvents(std::size_t count) {
        return test::waitUntil([&] { return events().size() >= count; }, 10);
    }
    bool waitForEnd(double timeoutSeconds = 10) {
        return test::waitUntil([&] { return ended_.load(); }, timeoutSeconds);
    }

private:
    // Not owned: the tap has to outlive this object. The tests declare the tap first, so it is
    // destroyed after the thread has been joined.
    PortalShortcutTap& tap_;
    // Guards events_ alone; ended_ is atomic and is read without it.
    std::mutex mutex_;
    std::vector<KeyEvent> events_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// Gives failure messages a line of type:keyCode:flags groups. The flags come out in decimal, so
// 0x40 reads as 64.
std::string describe(const std::vector<KeyEvent>& events) {
    std::string out;
    for (const auto& e : events)
        out += std::to_string(e.type) + ":" + std::to_string(e.keyCode) + ":" + std::to_string(e.flags) + " ";
    return out;
}

// A key with its modifiers. The last member is not given here, which is what sets this form apart
// from a modifier held alone.
GrabPolicy ordinary(std::int64_t code, std::uint64_t modifiers) { return GrabPolicy{code, modifiers, false}; }
// No ordinary key at all: the modifier's own key code goes in the last member, and the modifier
// flags stay 0.
GrabPolicy modifierAlone(std::int64_t code) { return GrabPolicy{std::nullopt, 0, false, code}; }

// GoogleTest builds the fixture anew for each test, so no name or request left on one test's bus
// reaches the next.
class PortalTap : public ::testing::Test {
protected:
    test::PrivateBus bus;
};

TEST_F(PortalTap, IsNoneWhereNoGlobalShortcutsPortalAnswers) {
    EXPECT_EQ(PortalShortcutTap::open(bus.address()), nullptr) << "no portal on the bus";
    // Nothing has made a socket at this path, so the connection itself fails, before any question
    // of a portal.
    EXPECT_EQ(PortalShortcutTap::open("unix:path=" + bus.scratch("no-such-socket")), nullptr) << "no bus";
    test::StandInPortal withoutShortcuts(bus, 0);
    EXPECT_EQ(PortalShortcutTap::open(bus.address()), nullptr) << "a portal without GlobalShortcuts";
    EXPECT_TRUE(withoutShortcuts.asked().empty());
}

// The portal is offered the hotkey as the shortcut's preferred trigger, where its syntax
// can name it.
TEST_F(PortalTap, BindsOneShortcutWithTheHotkeyAsPreferredTrigger) {
    test::StandInPortal portal(bus);
    struct Case {
        GrabPolicy policy;
        std::string trigger;
    };
    // The modifiers' order in the trigger does not follow the order they are written in: Command
    // with Control still gives CTRL+LOGO. Key code 0 is a real key, "a", so a missing hotkey has
    // to be an absent code and not a zero.
    const std::vector<Case> cases = {
        {ordinary(96, platform::kControlFlag | platform::kShiftFlag), "CTRL+SHIFT+F5"},
        {ordinary(49, platform::kOptionFlag), "ALT+space"},
        {ordinary(0, platform::kCommandFlag | platform::kControlFlag), "CTRL+LOGO+a"},
        {ordinary(122, 0), "F1"},
        {modifierAlone(61), "Alt_R"},
        {ordinary(300, 0), ""},  // a key no US keyboard position gives
        {GrabPolicy{}, ""},      // no hotkey
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        auto tap = PortalShortcutTap::open(bus.address());
        ASSERT_NE(tap, nullptr);
        // The session request has to be on record before the count below is taken, or it would
        // land among the requests compared at the end.
        const std::string session = portal.waitForAsked("session ");
        ASSERT_FALSE(session.empty());
        const auto before = portal.asked().size();
        // The policy is set before run() starts, since the bind request carries the trigger made
        // from it.
        tap->setGrabPolicy(c.policy);
        Running running(*tap);
        ASSERT_TRUE(test::waitUntil([&] { return portal.asked().size() > before; }, 10));
        const auto asked = portal.asked();
        // Compares everything asked since the count, not just the last line, so a second bind or a
        // stray request fails too.
        EXPECT_EQ(Strings(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()),
                  Strings{"bind push-to-talk Push to talk|" + c.trigger});
        // The interface has no preferredTrigger(), hence the cast to the concrete tap.
        EXPECT_EQ(dynamic_cast<PortalShortcutTap&>(*tap).preferredTrigger(), c.trigger);
    }
}

// Pressing and releasing the shortcut gives the events the hotkey itself would make, and
// the state machine of push-to-talk cannot tell the difference.
TEST_F(PortalTap, TheShortcutsActivationAndDeactivationAreTheHotkeysPressAndRelease) {
    test::StandInPortal portal(bus);
    struct Case {
        std::string name;
        GrabPolicy policy;
        KeyEvent press, release;
    };
    const std::uint64_t rightOptionDown = 0x40 | platform::kOptionFlag;
    // An ordinary key keeps its modifier flags on release: Shift+F5 goes up with the Shift flag
    // still set. A modifier alone is reported as flagsChanged both ways, so only the flags tell
    // press from release: non-zero when it goes down, 0 when it comes up.
    const std::vector<Case> cases = {
        {"Shift+F5",
         ordinary(96, platform::kShiftFlag),
         {KeyEvent::keyDown, 96, 0, platform::kShiftFlag},
         {KeyEvent::keyUp, 96, 0, platform::kShiftFlag}},
        {"Right Option",
         modifierAlone(61),
         {KeyEvent::flagsChanged, 61, 0, rightOptionDown},
         {KeyEvent::flagsChanged, 61, 0, 0}},
        {"Left Control",
         modifierAlone(59),
         {KeyEvent::flagsChanged, 59, 0, 0x1 | platform::kControlFlag},
         {KeyEvent::flagsChanged, 59, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tap = PortalShortcutTap::open(bus.address());
        ASSERT_NE(tap, nullptr);
        tap->setGrabPolicy(c.policy);
        const auto before = portal.asked().size();
        Running running(*tap);
        ASSERT_TRUE(test::waitUntil([&] { return portal.asked().size() > before; }, 10)) << "bound";
        // Traced by the number of events: another shortcut's press gives 0, the first press 1, the
        // repeated press still 1, the other shortcut's release still 1, and the release 2. Sending
        // the foreign release while ours is held shows that it does not let go of our hotkey.
        portal.press("some-other-shortcut");
        portal.press();
        portal.press();  // a second activation while held is no second press
        portal.release("some-other-shortcut");
        portal.release();
        ASSERT_TRUE(running.waitForEvents(2));
        portal.release();  // nor a release while none is held
        portal.press();
        // Had the stray release made an event, it would stand third, where the list below expects
        // the second press.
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
        // Lets go of the hotkey and waits for that event, so that this case's tap does not end
        // with a key held.
        portal.release();
        ASSERT_TRUE(running.waitForEvents(4));
    }
}

TEST_F(PortalTap, TheHotkeyButtonOpensThePortalsDialogWhereItHasOne) {
    using Dialog = platform::EventTap::ShortcutDialog;
    struct Case {
        unsigned version;
        Dialog answer;
        bool configured;
    };
    // Version 2 of the interface can open a dialog of its own. With version 1 the tap sends the
    // user to the desktop's settings and must not ask the portal to configure anything.
    for (const auto& c : std::vector<Case>{{2, Dialog::opened, true}, {1, Dialog::desktopSettings, false}}) {
        SCOPED_TRACE(c.version);
        test::StandInPortal portal(bus, c.version);
        auto tap = PortalShortcutTap::open(bus.address());
        ASSERT_NE(tap, nullptr);
        // The line is "session " and then the session's handle. Cutting the prefix off leaves the
        // handle, which the configure request has to name: "session /a" leads to "configure /a".
        const std::string session = portal.waitForAsked("session ");
        EXPECT_EQ(tap->openShortcutDialog(), c.answer);
        if (c.configured)
            EXPECT_EQ(portal.waitForAsked("configure "), "configure " + session.substr(std::string("session ").size()));
        else
            EXPECT_EQ(portal.waitForAsked("configure ", 0.5), "");
        portal.vanish();
    }
}

// The hotkey held when the portal goes is released first. The end of the bus ends run(), as
// a broken display ends an X11 tap; a portal that restarts is bound again.
TEST_F(PortalTap, APortalThatGoesAwayReleasesTheHotkeyAndOnlyTheEndOfTheBusEndsRun) {
    for (const bool wholeBus : {false, true}) {
        SCOPED_TRACE(wholeBus ? "the bus ends" : "the portal leaves the bus and returns");
        // One case ends the whole bus, so each case gets its own and the fixture's is left alone.
        test::PrivateBus ownBus;
        // Held by pointer so that the portal can be replaced while the tap and its thread go on.
        auto portal = std::make_unique<test::StandInPortal>(ownBus);
        auto tap = PortalShortcutTap::open(ownBus.address());
        ASSERT_NE(tap, nullptr);
        tap->setGrabPolicy(ordinary(96, 0));
        Running running(*tap);
        // The shortcut has to be bound before it is pressed, or the press would belong to no
        // shortcut the portal knows.
        ASSERT_FALSE(portal->waitForAsked("bind ").empty());
        portal->press();
        ASSERT_TRUE(running.waitForEvents(1));
        if (wholeBus) {
            ownBus.end();
            // run() returns by itself here; nothing has called stop() yet.
            ASSERT_TRUE(running.waitForEnd());
        } else {
            portal->vanish();
            // The second event is the release the tap makes up itself, since the portal went
            // without sending one.
            ASSERT_TRUE(running.waitForEvents(2));
            portal = std::make_unique<test::StandInPortal>(ownBus);
            // The same trigger is bound again although setGrabPolicy() was not called a second
            // time, so the tap has to keep the policy across a restart.
            EXPECT_EQ(portal->waitForAsked("bind "), "bind push-to-talk Push to talk|F5");
            portal->press();
            portal->release();
            ASSERT_TRUE(running.waitForEvents(4));
            EXPECT_FALSE(running.waitForEnd(0.5)) << "run() goes on";
        }
        const auto events = running.events();
        // Two events when the bus ends: the press and the made-up release. Four when the portal
        // returns: those two and a full press and release from the new binding.
        ASSERT_EQ(events.size(), wholeBus ? 2u : 4u) << describe(events);
        EXPECT_EQ(events[1].type, KeyEvent::keyUp);
        EXPECT_EQ(events[1].keyCode, 96);
        if (!wholeBus) {
            EXPECT_EQ(events[2].type, KeyEvent::keyDown);
            EXPECT_EQ(events[3].type, KeyEvent::keyUp);
        }
    }
}

TEST_F(PortalTap, WaylandAccessIsThePortalOrANoticeOfTheCompositorsBindings) {
    const std::string notice =
        "On Wayland, Zelvo can't watch the keyboard itself. Bind a key in your compositor to run \u201czelvo-ctl "
        "start\u201d when pressed and \u201czelvo-ctl stop\u201d when released; the README shows how.";
    const std::string gnomeNotice =
        "GNOME gives Zelvo no shortcut of its own here. In Settings \u2192 Keyboard \u2192 Custom Shortcuts, add one "
        "whose command is Zelvo's \u201cbin/zelvo-ctl toggle\u201d (the README has the same with gsettings). GNOME "
        "runs it only when the key goes down: press the key to record, press it again to transcribe and paste.";
    // No portalVersion means no portal on the bus at all, while 0 means a portal without the
    // GlobalShortcuts interface. Both lead to a notice unless something else serves the shortcut.
    struct Case {
        std::optional<unsigned> portalVersion;
        bool gnome;           // GNOME's settings daemon, which runs custom shortcuts, is on the bus
        bool otherShortcuts;  // a shortcut service of the desktop's own (KDE's) stands in
        bool trusted;
        std::vector<std::pair<std::string, std::string>> notices;
    };
    // The last case has GNOME's settings daemon beside a working portal: the portal wins and no
    // notice is shown.
    const std::vector<Case> cases = {
        {std::nullopt, false, false, false, {{"Set Up the Hotkey", notice}}},
        {0, false, false, false, {{"Set Up the Hotkey", notice}}},  // a portal without GlobalShortcuts
        {0, true, false, false, {{"Set Up the Hotkey", gnomeNotice}}},
        {0, false, true, true, {}},
        {1, false, false, true, {}},
        {2, true, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.portalVersion.value_or(99)) + (c.gnome ? ", GNOME" : "") +
                     (c.otherShortcuts ? ", KDE" : ""));
        std::optional<test::StandInPortal> portal;
        if (c.portalVersion) portal.emplace(bus, *c.portalVersion);
        // Qt keeps connections by name. Without the disconnect at the end of the loop, the next
        // case would get this same connection back, with GNOME's service name still registered.
        auto gsd = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "gsd");
        if (c.gnome) {
            ASSERT_TRUE(gsd.registerService("org.gnome.SettingsDaemon.MediaKeys"));
        }
        fake::FakeDialogs dialogs;
        WaylandAccessibility access(dialogs, bus.address(), [&] { return c.otherShortcuts; });
        EXPECT_EQ(access.accessTitle(), "Set Up the Hotkey\u2026");
        EXPECT_EQ(access.isTrusted(true), c.trusted);
        access.openSettings();
        // The list covers both calls above, isTrusted(true) and openSettings(), so together they
        // may show the notice only once.
        EXPECT_EQ(dialogs.notices, c.notices);
        if (portal) {
            EXPECT_EQ(portal->asked(), Strings{}) << "asking made no session";
        }
        QDBusConnection::disconnectFromBus("gsd");
    }
}

// The logic's own push-to-talk over the fakes, fed by the portal tap: the shortcut held
// records, its release stops the recording.
class PortalPushToTalk : public test::DaemonFixture {
protected:
    test::PrivateBus bus;
};

TEST_F(PortalPushToTalk, RecordsWhileThePortalReportsTheShortcutHeld) {
    test::StandInPortal portal(bus);
    // The default hotkey without modifiers, then an ordinary key with Shift, so that
    // currentGrabPolicy() is tried on both.
    for (const auto& [code, modifiers] :
         std::vector<std::pair<std::int64_t, std::uint64_t>>{{zelvo::defaultHotkey, 0}, {96, platform::kShiftFlag}}) {
        SCOPED_TRACE(code);
        {
            // The hotkey is shared state of the daemon, so it is written under its lock, and the
            // lock is let go before the policy is read from it.
            std::lock_guard lock(hotkeyLock);
            activeHotkey = code;
            activeHotkeyModifiers = modifiers;
        }
        auto tap = PortalShortcutTap::open(bus.address());
        ASSERT_NE(tap, nullptr);
        tap->setGrabPolicy(currentGrabPolicy());
        const auto before = portal.asked().size();
        // The daemon's own handler runs on the tap thread, as the extra handler of Running, before
        // the event is recorded.
        Running running(*tap, handleTapEvent);
        ASSERT_TRUE(test::waitUntil([&] { return portal.asked().size() > before; }, 10)) << "bound";
        // Throws away what is logged so far, so that a line from the case before cannot satisfy
        // the waits below.
        loggedSinceLastLook();
        // What the main thread logs once it has run what the tap thread handed it.
        const auto mainThreadLogs = [&](const std::string& start) {
            return test::waitUntil(
                [&] {
                    // The fake loop runs what was handed to it only when told to, so each poll has
                    // to pump it, or the recording would never start.
                    fakes.loop.runPending();
                    // Looking takes the lines out, and those after a match are dropped with it.
                    // That is why the release is sent only once the start has been seen.
                    for (const auto& line : loggedSinceLastLook())
                        if (line.rfind(start, 0) == 0) return true;
                    return false;
                },
                10);
        };
        portal.press();
        EXPECT_TRUE(mainThreadLogs("Recording started"));
        portal.release();
        EXPECT_TRUE(mainThreadLogs("Stopping - duration"));
        ASSERT_TRUE(running.waitForEvents(2));
    }
}

}  // namespace
}  // namespace zelvo::linux_platform
