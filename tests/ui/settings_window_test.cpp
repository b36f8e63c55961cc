// The Settings window's form as the fake window shows it: its layout, what refresh
// puts into each control, and hotkey recording, each worked as a user works the window.
#include <optional>
#include <thread>
#include <utility>

#include "core/preferences.h"
#include "hotkey/push_to_talk.h"
#include "hotkey/tap_thread.h"
#include "models/catalogue.h"
#include "support/daemon_fixture.h"
#include "support/menu_rows.h"
#include "ui/menu/menu_handler.h"
#include "ui/settings/settings_controller.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;
using platform::FormAction;
using platform::FormControl;

// Labels of the visible rows, empty for a row without one. The form has ten rows; hiding the
// typing and download rows leaves these eight, and the tap's arrival also removes the
// accessibility row, leaving seven.
const Strings kRowsWithoutTap = {"Hotkey:", "", "", "Language:", "", "Model:", "", "Startup:"};
const Strings kRowsWithTap = {"Hotkey:", "", "Language:", "", "Model:", "", "Startup:"};
const std::string kRecordingTitle = "Press a key\u2026";

// Tests act through window() as a user would, or through tapReports() as the tap thread would,
// then compare controls, stored preferences and log lines. The controller exists from the start,
// but window() is valid only after the first show().
class SettingsWindow : public test::DaemonFixture {
protected:
    // The tap, the capture handler and the active hotkey are globals that outlive a test, so they
    // return to known values before the controller is made.
    SettingsWindow() {
        eventTap.store(nullptr);
        setCaptureHandler(nullptr);
        {
            // hotkeyLock guards the active hotkey and the capture handler, both shared with the
            // tap thread. The inner scope releases it before the menu handler and the controller
            // are constructed.
            std::lock_guard lock(hotkeyLock);
            activeHotkey = defaultHotkey;
            activeHotkeyModifiers = 0;
        }
        menuHandler = std::make_unique<MenuHandler>();
        settingsController = std::make_unique<SettingsController>();
    }
    ~SettingsWindow() override {
        setCaptureHandler(nullptr);
        // tap is a member and is destroyed right after this body, so the global pointer to it must
        // be cleared first.
        eventTap.store(nullptr);
        settingsController.reset();
        menuHandler.reset();
    }

    SettingsController& controller() { return *settingsController; }
    fake::FakeFormWindow& window() { return *fakes.windows.window; }
    const FormControl& control(const std::string& name) {
        const auto* found = window().control(name);
        // An unknown name fails the test but yields an empty control, so the remaining checks run
        // on without a null dereference. It is static because the caller receives a reference.
        EXPECT_TRUE(found) << name;
        static const FormControl none;
        return found ? *found : none;
    }
    std::string title(const std::string& name) { return control(name).title; }

    // The tap exists, as once keyboard access is granted, and the window hears of it.
    void tapExists() {
        eventTap.store(&tap);
        // Queued on the main loop instead of called directly, after the tap is stored, so the
        // callback finds the tap when runPending() reaches it.
        fakes.loop.async(onEventTapActive);
        fakes.loop.runPending();
    }
    // What the tap thread hands the recording callback, then the main queue's turn.
    void tapReports(CapturedHotkey captured) {
        // The handler is copied under the lock and called after its release, which leaves it free
        // to take hotkeyLock itself.
        CaptureHandler handler;
        {
            std::lock_guard lock(hotkeyLock);
            handler = captureHandler;
        }
        // A fatal assertion leaves this helper only; the calling test carries on and fails in its
        // later checks too.
        ASSERT_TRUE(handler) << "no recording is listening";
        handler(captured);
        // A report takes effect when the main queue runs, not inside the handler call.
        fakes.loop.runPending();
    }
    bool recordingListens() {
        std::lock_guard lock(hotkeyLock);
        return static_cast<bool>(captureHandler);
    }
    // Tells "nothing stored" apart from a stored hotkeyNone, which means that the user cleared the
    // hotkey.
    std::optional<std::int64_t> storedHotkey() {
        if (!fakes.preferences.hasValue(kHotkeyKey)) return std::nullopt;
        return fakes.preferences.integer(kHotkeyKey);
    }

