// The tap, its grabs and the layout characters against an X server of each test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "hotkey/push_to_talk.h"
#include "platform/x11/x11_event_tap.h"
#include "platform/x11/x11_injected_keys.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/xkb/xkb_keycodes.h"
#include "platform/x11/x11_paste_keystroke.h"
#include "platform/x11/key_event_text.h"
#include "platform/x11/x_client.h"
#include "support/daemon_fixture.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/wait.h"
#include "support/x11_input.h"

namespace zelvo::test {
namespace {

using linux_platform::X11EventTap;
using linux_platform::X11Keyboard;
using platform::GrabPolicy;
using platform::KeyEvent;

constexpr double kWaitSeconds = 10;

DesktopOptions xOnly() { return {.windowManager = false, .trayHost = false, .soundServer = false}; }

// A tap made by the keyboard, run on a thread of its own that records what it delivers
// and hands it to the logic, when given one.
class RunningTap {
public:
    explicit RunningTap(X11Keyboard& keyboard, std::function<bool(const KeyEvent&)> logic = {})
        : logic_(std::move(logic)) {
        auto tap = keyboard.createEventTap();
        if (!tap) throw std::runtime_error("no event tap");
        tap_.reset(dynamic_cast<X11EventTap*>(tap->release()));
    }
    ~RunningTap() {
        tap_->stop();
        if (thread_.joinable()) thread_.join();
    }

    void start() {
        thread_ = std::thread([this] {
            tap_->run([this](const KeyEvent& event) {
                const bool through = logic_ ? logic_(event) : true;
                std::lock_guard lock(mutex_);
                events_.push_back(event);
                return through;
            });
        });
    }

