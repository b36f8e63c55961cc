#include "ui/menu/menu_handler.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/preferences.h"
#include "hotkey/push_to_talk.h"
#include "hotkey/key_tables.h"
#include "support/daemon_fixture.h"
#include "support/menu_rows.h"
#include "ui/menu/about_panel.h"
#include "update/deployment.h"

namespace zelvo {
namespace {

using platform::MenuAction;
using platform::MenuItemModel;
using Strings = std::vector<std::string>;
using test::checkedTitles;
using test::findRow;
using test::titles;

const std::string kAccessRow = "Grant Accessibility Access\u2026";
const Strings kDefaultRows = {"Language: Auto", kAccessRow, "-", "Settings\u2026", "-", "About Zelvo",
                              "Check for Updates\u2026", "Quit"};
const Strings kRowsOnceTheTapExists = {"Language: Auto", "-", "Settings\u2026", "-", "About Zelvo",
                                       "Check for Updates\u2026", "Quit"};

using NamesAndCodes = std::vector<std::pair<std::string, std::string>>;
const NamesAndCodes kLanguageRows = {
    {"Auto", "auto"},    {"English", "en"}, {"Nederlands", "nl"}, {"Deutsch", "de"}, {"Français", "fr"},
    {"Español", "es"},   {"Italiano", "it"}, {"Português", "pt"}, {"日本語", "ja"},   {"中文", "zh"},
    {"한국어", "ko"},    {"Русский", "ru"}, {"Polski", "pl"},     {"Svenska", "sv"}, {"Dansk", "da"},
    {"Norsk", "no"},     {"Suomi", "fi"},   {"Türkçe", "tr"},     {"العربية", "ar"}, {"हिन्दी", "hi"},
    {"Українська", "uk"},
};

// Each row's title and language code, "-" and "" for a separator.
NamesAndCodes namesAndCodes(const std::vector<MenuItemModel>& rows) {
    NamesAndCodes out;
    for (const auto& row : rows)
        out.emplace_back(row.separator ? "-" : row.title, row.representedObject.value_or(""));
    return out;
}

class Menu : public test::DaemonFixture {
protected:
    void SetUp() override {
        eventTap.store(nullptr);
        std::lock_guard lock(hotkeyLock);
        activeHotkey = defaultHotkey;
    }
    void TearDown() override { menuHandler.reset(); }
    MenuHandler& make() {
        menuHandler = std::make_unique<MenuHandler>();
        return *menuHandler;
    }
    fake::FakeStatusItem& item() { return *fakes.statusBar.item; }
};

TEST_F(Menu, DefaultMenuOffersKeyboardAccessUntilTheTapExists) {
    auto& menu = make();
    EXPECT_EQ(titles(item().menu), kDefaultRows);
    struct Row {
        std::string title, keyEquivalent;
        MenuAction action;
        std::string image;
    };
    const std::vector<Row> rows = {
        {"Language: Auto", "", MenuAction::none, ""},
        {kAccessRow, "", MenuAction::openAccessibilitySettings, "exclamationmark.triangle"},
        {"Settings\u2026", ",", MenuAction::openSettings, ""},
        {"About Zelvo", "", MenuAction::showAbout, ""},
        {"Check for Updates\u2026", "", MenuAction::checkForUpdatesClicked, ""},
        {"Quit", "q", MenuAction::quitApp, ""},
    };
    for (const auto& expected : rows) {
        SCOPED_TRACE(expected.title);
        const auto* row = findRow(item().menu, expected.title);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->keyEquivalent, expected.keyEquivalent);
        EXPECT_EQ(row->action, expected.action);
        EXPECT_EQ(row->image, expected.image);
    }

    auto withSeparator = kLanguageRows;
    withSeparator.insert(withSeparator.begin() + 1, {"-", ""});
    EXPECT_EQ(namesAndCodes(item().menu[0].submenu), withSeparator) << "Auto, a separator, then the languages";
    EXPECT_EQ(checkedTitles(item().menu[0].submenu), Strings{"Auto"});
    EXPECT_EQ(namesAndCodes(menu.languageItems), kLanguageRows);

    ASSERT_TRUE(item().button);
    EXPECT_EQ(item().button->image, "waveform");
    EXPECT_EQ(item().button->accessibilityDescription, "Zelvo");
    EXPECT_EQ(item().button->position, platform::ImagePosition::imageLeading);
    EXPECT_EQ(item().button->title, " auto");