    fake::FakeEventTap tap;
};

TEST_F(SettingsWindow, IsBuiltOnTheFirstShowingCentredOnceAndKeptWhenClosed) {
    // A refresh can come before the window is ever shown, and it must neither create one nor fail.
    controller().refresh();
    EXPECT_EQ(fakes.windows.made, 0) << "no window before the first showing";

    controller().show();
    ASSERT_EQ(fakes.windows.made, 1);
    EXPECT_TRUE(window().isVisible());
    // The fake records its calls in order and never clears them, so the check after the second
    // showing lists the first four events again, followed by a fit and a front without a center.
    EXPECT_EQ(window().events, (Strings{"fit", "center", "fit", "front"}));
    EXPECT_EQ(fakes.dialogs.events, Strings{"activate"});

    window().close();
    EXPECT_FALSE(window().isVisible());
    controller().show();
    EXPECT_EQ(fakes.windows.made, 1) << "closing hides the window, it is not made again";
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(window().events, (Strings{"fit", "center", "fit", "front", "fit", "front"})) << "centred only once";
}

TEST_F(SettingsWindow, LaysOutTenRowsOfLabelledControls) {
    controller().show();
    const auto& form = window().form;
    EXPECT_EQ(form.title, "Settings");
    EXPECT_EQ(form.rowSpacing, 6);
    EXPECT_EQ(form.columnSpacing, 8);
    EXPECT_EQ(form.verticalMargin, 20);
    EXPECT_EQ(form.horizontalMargin, 24);

    struct Row {
        std::string label;
        Strings controls;  // the named controls of the right cell
        double topPadding;
        bool firstBaseline;
    };
    // The expected rows in order. A top padding of 14 opens a new group, and the download row is
    // the one not aligned on its first baseline. An empty list of controls skips the name check
    // for that row.
    const std::vector<Row> rows = {
        {"Hotkey:", {"hotkeyButton", "clearHotkeyButton"}, 0, true},
        {"", {}, 0, true},
        {"", {"accessibilityWarning", "grantAccessibilityButton"}, 0, true},
        {"", {"typingWarning", "allowTypingButton"}, 0, true},
        {"Language:", {"languagePopup"}, 14, true},
        {"", {"showLanguageCheckbox"}, 0, true},
        {"Model:", {"modelPopup"}, 14, true},
        {"", {"modelHint"}, 0, true},
        {"", {"downloadProgress", "downloadLabel", "cancelDownloadButton"}, 0, false},
        {"Startup:", {"loginCheckbox"}, 14, true},
    };
    // Must hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(form.rows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const auto& row = form.rows[i];
        EXPECT_EQ(row.label ? row.label->title : "", rows[i].label);
        Strings names;
        // A cell is either a single named control or a container of named children, so both places
        // are collected.
        if (!row.content.name.empty()) names.push_back(row.content.name);
        for (const auto& child : row.content.children) names.push_back(child.name);
        if (!rows[i].controls.empty()) {
            EXPECT_EQ(names, rows[i].controls);
        }
        EXPECT_EQ(row.topPadding, rows[i].topPadding);
        EXPECT_EQ(row.firstBaseline, rows[i].firstBaseline);
    }
    // The hint row was skipped by name above, so its text, kind and wrap width are checked here.
    EXPECT_EQ(form.rows[1].content.title, "Hold to record, release to transcribe and paste.");
    EXPECT_EQ(form.rows[1].content.kind, platform::ControlKind::hint);
    EXPECT_EQ(form.rows[1].content.wrapWidth, 260);
    EXPECT_EQ(form.rows[0].content.spacing, 6);
    EXPECT_EQ(form.rows[3].content.spacing, 6);
    EXPECT_EQ(form.rows[8].content.spacing, 8);

    struct Look {
        std::string name, title;
        FormAction action;
        std::string symbol;
        double minimumWidth;
    };
    // With nothing stored the hotkey button shows the default, Right Alt. Its minimum width of 160
    // and the pop-up's of 260 are part of the expected layout.
    const std::vector<Look> looks = {
        {"hotkeyButton", "Right Alt", FormAction::hotkeyButtonClicked, "", 160},
        {"clearHotkeyButton", "", FormAction::clearHotkey, "xmark.circle.fill", 0},
        {"accessibilityWarning", "", FormAction::none, "exclamationmark.triangle.fill", 0},
        {"grantAccessibilityButton", "Grant Accessibility Access\u2026", FormAction::grantAccessibility, "", 0},
        {"typingWarning", "", FormAction::none, "exclamationmark.triangle.fill", 0},
        {"allowTypingButton", "Allow Zelvo to Type\u2026", FormAction::askToTypeAgain, "", 0},
        {"languagePopup", "", FormAction::languageChanged, "", 0},
        {"showLanguageCheckbox", "Show language in the tray icon", FormAction::showLanguageChanged, "", 0},
        {"modelPopup", "", FormAction::modelChanged, "", 260},
        {"cancelDownloadButton", "Cancel", FormAction::cancelDownload, "", 0},
        {"loginCheckbox", "Open at login", FormAction::loginChanged, "", 0},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        EXPECT_EQ(title(look.name), look.title);
        EXPECT_EQ(control(look.name).action, look.action);
        EXPECT_EQ(control(look.name).symbol, look.symbol);
        EXPECT_EQ(control(look.name).minimumWidth, look.minimumWidth);
    }
    EXPECT_EQ(control("clearHotkeyButton").symbolDescription, "Clear hotkey");
    EXPECT_EQ(control("downloadProgress").fixedWidth, 140);

    Strings languageTitles;
    for (const auto& item : control("languagePopup").items) languageTitles.push_back(item.title);
    Strings tableNames;
    for (const auto& language : languageTable()) tableNames.push_back(language.name);
    // The order matters as well as the names, because the other tests identify a language by its
    // index: 0 is Auto, 1 English and 3 Deutsch.
    EXPECT_EQ(languageTitles, tableNames) << "one item per language, in table order";
}