    // Sets the policy and waits until the tap has put it in force.
    bool setPolicy(const GrabPolicy& policy) {
        tap_->setGrabPolicy(policy);
        ++policies_;
        return waitUntil([&] { return tap_->policiesApplied() == policies_; }, kWaitSeconds);
    }
    void setPolicyBeforeStart(const GrabPolicy& policy) {
        tap_->setGrabPolicy(policy);
        ++policies_;
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    bool waitForCount(std::size_t n) {
        return waitUntil([&] { return count() >= n; }, kWaitSeconds);
    }
    std::vector<KeyEvent> eventsFrom(std::size_t from) {
        std::lock_guard lock(mutex_);
        return {events_.begin() + static_cast<std::ptrdiff_t>(std::min(from, events_.size())), events_.end()};
    }
    // Types Insert (114) as a mark and returns what the tap reported from `from` up to it:
    // what comes before the mark belongs to the case. None when the mark never came.
    std::optional<std::vector<KeyEvent>> eventsUpToAMark(XInput& input, std::size_t from) {
        input.type({+118, -118});
        const auto endsWithTheMark = [&] {
            const auto events = eventsFrom(from);
            return !events.empty() && events.back().keyCode == 114 && events.back().type == KeyEvent::keyUp;
        };
        if (!waitUntil(endsWithTheMark, kWaitSeconds)) return std::nullopt;
        auto events = eventsFrom(from);
        events.resize(events.size() - 2);
        return events;
    }

private:
    std::function<bool(const KeyEvent&)> logic_;
    std::unique_ptr<X11EventTap> tap_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<KeyEvent> events_;
    std::uint64_t policies_ = 0;
};

std::vector<std::int64_t> codesOf(const std::vector<KeyEvent>& events) {
    std::vector<std::int64_t> codes;
    for (const auto& event : events) codes.push_back(event.keyCode);
    return codes;
}

std::vector<std::int64_t> codesOf(const std::vector<int>& keys) {
    std::vector<std::int64_t> codes;
    for (int key : keys) codes.push_back(linux_platform::virtualKeyForX(static_cast<std::uint32_t>(std::abs(key))));
    return codes;
}

struct TapCase {
    const char* name;
    std::vector<int> keys;  // +k: X keycode k pressed, -k: released
    std::vector<std::string> events;
};

const TapCase kTapCases[] = {
    {"Right Alt", {+108, -108}, {"flags 61 0x80040", "flags 61 0x0"}},
    {"Shift+A", {+50, +38, -38, -50}, {"flags 56 0x20002", "down 0 0x20002", "up 0 0x20002", "flags 56 0x0"}},
    {"Super+Escape",
     {+133, +9, -9, -133},
     {"flags 55 0x100008", "down 53 0x100008", "up 53 0x100008", "flags 55 0x0"}},
    {"Right Control with Left Alt",
     {+105, +64, -64, -105},
     {"flags 62 0x42000", "flags 58 0xc2020", "flags 58 0x42000", "flags 62 0x0"}},
    {"F5 pressed again while held", {+71, +71, -71}, {"down 96 0x0", "repeat 96 0x0", "up 96 0x0"}},
    {"Caps Lock",
     {+66, -66, +38, -38, +66, -66, +38, -38},
     {"flags 57 0x10000", "flags 57 0x10000", "down 0 0x10000", "up 0 0x10000", "flags 57 0x0", "flags 57 0x0",
      "down 0 0x0", "up 0 0x0"}},
    {"Print, which a Mac lacks", {+107, -107}, {"down 363 0x0", "up 363 0x0"}},
};

TEST(X11EventTap, ReportsKeysInVirtualCodesWithTheirFlags) {
    HeadlessDesktop desktop(xOnly());
    XInput input(desktop.display());
    X11Keyboard keyboard(desktop.display());
    RunningTap tap(keyboard);
    tap.start();
    for (const auto& c : kTapCases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = tap.count();
        input.type(c.keys);
        const auto events = tap.eventsUpToAMark(input, from);
        ASSERT_TRUE(events) << testing::PrintToString(describe(tap.eventsFrom(from)));
        EXPECT_EQ(describe(*events), c.events);
    }
}

struct GrabStep {
    const char* name;
    GrabPolicy policy;
    std::vector<int> keys;
    std::vector<int> windowGets;  // keycodes of the presses that reach the focused window
};

const GrabPolicy kNoGrab{};
const GrabPolicy kF5{96, 0, false};
const GrabPolicy kShiftF5{96, 0x20000, false};
const GrabPolicy kOptionSpace{49, 0x80000, false};
const GrabPolicy kCommandF5{96, 0x100000, false};
const GrabPolicy kWholeKeyboard{std::nullopt, 0, true};

const GrabStep kGrabSteps[] = {
    {"nothing grabbed", kNoGrab, {+71, -71}, {71}},
    {"F5", kF5, {+71, -71}, {}},
    {"Shift+F5 while F5 is grabbed", kF5, {+50, +71, -71, -50}, {50, 71}},
    {"F5 with Caps Lock on", kF5, {+66, -66, +71, -71, +66, -66}, {66, 66}},
    {"F5 with Num Lock on", kF5, {+77, -77, +71, -71, +77, -77}, {77, 77}},
    {"Shift+F5", kShiftF5, {+50, +71, -71, -50}, {50}},
    {"F5 once Shift+F5 is grabbed instead", kShiftF5, {+71, -71}, {71}},
    {"Option+Space with Left Alt", kOptionSpace, {+64, +65, -65, -64}, {64}},
    {"Option+Space with Right Alt", kOptionSpace, {+108, +65, -65, -108}, {108}},
    {"Command+F5", kCommandF5, {+133, +71, -71, -133}, {133}},
    {"the whole keyboard", kWholeKeyboard, {+38, -38, +50, +71, -71, -50}, {}},
    {"the whole keyboard let go", kNoGrab, {+38, -38, +71, -71}, {38, 71}},
};

TEST(X11EventTap, GrabsKeepExactlyThePolicysKeysFromTheFocusedWindow) {
    HeadlessDesktop desktop(xOnly());
    XClient client(desktop.display());
    XInput input(desktop.display());
    X11Keyboard keyboard(desktop.display());
    RunningTap tap(keyboard);
    tap.start();
    std::optional<GrabPolicy> current;
    for (const auto& step : kGrabSteps) {
        SCOPED_TRACE(step.name);
        if (step.policy != current) {
            ASSERT_TRUE(tap.setPolicy(step.policy));
            current = step.policy;
        }
        client.takePresses();
        const std::size_t from = tap.count();
        input.type(step.keys);
        // The tap sees every key, grabbed or not.
        ASSERT_TRUE(tap.waitForCount(from + step.keys.size()));
        EXPECT_EQ(codesOf(tap.eventsFrom(from)), codesOf(step.keys));
        EXPECT_EQ(client.takePresses().window, step.windowGets);
    }
}

TEST(X11EventTap, KeepsWorkingWhenAnotherClientHoldsTheKey) {
    HeadlessDesktop desktop(xOnly());
    XClient client(desktop.display());
    XInput input(desktop.display());
    client.grabKey(71);
    X11Keyboard keyboard(desktop.display());
    RunningTap tap(keyboard);
    // As the logic does: the first policy comes before run().
    tap.setPolicyBeforeStart(kF5);
    tap.start();
    ASSERT_TRUE(tap.setPolicy(GrabPolicy{97, 0, false}));  // F6

    client.takePresses();
    input.type({+71, -71, +72, -72});
    ASSERT_TRUE(tap.waitForCount(4));
    EXPECT_EQ(describe(tap.eventsFrom(0)),
              (std::vector<std::string>{"down 96 0x0", "up 96 0x0", "down 97 0x0", "up 97 0x0"}));
    const auto presses = client.takePresses();
    EXPECT_EQ(presses.grab, std::vector<int>{71});
    EXPECT_EQ(presses.window, std::vector<int>{});
}

TEST(X11EventTap, TakesTheWholeKeyboardOnceAnotherClientLetsItGo) {
    HeadlessDesktop desktop(xOnly());
    XClient client(desktop.display());
    XInput input(desktop.display());
    X11Keyboard keyboard(desktop.display());
    RunningTap tap(keyboard);
    tap.start();
    ASSERT_TRUE(client.grabKeyboard());
    ASSERT_TRUE(tap.setPolicy(kWholeKeyboard));
    client.ungrabKeyboard();
    // Once the tap's next attempt has taken the keyboard, nobody else can.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!client.grabKeyboard()) return true;
            client.ungrabKeyboard();
            return false;
        },
        kWaitSeconds));
    client.takePresses();
    input.type({+38, -38});
    ASSERT_TRUE(tap.waitForCount(2));
    EXPECT_EQ(client.takePresses().window, std::vector<int>{});
}

