/*
 * Runs the update check against faked HTTP, dialogs, preferences, bundle and status bar, and looks
 * at what a user or a log reader would see of it. Most tests set the bundle's keys and the
 * server's answer, call check(), then read back the alerts, the log, the menu's update row, the
 * requests and the stored "dismissed" version. The fakes outlive a menu object, so a test can
 * replace the menu to imitate a restart while the preferences stay. The deployment addresses have
 * to be loaded again whenever a test changes "releasesURL". The last test needs no fixture and
 * compares version strings directly.
 */
#include "update/update_check.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/preferences.h"
#include "hotkey/key_tables.h"
#include "hotkey/push_to_talk.h"
#include "support/daemon_fixture.h"
#include "support/menu_rows.h"
#include "ui/menu/menu_handler.h"
#include "update/deployment.h"
#include "update/version.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

const std::string kCheckRow = "Check for Updates\u2026";
// The message of the offer alert, shared by offer() and by the test that looks at the order of the
// dialog events.
const std::string kNewVersion = "A new version of Zelvo is available!";

// The install itself is not this test's: it only counts the calls.
class CountingMenu : public MenuHandler {
public:
    // Replaces the download and installation with a count, so a test can tell whether an alert's
    // answer led to an install.
    void performUpdate() override { ++installs; }
    int installs = 0;
};

class UpdateCheck : public test::DaemonFixture {
protected:
    // The bundle's keys come before loadDeploymentAddresses(), which has to find the releases
    // address there. Tests that leave these values alone run as an installed 1.9.
    void SetUp() override {
        eventTap.store(nullptr);
        fakes.bundle.info["CFBundleShortVersionString"] = "1.9";
        fakes.bundle.info["releasesURL"] = "http://releases.test";
        loadDeploymentAddresses();
        menu = std::make_unique<CountingMenu>();
    }

    // The answer the releases folder gives to every request.
    void answer(platform::HttpResult result) {
        // The result is captured by value, so the same answer serves any number of requests after
        // this function has returned.
        fakes.http.respond = [result](const platform::HttpRequest&) { return result; };
    }
    // Starts a check and then runs what it left on the loop, so its outcome is in the fakes on
    // return and the caller can assert at once.
    void check(bool userInitiated) {
        menu->checkForUpdate(userInitiated);
        fakes.loop.runPending();
    }
    // The update row of the menu as last built: the one before "Quit".
    std::string updateRow() {
        // With five rows the index is 3, the row before the last. A menu of fewer than two rows
        // makes at() throw instead of reading outside the vector.
        const auto rows = test::titles(fakes.statusBar.item->menu);
        return rows.at(rows.size() - 2);
    }
    // Each alert as its message, "/" and its text.
    Strings alerts() {
        Strings out;
        for (const auto& alert : fakes.dialogs.alerts) out.push_back(alert.messageText + " / " + alert.informativeText);
        return out;
    }

    std::unique_ptr<CountingMenu> menu;
};

// An answer without a transport error. The three fields are the error, the HTTP status and the
// body; a network failure in the table below has the error set, status 0 and no body.
platform::HttpResult ok(std::string body) { return {std::nullopt, 200, std::move(body)}; }

// The whole offer as alerts() renders it, so one comparison covers both the message and the text
// with its two versions.
std::string offer(const std::string& remote, const std::string& local) {
    return kNewVersion + " / Version " + remote + " is now available \u2014 you have " + local +
           ". Would you like to install it now?";
}