    static int tapStandIn;
    eventTap.store(reinterpret_cast<platform::EventTap*>(&tapStandIn));
    menu.rebuildMenu();
    eventTap.store(nullptr);
    EXPECT_EQ(titles(item().menu), kRowsOnceTheTapExists);
}

TEST_F(Menu, ChoosingALanguageStoresItLogsItAndChecksOnlyIt) {
    make();
    ASSERT_TRUE(item().choose("Deutsch"));
    EXPECT_EQ(fakes.preferences.text(kLanguageKey), "de");
    EXPECT_EQ(logged(), Strings{"Language set to: de"});
    EXPECT_EQ(titles(item().menu)[0], "Language: Deutsch");
    EXPECT_EQ(checkedTitles(item().menu[0].submenu), Strings{"Deutsch"});
    EXPECT_EQ(item().button->title, " de");
    EXPECT_EQ(item().button->toolTip, "Zelvo \u2014 Language: Deutsch");
}

TEST_F(Menu, StoredSettingsShapeTheMenu) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string parent;
        Strings checkedItems;
        platform::ImagePosition position;
        std::string buttonTitle;
        bool accessRow;
    };
    const std::vector<Case> cases = {
        {"unknown code", [&] { fakes.preferences.setText(kLanguageKey, "xx"); }, "Language: Auto", {},
         platform::ImagePosition::imageLeading, " xx", true},
        {"code hidden", [&] { fakes.preferences.setBoolean(kShowLanguageKey, false); }, "Language: Auto", {"Auto"},
         platform::ImagePosition::imageOnly, "", true},
        {"no hotkey", [&] { fakes.preferences.setInteger(kHotkeyKey, hotkeyNone); }, "Language: Auto", {"Auto"},
         platform::ImagePosition::imageLeading, " auto", false},
        {"Japanese", [&] { fakes.preferences.setText(kLanguageKey, "ja"); }, "Language: 日本語", {"日本語"},
         platform::ImagePosition::imageLeading, " ja", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from an empty store each time.
        for (const char* key : {kLanguageKey, kShowLanguageKey, kHotkeyKey}) fakes.preferences.remove(key);
        c.arrange();
        make();
        EXPECT_EQ(item().menu[0].title, c.parent);
        EXPECT_EQ(checkedTitles(item().menu[0].submenu), c.checkedItems);
        EXPECT_EQ(item().button->position, c.position);
        EXPECT_EQ(item().button->title, c.buttonTitle);
        EXPECT_EQ(findRow(item().menu, kAccessRow) != nullptr, c.accessRow);
    }
}

TEST_F(Menu, TheUpdateRowFollowsTheUpdateState) {
    struct Case {
        std::optional<std::string> available;
        bool installing;
        std::string title;
        MenuAction action;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, "Check for Updates\u2026", MenuAction::checkForUpdatesClicked, true},
        {"1.4.2", false, "Update Available (v1.4.2)\u2026", MenuAction::updateMenuItemClicked, true},
        {"1.4.2", true, "Installing Update\u2026", MenuAction::none, false},
    };
    auto& menu = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        menu.updateAvailable = c.available;
        menu.isInstallingUpdate = c.installing;
        menu.rebuildMenu();
        auto expected = kDefaultRows;
        std::replace(expected.begin(), expected.end(), std::string("Check for Updates\u2026"), c.title);
        EXPECT_EQ(titles(item().menu), expected);
        const auto* row = findRow(item().menu, c.title);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->action, c.action);
        EXPECT_EQ(row->enabled, c.enabled);
    }
}

TEST_F(Menu, WithoutAButtonTheMenuIsStillBuilt) {
    fakes.statusBar.withButton = false;
    make();
    EXPECT_FALSE(item().button);
    EXPECT_EQ(titles(item().menu), kDefaultRows);
}

TEST_F(Menu, QuitLogsAndExitsWithZero) {
    make();
    try {
        item().choose("Quit");
        FAIL() << "Quit returned";
    } catch (const fake::FakeApplication::Exited& exited) {
        EXPECT_EQ(exited.status, 0);
    }
    const auto lines = logged();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Quit from menu");
    EXPECT_EQ(lines.back(), "Daemon shutting down");
}

TEST_F(Menu, AccessibilityItemLeadsToTheGrantOnlyWhenNeeded) {
    make();
    fakes.accessibility.trusted = true;
    item().choose(kAccessRow);
    EXPECT_EQ(fakes.accessibility.settingsOpened, 0);
    fakes.accessibility.trusted = false;
    item().choose(kAccessRow);
    EXPECT_EQ(fakes.accessibility.settingsOpened, 1);
}

TEST_F(Menu, TheAccessRowIsTitledByThePlatformAndLeadsToItsGrant) {
    for (const std::string& access : Strings{kAccessRow, "Set Up the Hotkey\u2026"}) {
        SCOPED_TRACE(access);
        fakes.accessibility.title = access;
        fakes.accessibility.trusted = false;
        fakes.accessibility.settingsOpened = 0;
        make();
        Strings expected = kDefaultRows;
        expected[1] = access;
        EXPECT_EQ(titles(item().menu), expected);
        EXPECT_TRUE(item().choose(access));
        EXPECT_EQ(fakes.accessibility.settingsOpened, 1);
    }
}