TEST_F(SettingsWindow, RefreshShowsTheStoredSettings) {
    // Each case changes one setting from the cleared state and lists what the controls should show
    // after a refresh.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string hotkeyTitle;
        bool clearShown;
        int languageIndex;
        bool showLanguage, login;
    };
    const std::vector<Case> cases = {
        {"nothing stored", [] {}, "Right Alt", true, 0, true, false},
        {"no hotkey", [&] { fakes.preferences.setInteger(kHotkeyKey, hotkeyNone); }, "Record Hotkey", false, 0, true,
         false},
        {"Shift F6",
         [&] {
             // Key code 97 with the modifier bit 0x20000 is titled Shift+F6; code and modifiers
             // are stored under separate keys.
             fakes.preferences.setInteger(kHotkeyKey, 97);
             fakes.preferences.setInteger(kHotkeyModifiersKey, 0x20000);
         },
         "Shift+F6", true, 0, true, false},
        {"German", [&] { fakes.preferences.setText(kLanguageKey, "de"); }, "Right Alt", true, 3, true, false},
        {"unknown code selects Auto", [&] { fakes.preferences.setText(kLanguageKey, "xx"); }, "Right Alt", true,
         0, true, false},
        {"code hidden", [&] { fakes.preferences.setBoolean(kShowLanguageKey, false); }, "Right Alt", true, 0, false,
         false},
        {"login item enabled", [&] { fakes.loginItems.current = platform::LoginItemStatus::enabled; },
         "Right Alt", true, 0, true, true},
        {"login item awaiting approval",
         [&] { fakes.loginItems.current = platform::LoginItemStatus::requiresApproval; }, "Right Alt", true, 0,
         true, false},
    };
    // Shown once for the whole table, so each case checks that refresh() alone brings an open
    // window up to date.
    controller().show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case stored. With the keys absent the defaults apply: Right
        // Alt, the first language and the language code shown.
        for (const char* key : {kHotkeyKey, kHotkeyModifiersKey, kLanguageKey, kShowLanguageKey})
            fakes.preferences.remove(key);
        fakes.loginItems.current = platform::LoginItemStatus::notRegistered;
        c.arrange();
        controller().refresh();
        EXPECT_EQ(title("hotkeyButton"), c.hotkeyTitle);
        EXPECT_EQ(window().shown("clearHotkeyButton"), c.clearShown);
        EXPECT_EQ(control("languagePopup").selectedIndex, c.languageIndex);
        EXPECT_EQ(control("showLanguageCheckbox").on, c.showLanguage);
        // The box is ticked only for an enabled login item. One still awaiting approval counts as
        // off.
        EXPECT_EQ(control("loginCheckbox").on, c.login);
    }
}