// Every row runs the same steps: prepare the state, check once, then compare log, alerts, menu
// row, stored version and number of requests. An automatic check that fails is logged but raises
// no alert; the same failure is shown when the user asked.
TEST_F(UpdateCheck, EachOutcomeIsLoggedShownWhenAskedForAndReachesTheMenu) {
    struct Case {
        std::string name;
        std::optional<std::string> installed;
        std::string releases;
        platform::HttpResult answer;
        bool userInitiated;
        Strings logged;
        Strings alerts;
        std::string row;  // the update row afterwards; the menu offered 1.5 before
        std::optional<std::string> announced;  // "zelvo-update-dismissed" afterwards
    };
    // The row expected whenever a check ends without a verdict: the earlier 1.5 offer stays. A
    // valid answer that is not newer takes the offer away and brings back the plain check row.
    const std::string offered = "Update Available (v1.5)\u2026";
    // "1.10" is 4 bytes, so the padding makes the body exactly as long as the limit allows. The
    // rows with one more space are a single byte over it, which tests both sides of the boundary.
    const std::string padded = "1.10" + std::string(kMaxVersionFileBytes - 4, ' ');
    // "2." and the zeros together have exactly kMaxVersionLength characters, the longest version
    // accepted. One more zero gives the refused row. The accepted row surrounds it with white
    // space, so the length counts after trimming.
    const std::string longest = "2." + std::string(kMaxVersionLength - 2, '0');
    // A body that is no plain version: dropped without a word, whoever asked.
    const auto refused = [&](std::string name, std::string body) -> Case {
        // These rows are user-initiated on purpose: an empty alert list then shows that the
        // refusal is silent even for someone who asked.
        return {std::move(name), "1.9", "http://releases.test", ok(std::move(body)), true,
                {"Update check: invalid remote response"}, {}, offered, std::nullopt};
    };
    // Rows that expect an alert for a newer version also expect it in the preference; the others
    // expect the preference to stay absent. The NUL row passes its length of 4 explicitly, because
    // a plain literal would end at the NUL and become a valid "2.0".
    const std::vector<Case> cases = {
        {"a newer version, with a line end", "1.9", "http://releases.test", ok("1.10\n"), false,
         {"Update check: local=1.9 remote=1.10"}, {offer("1.10", "1.9")}, "Update Available (v1.10)\u2026", "1.10"},
        {"equal versions, asked for", "1.4.2", "http://releases.test", ok(" 1.4.2\r\n"), true,
         {"Update check: local=1.4.2 remote=1.4.2"},
         {"You're up to date! / Zelvo 1.4.2 is currently the newest version available."}, kCheckRow, std::nullopt},
        {"equal versions, automatic", "1.4.2", "http://releases.test", ok("1.4.2"), false,
         {"Update check: local=1.4.2 remote=1.4.2"}, {}, kCheckRow, std::nullopt},
        {"an older version", "2.0", "http://releases.test", ok("1.99"), true, {"Update check: local=2.0 remote=1.99"},
         {"You're up to date! / Zelvo 2.0 is currently the newest version available."}, kCheckRow, std::nullopt},
        {"an empty body", "1.9", "http://releases.test", ok(""), true, {"Update check: invalid remote response"}, {},
         offered, std::nullopt},
        {"white space only", "1.9", "http://releases.test", ok(" \n\t\u3000"), true,
         {"Update check: invalid remote response"}, {}, offered, std::nullopt},
        {"no body", "1.9", "http://releases.test", {std::nullopt, 200, std::nullopt}, true,
         {"Update check: invalid remote response"}, {}, offered, std::nullopt},
        {"not UTF-8", "1.9", "http://releases.test", ok("1.10\xff"), true, {"Update check: invalid remote response"},
         {}, offered, std::nullopt},
        {"64 KB exactly", "1.9", "http://releases.test", ok(padded), false, {"Update check: local=1.9 remote=1.10"},
         {offer("1.10", "1.9")}, "Update Available (v1.10)\u2026", "1.10"},
        {"letters, '-' and '+'", "1.9", "http://releases.test", ok("1.10-rc.1+Build.5\n"), false,
         {"Update check: local=1.9 remote=1.10-rc.1+Build.5"}, {offer("1.10-rc.1+Build.5", "1.9")},
         "Update Available (v1.10-rc.1+Build.5)\u2026", "1.10-rc.1+Build.5"},
        {"32 characters, trimmed", "1.9", "http://releases.test", ok("\t" + longest + " \r\n"), false,
         {"Update check: local=1.9 remote=" + longest}, {offer(longest, "1.9")},
         "Update Available (v" + longest + ")\u2026", longest},
        refused("33 characters", longest + "0"),
        refused("two lines", "1.10\n2.0"),
        refused("a space inside", "1.10 beta"),
        refused("a tab inside", "2.0\t1"),
        refused("a terminal escape", "2.0\x1b[2J"),
        refused("a NUL", std::string("2.0\0", 4)),
        refused("markup", "<b>2.0</b>"),
        refused("a path", "2.0/../../x"),
        refused("a letter outside ASCII", "2.0\u00e9"),
        refused("a line separator inside", "2.0\u20281"),
        {"over 64 KB", "1.9", "http://releases.test", ok(padded + " "), true,
         {"Update check failed: The response is larger than 64 KB."},
         {"Can't Check for Updates / The response is larger than 64 KB."}, offered, std::nullopt},
        {"over 64 KB, automatic", "1.9", "http://releases.test", ok(padded + " "), false,
         {"Update check failed: The response is larger than 64 KB."}, {}, offered, std::nullopt},
        {"a 404 page, asked for", "1.9", "http://releases.test", {std::nullopt, 404, "<html>2.0 Not Found</html>"},
         true, {"Update check failed: HTTP 404"}, {"Can't Check for Updates / HTTP 404"}, offered, std::nullopt},
        {"a 404 page, automatic", "1.9", "http://releases.test", {std::nullopt, 404, "3.0"}, false,
         {"Update check failed: HTTP 404"}, {}, offered, std::nullopt},
        {"a network error, asked for", "1.9", "http://releases.test",
         {"Could not connect to the server.", 0, std::nullopt}, true,
         {"Update check failed: Could not connect to the server."},
         {"Can't Check for Updates / Could not connect to the server."}, offered, std::nullopt},
        {"a network error, automatic", "1.9", "http://releases.test", {"Timeout was reached", 0, std::nullopt}, false,
         {"Update check failed: Timeout was reached"}, {}, offered, std::nullopt},
        {"no installed version, asked for", std::nullopt, "http://releases.test", ok("2.0"), true,
         {"Update check: no installed version"},
         {"Can't Check for Updates / No installed version found. This is probably a development build."}, offered,
         std::nullopt},
        {"an empty installed version, automatic", "", "http://releases.test", ok("2.0"), false,
         {"Update check: no installed version"}, {}, offered, std::nullopt},
        {"no releases address, asked for", "1.9", "", ok("2.0"), true, {"Update check failed: no releases address"},
         {"Can't Check for Updates / This build of Zelvo has no update address."}, offered, std::nullopt},
        {"no releases address, automatic", "1.9", "", ok("2.0"), false, {"Update check failed: no releases address"},
         {}, offered, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Erasing first keeps two states apart: a row with nullopt has no key at all, a row with
        // "" has an empty one. Both must count as no installed version.
        fakes.bundle.info.erase("CFBundleShortVersionString");
        if (c.installed) fakes.bundle.info["CFBundleShortVersionString"] = *c.installed;
        fakes.bundle.info["releasesURL"] = c.releases;
        loadDeploymentAddresses();
        // Two automatic rows offer the same 1.10. Without this removal the first would leave it
        // stored as announced and the later one would stay silent.
        fakes.preferences.remove(kUpdateDismissedKey);
        fakes.dialogs.alerts.clear();
        // Each row starts from a menu that offers 1.5, so it shows whether the check kept,
        // replaced or removed that offer.
        menu->updateAvailable = "1.5";
        menu->rebuildMenu();
        answer(c.answer);
        // The fake keeps the requests of earlier rows, so the test below compares the growth and
        // not the total.
        const auto requestsBefore = fakes.http.requests().size();
        // Called for its effect: it moves the mark past the lines logged so far, and the next call
        // returns just what the check logged.
        loggedSinceLastLook();

        check(c.userInitiated);
        EXPECT_EQ(loggedSinceLastLook(), c.logged);
        EXPECT_EQ(alerts(), c.alerts);
        EXPECT_EQ(updateRow(), c.row);
        EXPECT_EQ(fakes.preferences.text(kUpdateDismissedKey), c.announced);
        // Without an installed version or an address the check has to stop before the network. The
        // answer is served in those rows too, so a request sent by mistake would be counted.
        const bool reachesOut = c.installed && !c.installed->empty() && !c.releases.empty();
        EXPECT_EQ(fakes.http.requests().size(), requestsBefore + (reachesOut ? 1 : 0));
        EXPECT_EQ(menu->installs, 0) << "no alert was answered with the install";
    }
}

// The time stamp comes from the real clock, so the test brackets it between two readings instead
// of expecting one value.
TEST_F(UpdateCheck, AsksForTheVersionFileWithATimeStampAndATenSecondLimit) {
    answer(ok("1.9"));
    // Whole seconds since the epoch, the same unit as the stamp in the address; a finer reading
    // could come out later than a stamp cut to the second.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto before = now();
    check(false);
    const auto after = now();
    const auto requests = fakes.http.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string prefix = "http://releases.test/version.txt?t=";
    ASSERT_EQ(requests[0].url.substr(0, prefix.size()), prefix);
    const std::string stamp = requests[0].url.substr(prefix.size());
    // An empty stamp would pass the digit test below, since no wrong character is found in it, and
    // would then make std::stoll throw.
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
    EXPECT_GE(std::stoll(stamp), before);
    EXPECT_LE(std::stoll(stamp), after);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].timeoutSeconds, 10.0);
}

