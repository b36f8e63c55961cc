#include "hotkey/push_to_talk.h"
#include "hotkey/tap_thread.h"

#include "core/preferences.h"
#include "hotkey/key_tables.h"
#include "support/daemon_fixture.h"
#include "support/log_messages.h"
#include "support/menu_rows.h"
#include "support/wait.h"
#include "ui/menu/menu_handler.h"

namespace zelvo {
namespace {

using platform::KeyEvent;
using Strings = std::vector<std::string>;

KeyEvent flags(std::int64_t code, std::uint64_t flagBits) { return {KeyEvent::flagsChanged, code, 0, flagBits}; }
KeyEvent down(std::int64_t code, std::uint64_t flagBits = 0, std::int64_t repeat = 0) {
    return {KeyEvent::keyDown, code, repeat, flagBits};
}
KeyEvent up(std::int64_t code, std::uint64_t flagBits = 0) { return {KeyEvent::keyUp, code, 0, flagBits}; }

const std::string kAccessRow = "Grant Accessibility Access\u2026";
constexpr std::uint64_t kRightOptionDown = 0x80040, kLeftAndRightOption = 0x80060, kLeftShiftDown = 0x20002;

struct Step {
    KeyEvent event;
    bool through;
    Strings actions;  // what reached the main thread: "begin", "stop", "cancel"
};

class EventTapLogic : public test::DaemonFixture {
protected:
    void SetUp() override {
        hotkeyHeld = hotkeyCombo = hotkeyIgnored = false;
        capturePendingModifier.reset();
        setCaptureHandler(nullptr);
    }
    void useHotkey(std::int64_t code, std::uint64_t modifiers = 0) {
        std::lock_guard lock(hotkeyLock);
        activeHotkey = code;
        activeHotkeyModifiers = modifiers;
    }
    // The actions the main thread ran, read from what they logged.
    Strings actionsRun() {
        fakes.loop.runPending();
        Strings actions;
        for (const auto& line : loggedSinceLastLook()) {
            if (line == "Recording started" || line == "Already recording, ignoring start") actions.push_back("begin");
            if (line.rfind("Stopping - duration", 0) == 0 || line == "No active recorder") actions.push_back("stop");
            if (line.rfind("Recording cancelled", 0) == 0) actions.push_back("cancel");
        }
        return actions;
    }
    void play(const std::vector<Step>& steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            EXPECT_EQ(handleTapEvent(steps[i].event), steps[i].through);
            EXPECT_EQ(actionsRun(), steps[i].actions);
        }
    }
};

TEST_F(EventTapLogic, ModifierKeyHotkeyRecordsWhileHeldAndCancelsInACombination) {
    useHotkey(61);
    play({
        {flags(61, kRightOptionDown), true, {"begin"}},
        {flags(61, kRightOptionDown), true, {}},  // a second report while held
        {flags(61, 0), true, {"stop"}},
        // Right Option + C: cancelled once, nothing on release.
        {flags(61, kRightOptionDown), true, {"begin"}},
        {down(8, kRightOptionDown), true, {"cancel"}},
        {up(8, kRightOptionDown), true, {}},
        {down(8, kRightOptionDown), true, {}},
        {flags(61, 0), true, {}},
        // Right Option + Left Option counts as a combination.
        {flags(61, kRightOptionDown), true, {"begin"}},
        {flags(58, kLeftAndRightOption), true, {"cancel"}},
        {flags(58, kRightOptionDown), true, {}},
        {flags(61, 0), true, {}},
        // Left Option alone is another key.
        {flags(58, 0x80020), true, {}},
        {flags(58, 0), true, {}},
        {up(8), true, {}},
    });
}

TEST_F(EventTapLogic, OrdinaryKeyHotkeyNeedsExactlyItsModifiers) {
    useHotkey(96);  // F5
    play({
        {down(96, kLeftShiftDown), true, {}},  // Shift-F5 is let through
        {up(96, kLeftShiftDown), true, {}},
        {down(96, 0, 1), true, {}},  // a repeat while not held is let through
        {down(96), false, {"begin"}},
        {down(96, 0, 1), false, {}},
        {down(96, 0, 2), false, {}},
        {flags(56, kLeftShiftDown), true, {}},
        {down(8, kLeftShiftDown), true, {}},  // other keys change nothing
        {up(96, kLeftShiftDown), false, {"stop"}},  // released with Shift held: still stops
        {up(96), true, {}},
    });
    useHotkey(0, 0x120000);  // Shift-Command-A; Caps Lock and device bits do not count
    play({
        {down(0, 0x100008), true, {}},
        {down(0, 0x120000 | 0x10000 | 0x2 | 0x8), false, {"begin"}},
        {down(0, 0x120000), false, {"begin"}},  // a second non-repeat press begins again
        {up(0, 0), false, {"stop"}},
    });
}

// A press that finds the screen locked begins nothing and its release ends nothing: the
// locker would get the paste. The lock is asked about once per press that would begin a
// recording, not per event.
TEST_F(EventTapLogic, APressThatFindsTheScreenLockedDoesNothing) {
    struct Case {
        std::string name;
        std::int64_t hotkey;
        std::uint64_t modifiers;
        std::vector<Step> unlocked;  // what the keys do while the screen is not locked
        int presses;
    };
    const std::vector<Case> cases = {
        {"Right Option, with a second report and a combination",
         61, 0,
         {{flags(61, kRightOptionDown), true, {"begin"}},
          {flags(61, kRightOptionDown), true, {}},
          {down(8, kRightOptionDown), true, {"cancel"}},
          {up(8, kRightOptionDown), true, {}},
          {flags(61, 0), true, {}}},
         1},
        {"Right Option twice",
         61, 0,
         {{flags(61, kRightOptionDown), true, {"begin"}},
          {flags(61, 0), true, {"stop"}},
          {flags(58, 0x80020), true, {}},  // Left Option is another key
          {flags(58, 0), true, {}},
          {flags(61, kRightOptionDown), true, {"begin"}},
          {flags(61, 0), true, {"stop"}}},
         2},
        {"F5 with repeats",
         96, 0,
         {{down(96), false, {"begin"}}, {down(96, 0, 1), false, {}}, {down(96, 0, 2), false, {}}, {up(96), false, {"stop"}}},
         1},
        {"Shift-F5 is no press of the hotkey", 96, 0, {{down(96, kLeftShiftDown), true, {}}, {up(96, kLeftShiftDown), true, {}}}, 0},
        {"Shift-Command-A pressed again while held",
         0, 0x120000,
         {{down(0, 0x120000), false, {"begin"}}, {down(0, 0x120000), false, {"begin"}}, {up(0), false, {"stop"}}},
         1},
    };
    const auto lockLines = [&] { return test::countMessages(logged(), "Screen locked, ignoring hotkey"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useHotkey(c.hotkey, c.modifiers);
        for (const bool locked : {true, false}) {
            SCOPED_TRACE(locked ? "locked" : "not locked");
            fakes.keyboard.locked = locked;
            fakes.keyboard.lockQuestions = 0;
            const auto linesBefore = lockLines();
            std::vector<Step> steps = c.unlocked;
            if (locked)
                for (auto& step : steps) step = {step.event, true, {}};
            play(steps);
            EXPECT_EQ(fakes.keyboard.lockQuestions, c.presses);
            EXPECT_EQ(lockLines() - linesBefore, locked ? static_cast<std::size_t>(c.presses) : 0u);
            EXPECT_FALSE(hotkeyHeld || hotkeyIgnored) << "released, the hotkey is idle";
        }
    }
}

TEST_F(EventTapLogic, APressIgnoredAsLockedStaysIgnoredUntilReleasedAfterAnUnlock) {
    struct Case {
        std::int64_t hotkey;
        KeyEvent press, release;
        bool swallowed;
    };
    const std::vector<Case> cases = {{61, flags(61, kRightOptionDown), flags(61, 0), false}, {96, down(96), up(96), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hotkey);
        useHotkey(c.hotkey);
        fakes.keyboard.locked = true;
        play({{c.press, true, {}}});
        fakes.keyboard.locked = false;
        play({{c.release, true, {}}, {c.press, !c.swallowed, {"begin"}}, {c.release, !c.swallowed, {"stop"}}});
    }
}

TEST_F(EventTapLogic, NoHotkeyLetsEverythingThrough) {
    useHotkey(hotkeyNone);
    play({{flags(61, kRightOptionDown), true, {}}, {down(96), true, {}}, {flags(61, 0), true, {}}});
}

TEST_F(EventTapLogic, CaptureModeDeliversKeysAndLoneModifiers) {
    useHotkey(61);
    std::vector<CapturedHotkey> captured;
    setCaptureHandler([&](CapturedHotkey hotkey) { captured.push_back(hotkey); });
    const auto pair = [](std::int64_t code, std::uint64_t mods) { return CapturedHotkey{std::make_pair(code, mods)}; };
    struct Case {
        std::string name;
        std::vector<std::pair<KeyEvent, bool>> events;
        std::vector<CapturedHotkey> expected;
    };
    const std::vector<Case> cases = {
        {"Left Shift alone", {{flags(56, kLeftShiftDown), true}, {flags(56, 0), true}}, {pair(56, 0)}},
        {"Shift then A", {{flags(56, kLeftShiftDown), true}, {down(0, kLeftShiftDown), false}, {up(0, kLeftShiftDown), true},
                          {flags(56, 0), true}}, {pair(0, 0x20000)}},
        {"Escape alone cancels", {{down(53), false}}, {std::nullopt}},
        {"Command-Escape", {{flags(55, 0x100008), true}, {down(53, 0x100008), false}}, {pair(53, 0x100000)}},
        {"Caps Lock is no modifier", {{flags(57, 0x10000), true}, {flags(57, 0), true}}, {}},
        {"the latest modifier wins", {{flags(56, kLeftShiftDown), true}, {flags(59, 0x60003), true}, {flags(59, kLeftShiftDown), true},
                                      {flags(56, 0), true}}, {pair(59, 0)}},
        {"Right Option is captured, not recorded", {{flags(61, kRightOptionDown), true}, {flags(61, 0), true}}, {pair(61, 0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured.clear();
        capturePendingModifier.reset();
        for (const auto& [event, through] : c.events) EXPECT_EQ(handleTapEvent(event), through);
        EXPECT_EQ(captured, c.expected);
        EXPECT_EQ(actionsRun(), Strings{}) << "capture starts no recording";
    }
}

TEST_F(EventTapLogic, GrabsWhatItSwallows) {
    struct Case {
        std::int64_t hotkey;
        std::uint64_t modifiers;
        bool capturing;
        platform::GrabPolicy expected;
    };
    const std::vector<Case> cases = {
        {61, 0, false, {std::nullopt, 0, false, 61}},  // a modifier key keeps its meaning elsewhere: named, not grabbed
        {96, 0, false, {96, 0, false}},
        {0, 0x120000 | 0x40, false, {0, 0x120000, false}},
        {hotkeyNone, 0, false, {}},
        {96, 0, true, {std::nullopt, 0, true}},  // recording a hotkey takes the keyboard
    };
    for (const auto& c : cases) {
        useHotkey(c.hotkey, c.modifiers);
        setCaptureHandler(c.capturing ? CaptureHandler([](CapturedHotkey) {}) : nullptr);
        EXPECT_EQ(currentGrabPolicy(), c.expected) << c.hotkey;
    }
    setCaptureHandler(nullptr);
}

TEST_F(EventTapLogic, TheTapThreadWaitsForAccessThenHandlesKeys) {
    useHotkey(61);
    menuHandler = std::make_unique<MenuHandler>();
    const auto accessRowShown = [&] { return test::findRow(fakes.statusBar.item->menu, kAccessRow) != nullptr; };
    ASSERT_TRUE(accessRowShown()) << "the menu offers keyboard access while there is no tap";
    fakes.keyboard.tapAvailable = false;
    startEventTapThread();
    ASSERT_TRUE(test::waitUntil([&] { return fakes.keyboard.tapAttempts >= 3; }, 10));
    fakes.keyboard.tapAvailable = true;
    ASSERT_TRUE(fakes.loop.waitFor([&] { return eventTap.load() != nullptr && logged().size() >= 2; }, 10));
    EXPECT_EQ(logged(), (Strings{"Keyboard watch unavailable \u2014 the fake keyboard is closed",
                                 "Event tap active, push-to-talk key code: 61"}));
    EXPECT_EQ(fakes.loop.sleeps(), std::vector<double>(fakes.keyboard.tapAttempts - 1, 2.0))
        << "two seconds between attempts";
    EXPECT_TRUE(fakes.loop.waitFor([&] { return !accessRowShown(); }, 10))
        << "once the tap exists the menu is rebuilt without the access row";
    menuHandler.reset();

    loggedSinceLastLook();
    EXPECT_TRUE(fakes.keyboard.tap.load()->deliver(flags(61, kRightOptionDown)));
    EXPECT_TRUE(fakes.loop.waitFor([&] { return !fakes.audio.recordings.empty(); }, 10));
    EXPECT_EQ(loggedSinceLastLook(), Strings{"Recording started"});

    setHotkey(96);
    EXPECT_EQ(fakes.keyboard.tap.load()->policy(), (platform::GrabPolicy{96, 0, false})) << "a new hotkey is grabbed at once";
    EXPECT_FALSE(fakes.keyboard.tap.load()->deliver(down(96)));
}

}  // namespace
}  // namespace zelvo