TEST_F(SettingsWindow, TheAccessibilityRowHidesOnceTheTapExistsAndTheWindowShrinksWithIt) {
    controller().show();
    EXPECT_EQ(window().shownRowLabels(), kRowsWithoutTap) << "no download row while none runs";
    EXPECT_TRUE(window().shown("grantAccessibilityButton"));
    // Calling back() on an empty list is undefined, so the test stops here if the window was never
    // fitted.
    ASSERT_FALSE(window().fittedRows.empty());
    // Ten rows less the typing and download rows make eight. The tap then hides the accessibility
    // row as well, and the last fit must already count seven.
    EXPECT_EQ(window().fittedRows.back(), 8);

    tapExists();
    EXPECT_EQ(window().shownRowLabels(), kRowsWithTap);
    EXPECT_FALSE(window().shown("grantAccessibilityButton"));
    EXPECT_EQ(window().fittedRows.back(), 7) << "sized to the rows left on the same refresh";
}

TEST_F(SettingsWindow, TheDownloadRowShowsOnlyWhileADownloadRuns) {
    controller().show();
    EXPECT_FALSE(window().shown("cancelDownloadButton"));
    // The field alone decides whether the row shows, so no real download is needed. The fit goes
    // from 8 rows to 9 and back.
    controller().downloadingModel = "small";
    controller().refresh();
    EXPECT_TRUE(window().shown("cancelDownloadButton"));
    EXPECT_EQ(window().fittedRows.back(), 9);
    controller().downloadingModel.reset();
    controller().refresh();
    EXPECT_FALSE(window().shown("cancelDownloadButton"));
    EXPECT_EQ(window().fittedRows.back(), 8);
}