// Layouts and options that put the modifiers on other keys than the US layout does: an
// ordinary-key hotkey is taken by the push-to-talk logic exactly when the tap's grab
// keeps it from the focused window, never one without the other.
struct LayoutHotkeyRow {
    const char* name;
    std::vector<std::string> layout;  // setxkbmap's arguments
    std::int64_t hotkey;
    std::uint64_t modifiers;
    std::vector<int> keys;
    std::vector<int> windowGets;
    std::vector<std::string> actions;  // what the main thread ran: "begin", "stop"
};

constexpr std::uint64_t kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;
const std::vector<std::string> kGerman{"-layout", "de", "-option", ""};
const std::vector<std::string> kCapsAsControl{"-layout", "us", "-option", "", "-option", "ctrl:nocaps"};
const std::vector<std::string> kAltAndSuperSwapped{"-layout", "us", "-option", "", "-option", "altwin:swap_lalt_lwin"};
const std::vector<std::string> kUs{"-layout", "us", "-option", ""};
const std::vector<std::string> kBeginAndStop{"begin", "stop"};

const LayoutHotkeyRow kLayoutHotkeyRows[] = {
    {"Option+F5 with AltGr", kGerman, 96, kOption, {+108, +71, -71, -108}, {108}, kBeginAndStop},
    {"Option+F5 with Left Alt", kGerman, 96, kOption, {+64, +71, -71, -64}, {64}, kBeginAndStop},
    {"F5 with AltGr held", kGerman, 96, 0, {+108, +71, -71, -108}, {108, 71}, {}},
    {"Control+F5 with Caps Lock", kCapsAsControl, 96, kControl, {+66, +71, -71, -66}, {66}, kBeginAndStop},
    {"F5 after Caps Lock", kCapsAsControl, 96, 0, {+66, -66, +71, -71}, {66}, kBeginAndStop},
    {"Option+F5 with Left Super, now Alt", kAltAndSuperSwapped, 96, kOption, {+133, +71, -71, -133}, {133},
     kBeginAndStop},
    {"Option+F5 with Left Alt, now Super", kAltAndSuperSwapped, 96, kOption, {+64, +71, -71, -64}, {64, 71}, {}},
    {"Command+F5 with Left Alt, now Super", kAltAndSuperSwapped, 96, kCommand, {+64, +71, -71, -64}, {64},
     kBeginAndStop},
    {"Option+F5 with Right Alt", kUs, 96, kOption, {+108, +71, -71, -108}, {108}, kBeginAndStop},
};