// The steps build on each other through the stored version and must stay in this order. 2.0 is
// announced at first and then suppressed for automatic checks; a request by the user shows it
// again, and 2.1 differs from what is stored, so it is announced.
TEST_F(UpdateCheck, ANewVersionIsAnnouncedOnceToAutomaticChecksAndAgainWhenAskedFor) {
    answer(ok("2.0"));
    struct Step {
        std::string name;
        std::function<void()> act;
        bool alerted;
    };
    const std::vector<Step> steps = {
        {"the first automatic check", [&] { check(false); }, true},
        {"the next automatic check", [&] { check(false); }, false},
        {"an automatic check after a restart", [&] {
             // A new menu has lost what the old one held in memory while the fake preferences
             // remain, so the silence can come only from the stored version.
             menu = std::make_unique<CountingMenu>();
             check(false);
         }, false},
        {"a check the user asked for", [&] { check(true); }, true},
        {"an automatic check after that", [&] { check(false); }, false},
        {"an automatic check finding another version", [&] {
             answer(ok("2.1"));
             check(false);
         }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        fakes.dialogs.alerts.clear();
        step.act();
        EXPECT_EQ(alerts().size(), step.alerted ? 1u : 0u);
        // The stored version is dereferenced here, which the first step makes possible by
        // announcing 2.0. The row is expected to read v2.0 through five steps and v2.1 after the
        // last.
        EXPECT_EQ(updateRow(), "Update Available (v" + *fakes.preferences.text(kUpdateDismissedKey) + ")\u2026")
            << "the menu offers the version whether announced or not";
    }
    EXPECT_EQ(fakes.preferences.text(kUpdateDismissedKey), "2.1");
    EXPECT_EQ(menu->installs, 0) << "every alert was closed";
}

TEST_F(UpdateCheck, TheOfferComesForwardAndOnlyItsFirstButtonInstalls) {
    answer(ok("2.0"));
    struct Case {
        std::string answer;
        int installs;
    };
    // The empty answer stands for an alert closed without choosing a button, and it must count
    // like "Remind Me Later".
    const std::vector<Case> cases = {{"Install Update", 1}, {"Remind Me Later", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.empty() ? "closed" : c.answer);
        // A fresh menu starts its count at 0, so an install in the first case doesn't carry over
        // into the next ones.
        menu = std::make_unique<CountingMenu>();
        fakes.dialogs.events.clear();
        fakes.dialogs.alerts.clear();
        if (!c.answer.empty()) fakes.dialogs.answers = {c.answer};
        // The check is user-initiated because 2.0 is stored as announced after the first case, and
        // an automatic check would then show no alert.
        check(true);
        // The order matters: the application is activated before the alert opens, so the alert
        // doesn't appear behind other windows.
        EXPECT_EQ(fakes.dialogs.events, (Strings{"activate", "alert: " + kNewVersion}));
        ASSERT_EQ(fakes.dialogs.alerts.size(), 1u);
        EXPECT_EQ(fakes.dialogs.alerts[0].buttons, (Strings{"Install Update", "Remind Me Later"}));
        EXPECT_EQ(fakes.dialogs.alerts[0].style, platform::AlertStyle::informational);
        EXPECT_EQ(menu->installs, c.installs);
        EXPECT_EQ(updateRow(), "Update Available (v2.0)\u2026") << "the menu keeps offering it";
    }
}

// Installed and served version are both 1.9, which leads to the message that there is nothing
// newer.
TEST_F(UpdateCheck, MessagesComeForwardWithOneOkButton) {
    answer(ok("1.9"));
    check(true);
    EXPECT_EQ(fakes.dialogs.events, (Strings{"activate", "alert: You're up to date!"}));
    ASSERT_EQ(fakes.dialogs.alerts.size(), 1u);
    EXPECT_EQ(fakes.dialogs.alerts[0].buttons, Strings{"OK"});
}

// Clicking the item needs no run of the loop, as the offer is made from the values at hand. Either
// version missing is written as "unknown".
TEST_F(UpdateCheck, TheMenuItemOffersTheKnownVersionOrUnknown) {
    struct Case {
        std::optional<std::string> available, installed;
        std::string offered;
    };
    const std::vector<Case> cases = {
        {"2.0", "1.9", offer("2.0", "1.9")},
        {std::nullopt, std::nullopt, offer("unknown", "unknown")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offered);
        fakes.bundle.info.erase("CFBundleShortVersionString");
        if (c.installed) fakes.bundle.info["CFBundleShortVersionString"] = *c.installed;
        fakes.dialogs.alerts.clear();
        menu->updateAvailable = c.available;
        menu->updateMenuItemClicked();
        EXPECT_EQ(alerts(), Strings{c.offered});
    }
    EXPECT_TRUE(fakes.http.requests().empty()) << "the item offers what is known, it does not check";
}

// In "1.10" against "1.9" the runs 10 and 9 compare as numbers, though '1' sorts before '9'.
// "1.01" and "1.1" are equal in value, so neither is newer than the other. The long pair exceeds
// 64 bits, so the comparison can't rest on converting a run to an integer. When one string is the
// beginning of the other, the longer is newer.
TEST(VersionOrder, DigitRunsCompareByValueAndEverythingElseAsCharacters) {
    struct Case {
        std::string a, b;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"1.10", "1.9", true},       {"1.9", "1.10", false},      {"2.0", "1.99", true},
        {"1.4.2", "1.4.2", false},   {"1.4.10", "1.4.9", true},   {"1.4.2.1", "1.4.2", true},
        {"1.4", "1.4.0", false},     {"1.01", "1.1", false},      {"1.1", "1.01", false},
        {"1.0b", "1.0a", true},      {"1.0", "1.0a", false},      {"10", "9", true},
        {"100000000000000000000001", "99999999999999999999999", true},
        {"1.2-rc2", "1.2-rc10", false}, {"", "1.0", false},       {"1.0", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isNewer(c.a, c.b), c.newer) << c.a << " than " << c.b;
}

}  // namespace
}  // namespace zelvo