// Every transition of hotkey recording, each from a freshly opened window holding the
// stored hotkey F5.
TEST_F(SettingsWindow, HotkeyRecordingFollowsItsStateTable) {
    // act works the window; the fields after it are the state expected once it returns. hotkey and
    // modifiers are what the preferences should then hold, so a cancelled recording expects the
    // old 96 and 0.
    struct Case {
        std::string name;
        bool withTap;
        std::function<void()> act;
        bool recording;
        std::string buttonTitle;
        bool clearShown;
        std::int64_t hotkey;
        std::uint64_t modifiers;
        int accessibilityOpened;
    };
    const std::vector<Case> cases = {
        {"click without a tap opens the accessibility settings", false, [&] { window().click("hotkeyButton"); },
         false, "F5", true, 96, 0, 1},
        {"click starts a recording", true, [&] { window().click("hotkeyButton"); }, true, kRecordingTitle, false, 96,
         0, 0},
        {"a second click cancels it", true,
         [&] {
             window().click("hotkeyButton");
             window().click("hotkeyButton");
         },
         false, "F5", true, 96, 0, 0},
        {"closing the window cancels it", true,
         [&] {
             window().click("hotkeyButton");
             // Closing must end the recording by itself. The window is shown again so that its
             // controls can be read, and it must not resume.
             window().close();
             controller().show();
         },
         false, "F5", true, 96, 0, 0},
        {"a key ends it with the new hotkey", true,
         [&] {
             window().click("hotkeyButton");
             // The pair is key code and modifiers: 97 without modifiers is F6, and the F5 stored
             // beforehand has code 96.
             tapReports(std::make_pair(std::int64_t{97}, std::uint64_t{0}));
         },
         false, "F6", true, 97, 0, 0},
        {"a key with Shift", true,
         [&] {
             window().click("hotkeyButton");
             tapReports(std::make_pair(std::int64_t{97}, std::uint64_t{0x20000}));
         },
         false, "Shift+F6", true, 97, 0x20000, 0},
        {"a modifier key alone", true,
         [&] {
             window().click("hotkeyButton");
             // A modifier pressed on its own is reported as an ordinary key, here code 61 with no
             // modifier bits, and is accepted as a hotkey.
             tapReports(std::make_pair(std::int64_t{61}, std::uint64_t{0}));
         },
         false, "Right Alt", true, 61, 0, 0},
        {"Escape ends it and keeps the hotkey", true,
         [&] {
             window().click("hotkeyButton");
             // An empty report is how the tap says that Escape was pressed; the recording ends and
             // nothing is stored.
             tapReports(std::nullopt);
         },
         false, "F5", true, 96, 0, 0},
        {"a late report after a cancel is ignored", true,
         [&] {
             window().click("hotkeyButton");
             CaptureHandler late;
             {
                 std::lock_guard lock(hotkeyLock);
                 // Copies the handler while the recording runs, as the tap thread may do just
                 // before the user cancels. The second click below ends the recording, so the
                 // copy's report of 97 must leave F5 in place.
                 late = captureHandler;
             }
             window().click("hotkeyButton");
             late(std::make_pair(std::int64_t{97}, std::uint64_t{0}));
             fakes.loop.runPending();
         },
         false, "F5", true, 96, 0, 0},
        {"only the first of two reports counts", true,
         [&] {
             window().click("hotkeyButton");
             CaptureHandler handler;
             {
                 std::lock_guard lock(hotkeyLock);
                 handler = captureHandler;
             }
             handler(std::make_pair(std::int64_t{97}, std::uint64_t{0}));
             // Both reports are made before the main queue has run, so the second cannot be
             // stopped by clearing the handler. The queued work itself has to drop 98 after 97 has
             // ended the recording.
             handler(std::make_pair(std::int64_t{98}, std::uint64_t{0}));
             fakes.loop.runPending();
         },
         false, "F6", true, 97, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from F5 without modifiers, because earlier cases store other keys.
        fakes.preferences.setInteger(kHotkeyKey, 96);
        fakes.preferences.setInteger(kHotkeyModifiersKey, 0);
        // Access is missing, so a click without a tap leads to the system's accessibility
        // settings, counted once in the first case.
        fakes.accessibility.trusted = false;
        fakes.accessibility.settingsOpened = 0;
        // Stored before the controller is made and shown, so the window is built knowing whether a
        // tap exists.
        eventTap.store(c.withTap ? &tap : nullptr);
        settingsController = std::make_unique<SettingsController>();
        controller().show();

        c.act();
        EXPECT_EQ(controller().isRecordingHotkey, c.recording);
        EXPECT_EQ(recordingListens(), c.recording);
        // tap is shared by the cases, so a hold on the keyboard left behind by one would show up
        // in the next.
        EXPECT_EQ(tap.policy().wholeKeyboard, c.recording) << "the keyboard is held only while recording";
        EXPECT_EQ(title("hotkeyButton"), c.buttonTitle);
        EXPECT_EQ(window().shown("clearHotkeyButton"), c.clearShown);
        EXPECT_EQ(storedHotkey(), c.hotkey);
        EXPECT_EQ(fakes.preferences.integer(kHotkeyModifiersKey), static_cast<std::int64_t>(c.modifiers));
        EXPECT_EQ(fakes.accessibility.settingsOpened, c.accessibilityOpened);
        // The case that just starts a recording ends with its handler still registered; it must
        // not reach the next case.
        setCaptureHandler(nullptr);
    }
}

TEST_F(SettingsWindow, ANewHotkeyIsLoggedAndTakesEffectAtOnceWithoutRebuildingTheMenu) {
    eventTap.store(&tap);
    controller().show();
    // The count is taken after opening, so only a rebuild caused by the new hotkey would change
    // it.
    const int menuBuilds = fakes.statusBar.item->menuBuilds;
    loggedSinceLastLook();
    window().click("hotkeyButton");
    tapReports(std::make_pair(std::int64_t{97}, std::uint64_t{0}));
    EXPECT_EQ(loggedSinceLastLook(), Strings{"Hotkey set to: F6 (code 97, modifiers 0)"});
    // Held to the end of the test, so nothing that takes hotkeyLock may be called below this line.
    std::lock_guard lock(hotkeyLock);
    EXPECT_EQ(activeHotkey, 97);
    EXPECT_EQ(activeHotkeyModifiers, 0u);
    EXPECT_EQ(fakes.statusBar.item->menuBuilds, menuBuilds);
}

TEST_F(SettingsWindow, ClearingTheHotkeyStoresNoneAndTheMenuStopsOfferingAccess) {
    controller().show();
    // The row is offered at first because no tap exists and a hotkey is set. Without this check,
    // its absence at the end would prove nothing.
    ASSERT_NE(test::findRow(fakes.statusBar.item->menu, "Grant Accessibility Access\u2026"), nullptr);
    ASSERT_TRUE(window().click("clearHotkeyButton"));
    // Clearing stores an explicit none. Removing the key instead would bring the default Right Alt
    // back.
    EXPECT_EQ(storedHotkey(), hotkeyNone);
    EXPECT_EQ(fakes.preferences.integer(kHotkeyModifiersKey), 0);
    EXPECT_EQ(title("hotkeyButton"), "Record Hotkey");
    EXPECT_FALSE(window().shown("clearHotkeyButton"));
    EXPECT_FALSE(window().click("clearHotkeyButton")) << "a hidden button cannot be clicked";
    EXPECT_EQ(test::findRow(fakes.statusBar.item->menu, "Grant Accessibility Access\u2026"), nullptr);
}

TEST_F(SettingsWindow, TheLanguageControlsStoreTheirSettingAndTheMenuFollows) {
    controller().show();
    // Fits are counted after opening; an unchanged count later shows that the two controls store
    // their setting without a window refresh.
    const int fits = static_cast<int>(window().fittedRows.size());
    loggedSinceLastLook();

    ASSERT_TRUE(window().chooseTitle("languagePopup", "Deutsch"));
    // The pop-up shows the language's name, while the preference and the log hold its code.
    EXPECT_EQ(fakes.preferences.text(kLanguageKey), "de");
    EXPECT_EQ(loggedSinceLastLook(), Strings{"Language set to: de"});
    EXPECT_EQ(fakes.statusBar.item->menu[0].title, "Language: Deutsch");
    EXPECT_EQ(control("languagePopup").selectedIndex, 3);

    ASSERT_TRUE(window().click("showLanguageCheckbox"));
    EXPECT_EQ(fakes.preferences.boolean(kShowLanguageKey), false);
    EXPECT_EQ(loggedSinceLastLook(), Strings{"Show language code disabled"});
    EXPECT_EQ(fakes.statusBar.item->button->title, "") << "only the symbol in the menu bar";
    ASSERT_TRUE(window().click("showLanguageCheckbox"));
    EXPECT_EQ(loggedSinceLastLook(), Strings{"Show language code enabled"});
    // The code follows the symbol in the menu bar with a leading space, and it is hidden, not
    // lost, while the box is off.
    EXPECT_EQ(fakes.statusBar.item->button->title, " de");

    EXPECT_EQ(static_cast<int>(window().fittedRows.size()), fits) << "neither refreshes the window";
    EXPECT_TRUE(fakes.processes.children.empty()) << "the recognition server is not restarted";

    // The reverse direction: a choice made in the menu has to refresh the open window's pop-up,
    // which moves from index 3 to 1.
    ASSERT_TRUE(fakes.statusBar.item->choose("English"));
    EXPECT_EQ(control("languagePopup").selectedIndex, 1) << "the menu's choice refreshes the window";
}

TEST_F(SettingsWindow, TheLoginCheckBoxShowsTheLoginItemsRealStatus) {
    controller().show();
    ASSERT_TRUE(window().click("loginCheckbox"));
    EXPECT_EQ(fakes.loginItems.registrations, 1);
    // The box is read back after the click, so it reflects the login item's status and not merely
    // the click.
    EXPECT_TRUE(control("loginCheckbox").on);
    ASSERT_TRUE(window().click("loginCheckbox"));
    EXPECT_EQ(fakes.loginItems.unregistrations, 1);
    EXPECT_FALSE(control("loginCheckbox").on);

    // The item is unregistered at this point. The click would tick the box, but the failure leaves
    // the status off, and the box has to follow the status.
    fakes.loginItems.failure = "no autostart directory";
    loggedSinceLastLook();
    ASSERT_TRUE(window().click("loginCheckbox"));
    EXPECT_FALSE(control("loginCheckbox").on) << "a failed registration leaves the box unticked";
    EXPECT_EQ(loggedSinceLastLook(), Strings{"ERROR: could not change open at login: no autostart directory"});
}

TEST_F(SettingsWindow, TheAccessibilityButtonAsksForAccessOnlyWhenItIsMissing) {
    controller().show();
    // The button stays visible because it depends on the tap, not on the access itself. With
    // access already granted and the tap still absent, clicking it opens nothing.
    fakes.accessibility.trusted = true;
    ASSERT_TRUE(window().click("grantAccessibilityButton"));
    EXPECT_EQ(fakes.accessibility.settingsOpened, 0);
    fakes.accessibility.trusted = false;
    ASSERT_TRUE(window().click("grantAccessibilityButton"));
    EXPECT_EQ(fakes.accessibility.settingsOpened, 1);
}

TEST_F(SettingsWindow, TheAccessButtonIsTitledByThePlatformAndLeadsToItsGrant) {
    for (const std::string& access : Strings{"Grant Accessibility Access\u2026", "Set Up the Hotkey\u2026"}) {
        SCOPED_TRACE(access);
        // Set before a new controller is made, since the window takes the platform's title when it
        // is built on its first showing.
        fakes.accessibility.title = access;
        fakes.accessibility.trusted = false;
        fakes.accessibility.settingsOpened = 0;
        settingsController = std::make_unique<SettingsController>();
        controller().show();
        EXPECT_EQ(title("grantAccessibilityButton"), access);
        ASSERT_TRUE(window().click("grantAccessibilityButton"));
        EXPECT_EQ(fakes.accessibility.settingsOpened, 1);
    }
}

// The desktop's refusal to let Zelvo type shows a row in the window and in the menu, each
// with the same button that asks again, whatever the hotkey's access; both are rebuilt on
// the main queue when the platform, on a thread of its own, says the answer changed.
TEST_F(SettingsWindow, ARefusalToTypeShowsItsRowHereAndInTheMenuUntilTheDesktopAllowsIt) {
    const std::string allow = "Allow Zelvo to Type\u2026";
    const auto platformSaysItChanged = [&] {
        // Calls the callback from a second thread and joins it before looking, so the check below
        // sees a finished call and does not race with it.
        std::thread([&] { fakes.accessibility.changed(); }).join();
        // Expects the state from before the change. Right after a refusal is set the button must
        // still be hidden, and right after it is withdrawn still shown; the queued work then flips
        // it.
        EXPECT_EQ(window().shown("allowTypingButton"), !fakes.accessibility.refusal)
            << "nothing changes off the main queue";
        fakes.loop.runPending();
    };
    // Without the tap comes first, because tapExists() leaves the tap registered for the rest of
    // the test.
    for (const bool tap : {false, true}) {
        SCOPED_TRACE(tap ? "with the tap" : "without the tap");
        if (tap) tapExists();
        fakes.accessibility.typingAsked = 0;
        controller().show();
        ASSERT_TRUE(fakes.accessibility.changed) << "the daemon hears of the platform's changes";
        EXPECT_FALSE(window().shown("allowTypingButton"));
        EXPECT_EQ(test::findRow(fakes.statusBar.item->menu, allow), nullptr);

        fakes.accessibility.refusal = "the request was declined";
        platformSaysItChanged();
        EXPECT_TRUE(window().shown("typingWarning"));
        EXPECT_TRUE(window().shown("allowTypingButton"));
        Strings rows = tap ? kRowsWithTap : kRowsWithoutTap;
        // The typing row follows the hotkey and its hint at index 2. Without the tap the
        // accessibility row stands before it, so it moves to index 3.
        rows.insert(rows.begin() + (tap ? 2 : 3), "");
        EXPECT_EQ(window().shownRowLabels(), rows);
        ASSERT_TRUE(window().click("allowTypingButton"));
        // The counter goes to 1 for the window's button and to 2 for the menu's row, showing that
        // both make the same request.
        EXPECT_EQ(fakes.accessibility.typingAsked, 1);
        ASSERT_TRUE(fakes.statusBar.item->choose(allow));
        EXPECT_EQ(fakes.accessibility.typingAsked, 2);
        EXPECT_EQ(fakes.accessibility.settingsOpened, 0) << "asking to type is not the hotkey's access";

        fakes.accessibility.refusal.reset();
        platformSaysItChanged();
        // Withdrawing the refusal has to remove the row from the window and from the menu, so the
        // second pass starts from a clear state.
        EXPECT_FALSE(window().shown("allowTypingButton"));
        EXPECT_EQ(window().shownRowLabels(), tap ? kRowsWithTap : kRowsWithoutTap);
        EXPECT_EQ(test::findRow(fakes.statusBar.item->menu, allow), nullptr);
    }
}

// A desktop that assigns the hotkey itself opens its own dialog; one that only has
// shortcut settings of its own is named in a notice; otherwise the key is recorded.
TEST_F(SettingsWindow, TheHotkeyButtonOpensTheDesktopsShortcutDialogWhereItHasOne) {
    using Dialog = platform::EventTap::ShortcutDialog;
    struct Case {
        Dialog answer;
        bool recording;
        Strings notices;
    };
    // Recording begins only when the desktop offers nothing of its own. If it opened a dialog,
    // that is enough; if it merely has settings, the user gets a notice titled "Set Up the
    // Hotkey".
    const std::vector<Case> cases = {
        {Dialog::none, true, {}},
        {Dialog::opened, false, {}},
        {Dialog::desktopSettings, false, {"Set Up the Hotkey"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        // A new tap per case starts its count of dialogs asked at zero. It lives on the loop's
        // stack, so the global pointer has to be cleared before the body ends.
        fake::FakeEventTap desktopTap;
        desktopTap.shortcutDialog = c.answer;
        fakes.dialogs.notices.clear();
        eventTap.store(&desktopTap);
        settingsController = std::make_unique<SettingsController>();
        controller().show();
        ASSERT_TRUE(window().click("hotkeyButton"));
        EXPECT_EQ(desktopTap.shortcutDialogsAsked, 1);
        EXPECT_EQ(controller().isRecordingHotkey, c.recording);
        EXPECT_EQ(recordingListens(), c.recording);
        Strings noticeTitles;
        for (const auto& [noticeTitle, text] : fakes.dialogs.notices) noticeTitles.push_back(noticeTitle);
        EXPECT_EQ(noticeTitles, c.notices);
        EXPECT_EQ(title("hotkeyButton"), c.recording ? "Press a key\u2026" : "Right Alt");
        // Ends the recording that the first case leaves running, while its tap is still
        // registered.
        controller().stopRecordingHotkey();
        eventTap.store(nullptr);
    }
}

// Where the desktop's shortcut works otherwise than held, the row under the hotkey says how.
TEST_F(SettingsWindow, TheHintUnderTheHotkeyIsTheDesktopsWhereItHasOne) {
    const std::string held = "Hold to record, release to transcribe and paste.";
    // An empty hint means that the desktop has no wording of its own, so the standard sentence
    // about holding the key is expected.
    for (const std::string hint : {"", "Press the key to record, press it again to transcribe and paste."}) {
        SCOPED_TRACE(hint);
        fake::FakeEventTap desktopTap;
        desktopTap.hint = hint;
        eventTap.store(&desktopTap);
        settingsController = std::make_unique<SettingsController>();
        controller().show();
        EXPECT_EQ(title("hotkeyHint"), hint.empty() ? held : hint);
        // Once the tap is gone a refresh has to return to the standard sentence, even if the
        // desktop's own was showing. This also drops the pointer before desktopTap goes out of
        // scope.
        eventTap.store(nullptr);
        controller().refresh();
        EXPECT_EQ(title("hotkeyHint"), held) << "no tap yet";
    }
}

TEST_F(SettingsWindow, TheMenusSettingsItemOpensTheWindow) {
    ASSERT_TRUE(fakes.statusBar.item->choose("Settings\u2026"));
    // The fixture makes the controller but shows nothing, so this one window comes from the menu
    // item. The check has to pass before window() is dereferenced.
    ASSERT_EQ(fakes.windows.made, 1);
    EXPECT_TRUE(window().isVisible());
}

}  // namespace
}  // namespace zelvo