class OrdinaryHotkeyUnderLayouts : public DaemonFixture {
protected:
    // What the main thread ran, read from what it logged.
    std::vector<std::string> actionsRun() {
        fakes.loop.runPending();
        std::vector<std::string> actions;
        for (const auto& line : loggedSinceLastLook()) {
            if (line == "Recording started" || line == "Already recording, ignoring start") actions.push_back("begin");
            if (line.rfind("Stopping - duration", 0) == 0) actions.push_back("stop");
        }
        return actions;
    }
};

TEST_F(OrdinaryHotkeyUnderLayouts, IsSwallowedExactlyWhenTheLogicTakesIt) {
    if (!run({"sh", "-c", "command -v setxkbmap"}).ok())
        GTEST_SKIP() << "setxkbmap (x11-xkb-utils) is not installed: the layouts cannot change";
    HeadlessDesktop desktop(xOnly());
    XClient client(desktop.display());
    XInput input(desktop.display());
    X11Keyboard keyboard(desktop.display());
    RunningTap tap(keyboard, handleTapEvent);
    tap.start();
    const Environment env{{"DISPLAY", desktop.display()}};
    for (const auto& row : kLayoutHotkeyRows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> setxkbmap{"setxkbmap"};
        setxkbmap.insert(setxkbmap.end(), row.layout.begin(), row.layout.end());
        ASSERT_TRUE(run(setxkbmap, env).ok());
        {
            std::lock_guard lock(hotkeyLock);
            activeHotkey = row.hotkey;
            activeHotkeyModifiers = row.modifiers;
        }
        // The tap puts a policy in force with the keyboard mapping as it is by then.
        ASSERT_TRUE(tap.setPolicy(currentGrabPolicy()));
        client.takePresses();
        loggedSinceLastLook();
        const std::size_t from = tap.count();
        input.type(row.keys);
        ASSERT_TRUE(tap.waitForCount(from + row.keys.size()));
        EXPECT_EQ(client.takePresses().window, row.windowGets);
        EXPECT_EQ(actionsRun(), row.actions);
    }
}

// The daemon's paste keystroke, sent while the user holds keys or the tap holds grabs.
struct PasteRow {
    const char* name;
    GrabPolicy policy;
    std::vector<int> before, after;  // the user's keys around the paste
    std::vector<std::string> events;
    std::vector<int> windowGets;
};

const PasteRow kPasteRows[] = {
    // X gives a grab the whole keyboard while its key is held. The grab is back
    // afterwards: the held key's repeat and its next press stay from the window.
    {"F5 held while it is grabbed", kF5, {+71}, {+71, -71, +71, -71},
     {"down 96 0x0", "repeat 96 0x0", "up 96 0x0", "down 96 0x0", "up 96 0x0"}, {37, 55}},
    {"the whole keyboard grabbed", kWholeKeyboard, {}, {+38, -38}, {"down 0 0x0", "up 0 0x0"}, {37, 55}},
    // The paste lets go of held modifiers at the server; for the logic they stay down
    // until the user lets go.
    {"Left Control held", kNoGrab, {+37}, {-37}, {"flags 59 0x40001", "flags 59 0x0"}, {37, 37, 55}},
    {"Right Alt held", kNoGrab, {+108}, {-108}, {"flags 61 0x80040", "flags 61 0x0"}, {108, 37, 55}},
};