// Beside the hotkey's access row, or alone once the tap exists; whatever the hotkey.
TEST_F(Menu, ARefusalToTypeAddsARowThatAsksTheDesktopAgain) {
    const std::string allow = "Allow Zelvo to Type\u2026";
    static int tapStandIn;
    struct Case {
        std::string name;
        bool tap;
        std::int64_t hotkey;
        std::size_t at;
    };
    const std::vector<Case> cases = {
        {"no tap yet", false, defaultHotkey, 2},
        {"the tap exists", true, defaultHotkey, 1},
        {"no hotkey", false, hotkeyNone, 1},
    };
    fakes.accessibility.refusal = "the request was declined";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.accessibility.typingAsked = 0;
        fakes.preferences.setInteger(kHotkeyKey, c.hotkey);
        eventTap.store(c.tap ? reinterpret_cast<platform::EventTap*>(&tapStandIn) : nullptr);
        make();
        eventTap.store(nullptr);
        ASSERT_GT(item().menu.size(), c.at);
        const auto& row = item().menu[c.at];
        EXPECT_EQ(row.title, allow);
        EXPECT_EQ(row.action, MenuAction::askToTypeAgain);
        EXPECT_EQ(row.image, "exclamationmark.triangle");
        EXPECT_EQ(item().menu[c.at + 1].separator, true);
        EXPECT_TRUE(item().choose(allow));
        EXPECT_EQ(fakes.accessibility.typingAsked, 1);
        EXPECT_EQ(fakes.accessibility.settingsOpened, 0);
    }
}

TEST_F(Menu, AboutShowsNameVersionIconAndTheTwoLinks) {
    fakes.bundle.bundlePath = "/opt/Zelvo.app";
    loadDeploymentAddresses();
    fakes.application.icon = "/opt/Zelvo.app/share/zelvo/icons/AppIcon.svg";
    make();
    item().choose("About Zelvo");
    EXPECT_EQ(fakes.dialogs.events, (Strings{"activate", "about"}));
    const auto& about = *fakes.dialogs.about;
    EXPECT_EQ(about.applicationName, "Zelvo");
    EXPECT_EQ(about.applicationVersion, "dev") << "a bundle without a version";
    EXPECT_EQ(about.version, "");
    EXPECT_EQ(about.applicationIcon, "/opt/Zelvo.app/share/zelvo/icons/AppIcon.svg");
    ASSERT_EQ(about.credits.size(), 4u);
    EXPECT_EQ(about.credits[0].text, "Made by ");
    EXPECT_TRUE(about.credits[0].secondaryColor);
    EXPECT_FALSE(about.credits[0].link);
    EXPECT_EQ(about.credits[1].text, "Fennick");
    EXPECT_FALSE(about.credits[1].link) << "no maker's address: the name without a link";
    EXPECT_EQ(about.credits[2].text, "\n\n");
    EXPECT_EQ(about.credits[2].pointSize, 4);
    EXPECT_EQ(about.credits[3].text, "Documentation & Setup Guide");
    EXPECT_EQ(about.credits[3].link, "file:///opt/Zelvo.app/share/zelvo/doc/index.html");

    fakes.bundle.info["CFBundleShortVersionString"] = "1.4.0";
    makerURL = "https://example.org/fennick";
    EXPECT_EQ(aboutPanelModel().applicationVersion, "1.4.0");
    EXPECT_EQ(aboutPanelModel().credits[1].link, "https://example.org/fennick");
}

TEST_F(Menu, AboutLinksTheRunningBundlesDocumentationUnlessTheBuildNamesAPage) {
    const struct {
        std::string bundlePath;
        std::string siteSetting;
        std::optional<std::string> link;
    } cases[] = {
        {"/opt/Zelvo.app", "", "file:///opt/Zelvo.app/share/zelvo/doc/index.html"},
        {"/home/ann/My Apps/Zelvo.app", "", "file:///home/ann/My%20Apps/Zelvo.app/share/zelvo/doc/index.html"},
        {"/srv/100%/a#b?c/Zelvo.app", "", "file:///srv/100%25/a%23b%3Fc/Zelvo.app/share/zelvo/doc/index.html"},
        {"/opt/Z\u00e9lvo [new]/Zelvo.app", "", "file:///opt/Z%C3%A9lvo%20%5Bnew%5D/Zelvo.app/share/zelvo/doc/index.html"},
        {"/opt/R&D (old)/a+b,c@d:e/Zelvo.app", "", "file:///opt/R&D%20(old)/a+b,c@d:e/Zelvo.app/share/zelvo/doc/index.html"},
        {"/opt/Zelvo.app", "https://zelvo.example/guide", "https://zelvo.example/guide"},
        {".", "", std::nullopt},
    };
    for (const auto& c : cases) {
        fakes.bundle.bundlePath = c.bundlePath;
        fakes.bundle.info["siteURL"] = c.siteSetting;
        loadDeploymentAddresses();
        EXPECT_EQ(aboutPanelModel().credits[3].link, c.link) << c.bundlePath << " " << c.siteSetting;
    }
}

}  // namespace
}  // namespace zelvo