TEST(X11EventTap, LetsThePasteThroughItsGrabsAndKeepsThePastesKeysToItself) {
    HeadlessDesktop desktop(xOnly());
    XClient client(desktop.display());
    XInput input(desktop.display());
    linux_platform::X11InjectedKeys injected;
    X11Keyboard keyboard(desktop.display(), &injected);
    RunningTap tap(keyboard);
    tap.start();
    linux_platform::X11PasteKeystroke paste(desktop.display(), &injected);
    std::optional<GrabPolicy> current;
    for (const auto& row : kPasteRows) {
        SCOPED_TRACE(row.name);
        if (row.policy != current) {
            ASSERT_TRUE(tap.setPolicy(row.policy));
            current = row.policy;
        }
        client.takePresses();
        const std::size_t from = tap.count();
        input.type(row.before);
        // The user holds these keys already when the paste comes: the tap has seen them.
        ASSERT_TRUE(tap.waitForCount(from + row.before.size()));
        paste.post();
        input.type(row.after);
        const auto events = tap.eventsUpToAMark(input, from);
        ASSERT_TRUE(events) << testing::PrintToString(describe(tap.eventsFrom(from)));
        EXPECT_EQ(describe(*events), row.events);
        auto presses = client.takePresses().window;
        std::erase(presses, 118);
        EXPECT_EQ(presses, row.windowGets);
    }
}

struct LayoutRow {
    const char* layout;
    std::int64_t code;
    std::optional<std::string> typed;
};

const LayoutRow kLayoutRows[] = {
    {"us", 0, "a"},          {"us", 6, "z"},  {"us", 16, "y"},       {"us", 41, ";"},
    {"us", 18, "1"},         {"us", 49, " "}, {"us", 96, std::nullopt},  // F5 types nothing
    {"us", 52, std::nullopt},                                             // no key has code 52
    // keypad keys by what they type with Num Lock on; Enter and Num Lock type no sign
    {"us", 89, "7"},         {"us", 82, "0"}, {"us", 65, "."},       {"us", 67, "*"},
    {"us", 75, "/"},         {"us", 78, "-"}, {"us", 69, "+"},       {"us", 76, std::nullopt},
    {"us", 71, std::nullopt},
    {"de", 6, "y"},          {"de", 16, "z"}, {"de", 41, "\u00f6"},  {"de", 27, "\u00df"},
    {"de", 0, "a"},          {"de", 65, ","}, {"de", 92, "9"},       {"us", 6, "z"},
};

TEST(X11Keyboard, TypesTheCharactersOfTheCurrentLayout) {
    HeadlessDesktop desktop(xOnly());
    X11Keyboard keyboard(desktop.display());
    Environment env{{"DISPLAY", desktop.display()}};
    if (!run({"sh", "-c", "command -v setxkbmap"}).ok())
        GTEST_SKIP() << "setxkbmap (x11-xkb-utils) is not installed: the layout rows cannot change the layout";
    std::string layout = "us";
    for (const auto& row : kLayoutRows) {
        SCOPED_TRACE(std::string(row.layout) + ", code " + std::to_string(row.code));
        if (row.layout != layout) {
            ASSERT_TRUE(run({"setxkbmap", row.layout}, env).ok());
            layout = row.layout;
        }
        EXPECT_EQ(keyboard.layoutCharacters(row.code), row.typed);
    }
}

TEST(X11Keyboard, WithoutADisplayHasNoLayoutAndNoTap) {
    X11Keyboard keyboard("not a display");
    EXPECT_EQ(keyboard.layoutCharacters(0), std::nullopt);
    const auto tap = keyboard.createEventTap();
    ASSERT_FALSE(tap);
    EXPECT_EQ(tap.error(), "the X display does not open");
}

}  // namespace
}  // namespace zelvo::test
