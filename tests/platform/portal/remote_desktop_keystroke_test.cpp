// The paste chord through the RemoteDesktop portal, against the stand-in portal on a bus of
// the test's own. GNOME's and KDE's portals here are version 1: restore tokens, refusals on
// demand and sessions closed at will are the stand-in's.
#include "platform/portal/remote_desktop_keystroke.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "support/daemon_fixture.h"
#include "support/stand_in_portal/private_bus.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::linux_platform {
namespace {

using Strings = std::vector<std::string>;
using Offers = test::StandInPortal::Offers;

// The second number is the RemoteDesktop version, where 0 leaves the interface out. The third
// holds the device types as bits: 7 is keyboard 1, pointer 2 and touchscreen 4.
constexpr Offers kVersion1{0, 1, 7}, kVersion2{0, 2, 7};

// Builds on the daemon fixture for its log, which these tests read to check what the user would
// find there and that no token appears.
class RemoteDesktop : public test::DaemonFixture {
protected:
    // The chord is moved into place, and the callback for state changes stays unset; a test that
    // wants it sets it on the returned value.
    RemoteDesktopKeystroke::Options options(KeysymChord chord = kShiftInsert) const {
        return {bus.address(), tokenPath, std::move(chord)};
    }

    // The keys the portal was sent, "KEYSYM down|up", rejected ones marked.
    static Strings keys(const test::StandInPortal& portal, const std::string& session = {}) {
        Strings out;
        for (const auto& line : portal.asked()) {
            // Both prefixes end in a space, so "key " does not also match a "key-rejected" line.
            const bool taken = line.rfind("key ", 0) == 0, rejected = line.rfind("key-rejected ", 0) == 0;
            if (!taken && !rejected) continue;
            // For "key /s/1 ffe1 down" path is 4 and keysym is 9. The session is then the 9 - 1 -
            // 4 = 4 characters "/s/1", and the rest is "ffe1 down".
            const auto path = line.find(' ') + 1, keysym = line.find(' ', path) + 1;
            // An empty session skips this check, for callers that only care which keys were sent.
            if (!session.empty()) {
                EXPECT_EQ(line.substr(path, keysym - 1 - path), session) << line;
            }
            out.push_back((rejected ? "rejected " : "") + line.substr(keysym));
        }
        return out;
    }
    // The handle of the newest session, since later lines overwrite earlier ones; 11 is the length
    // of "rd-session ". Empty if no session was asked for, which callers have to check where it
    // matters.
    static std::string session(const test::StandInPortal& portal) {
        std::string last;
        for (const auto& line : portal.asked())
            if (line.rfind("rd-session ", 0) == 0) last = line.substr(11);
        return last;
    }
    static std::size_t count(const Strings& lines, const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& line : lines) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    test::PrivateBus bus;
    // Has to stay above tokenPath, which is built from it: members are initialised in the order
    // they are declared.
    test::TempDir home;
    // Its folder does not exist yet.
    const std::string tokenPath = home.file("config/zelvo/remote-desktop-token");
};

// A Shift tap first, which GNOME swallows in place of the first key of the first paste.
const Strings kWarmUp{"ffe1 down", "ffe1 up"};

// The first list is taken by value, so appending changes a copy and kWarmUp stays as it is.
Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(RemoteDesktop, SendsOneChordAsKeysymsAndAlwaysReleasesWhatWentDown) {
    struct Case {
        std::string name;
        KeysymChord chord;
        std::optional<unsigned> rejected;
        bool sent;
        Strings keys;
    };
    // Modifiers go down in order, then the key goes down and up, then the modifiers come up in
    // reverse. After a refusal only what went down comes up: with Shift refused, Control is
    // released, Shift gets no release and V is never tried.
    const std::vector<Case> cases = {
        {"Shift+Insert", kShiftInsert, std::nullopt, true, {"ffe1 down", "ff63 down", "ff63 up", "ffe1 up"}},
        {"Control+V", kControlV, std::nullopt, true, {"ffe3 down", "76 down", "76 up", "ffe3 up"}},
        {"Control+Shift+V",
         {{kKeysymControlL, kKeysymShiftL}, kKeysymV},
         std::nullopt,
         true,
         {"ffe3 down", "ffe1 down", "76 down", "76 up", "ffe1 up", "ffe3 up"}},
        {"the key refused", kShiftInsert, kKeysymInsert, false, {"ffe1 down", "rejected ff63 down", "ffe1 up"}},
        {"a modifier refused",
         {{kKeysymControlL, kKeysymShiftL}, kKeysymV},
         kKeysymShiftL,
         false,
         {"ffe3 down", "rejected ffe1 down", "ffe3 up"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Outlives the keystroke in the inner block, so that the close request sent when that one
        // ends is still recorded.
        test::StandInPortal portal(bus, kVersion1);
        std::string opened;
        {
            RemoteDesktopKeystroke keystroke(options(c.chord));
            // Settled here means the session is open and the warm-up has been sent, as the next
            // check of the keys relies on.
            ASSERT_TRUE(keystroke.waitUntilSettled(10));
            opened = session(portal);
            ASSERT_FALSE(opened.empty());
            EXPECT_EQ(keys(portal, opened), kWarmUp);
            // Set only after the warm-up, which sends ffe1 itself: in the case that refuses Shift,
            // an earlier refusal would hit the warm-up and not the chord.
            if (c.rejected) portal.rejectKeysym(*c.rejected);
            loggedSinceLastLook();
            EXPECT_EQ(keystroke.post(), c.sent);
            EXPECT_EQ(keys(portal, opened), concat(kWarmUp, c.keys));
            // A refused key must not spoil the session, so the second attempt sends the same keys
            // again and gives the same answer.
            EXPECT_EQ(keystroke.post(), c.sent) << "a second chord";
            EXPECT_EQ(keys(portal, opened), concat(concat(kWarmUp, c.keys), c.keys));
            // Covers both attempts: a refusal repeated in the same session is logged once, not
            // twice.
            EXPECT_EQ(count(loggedSinceLastLook(), "ERROR: paste keystroke: the portal did not take the keys"),
                      c.sent ? 0u : 1u);
        }
        // Being the last line, the close also shows that no key followed it.
        EXPECT_EQ(portal.asked().back(), "rd-close " + opened) << "its session closed when it ends";
    }
}

TEST_F(RemoteDesktop, AskedAtStartForTheKeyboardAloneWithoutPersistingBeforeVersionTwo) {
    test::StandInPortal portal(bus, kVersion1);
    RemoteDesktopKeystroke keystroke(options());
    ASSERT_TRUE(keystroke.waitUntilSettled(10)) << "no chord asked for yet";
    const std::string opened = session(portal);
    // The whole record is compared, so nothing else may be asked. types=1 is the keyboard alone,
    // and the dashes mean that no persistence option and no token were sent, since version 1 of
    // the interface has neither.
    EXPECT_EQ(portal.asked(), (Strings{"rd-session " + opened, "rd-select " + opened + " types=1 persist=- token=-",
                                       "rd-start " + opened + " granted token=-", "key " + opened + " ffe1 down",
                                       "key " + opened + " ffe1 up"}));
    struct stat info{};
    EXPECT_NE(stat(tokenPath.c_str(), &info), 0) << "no token kept";
}

// The refusal's reason is logged once, however often a chord or the user asks again;
// nothing is typed meanwhile, and an answer that allows it opens the session.
TEST_F(RemoteDesktop, ARefusalOnTheStandInPortalIsLoggedOnceAndNoChordIsSent) {
    struct Case {
        std::optional<Offers> offers;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {kVersion1, "the request was declined"},
        {Offers{2, 0, 0}, "the desktop offers no remote desktop portal"},
        {std::nullopt, "the desktop offers no remote desktop portal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        std::optional<test::StandInPortal> portal;
        if (c.offers && c.offers->remoteDesktop) portal.emplace(bus, *c.offers);
        // Kept apart from the portal above so that "if (portal)" below means only the one that can
        // decline. This one merely occupies the bus without the interface.
        std::optional<test::StandInPortal> withoutRemoteDesktop;
        if (c.offers && !c.offers->remoteDesktop) withoutRemoteDesktop.emplace(bus, *c.offers);
        // Has to come before the keystroke is made, because making it already asks the portal.
        if (portal) portal->refuseRemoteDesktop(true);
        loggedSinceLastLook();
        RemoteDesktopKeystroke keystroke(options());
        // A refusal ends the wait too, but with false: the return value says whether the session
        // is open.
        EXPECT_FALSE(keystroke.waitUntilSettled(10));
        EXPECT_EQ(keystroke.refusal(), c.reason);
        EXPECT_FALSE(keystroke.post());
        keystroke.askAgain();
        if (portal) {
            // Waits until the portal has really been asked a second time, so that the log check
            // below covers a repeated refusal and not just the first.
            ASSERT_TRUE(test::waitUntil([&] { return count(portal->asked(), "rd-start ") == 2; }, 10));
        }
        EXPECT_FALSE(keystroke.post());
        EXPECT_EQ(loggedSinceLastLook(), Strings{"The desktop did not allow Zelvo to type: " + c.reason});
        // Without a RemoteDesktop portal there is nothing that could change its answer, so the
        // rest is for the declining one.
        if (!portal) continue;
        // Not even the warm-up is sent without a granted session.
        EXPECT_EQ(keys(*portal), Strings{});
        portal->refuseRemoteDesktop(false);
        keystroke.askAgain();
        // A single long wait could return false at once on the old refusal, so short waits are
        // repeated until the new answer has arrived.
        ASSERT_TRUE(test::waitUntil([&] { return keystroke.waitUntilSettled(0.1); }, 10));
        EXPECT_EQ(keystroke.refusal(), std::nullopt);
        EXPECT_EQ(loggedSinceLastLook(), Strings{"The desktop allows Zelvo to type"});
        EXPECT_TRUE(keystroke.post());
    }
}

// What shows the user the desktop's answer hears every change, in order, with the reason
// of a refusal; asking again after it ends with the session open.
TEST_F(RemoteDesktop, TellsEachChangeOfStateInOrderFromARefusalToTheSessionAskedAgain) {
    test::StandInPortal portal(bus, kVersion1);
    portal.refuseRemoteDesktop(true);
    // The lock and the list are declared before the keystroke and so outlive it; its callback
    // writes to both for as long as it exists.
    std::mutex lock;
    Strings states;
    auto told = options();
    told.stateChanged = [&](RemoteDesktopKeystroke::State state, const std::string& refusal) {
        // Indexed by the value of State, so the names must stand in the enum's order, and a new
        // state needs a name here.
        static const char* const names[] = {"asking", "open", "refused", "closed"};
        std::lock_guard hold(lock);
        states.push_back(names[int(state)] + (refusal.empty() ? "" : ": " + refusal));
    };
    const auto statesNow = [&] {
        std::lock_guard hold(lock);
        return states;
    };
    RemoteDesktopKeystroke keystroke(std::move(told));
    Strings expected{"asking", "refused: the request was declined"};
    // Compares the full list and not its length, so a repeated, missing or misplaced state never
    // matches and the wait runs out.
    ASSERT_TRUE(test::waitUntil([&] { return statesNow() == expected; }, 10)) << testing::PrintToString(statesNow());

    portal.refuseRemoteDesktop(false);
    keystroke.askAgain();
    expected.insert(expected.end(), {"asking", "open"});
    ASSERT_TRUE(test::waitUntil([&] { return statesNow() == expected; }, 10)) << testing::PrintToString(statesNow());
    // No time to wait is needed: "open" has been told, so the state must already be settled.
    EXPECT_TRUE(keystroke.waitUntilSettled(0));
    EXPECT_TRUE(keystroke.post());

    portal.closeRemoteDesktopSession();
    // Neither post() nor askAgain() is called here; closing alone has to lead to a new request and
    // an open session.
    expected.insert(expected.end(), {"closed", "asking", "open"});
    ASSERT_TRUE(test::waitUntil([&] { return statesNow() == expected; }, 10)) << testing::PrintToString(statesNow());
}

// The desktop revoking the session (or its portal restarting) is followed at once by a new
// one, so that the next chord goes; no chord is needed to notice.
TEST_F(RemoteDesktop, ASessionClosedByTheStandInPortalIsMadeAgainBeforeTheNextChord) {
    auto portal = std::make_unique<test::StandInPortal>(bus, kVersion1);
    RemoteDesktopKeystroke keystroke(options());
    ASSERT_TRUE(keystroke.waitUntilSettled(10));
    const std::string first = session(*portal);
    ASSERT_TRUE(keystroke.post());

    portal->closeRemoteDesktopSession();
    // Two starts: the one at construction and the one that answers the closing.
    ASSERT_TRUE(test::waitUntil([&] { return count(portal->asked(), "rd-start ") == 2; }, 10)) << "asked again";
    ASSERT_TRUE(test::waitUntil([&] { return keystroke.waitUntilSettled(0.1); }, 10));
    const std::string second = session(*portal);
    EXPECT_NE(second, first);
    // The record still holds the first session's keys, so only what is added after this point is
    // compared.
    const auto before = keys(*portal).size();
    EXPECT_TRUE(keystroke.post());
    const auto all = keys(*portal);
    EXPECT_EQ(Strings(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (Strings{"ffe1 down", "ff63 down", "ff63 up", "ffe1 up"}));
    // Two lines for the warm-up and four for the chord make 6. A new session is warmed up again,
    // as the first was.
    EXPECT_EQ(count(portal->asked(), "key " + second), 6u) << "the warm-up and the chord in the new session";

    portal->vanish();
    portal = std::make_unique<test::StandInPortal>(bus, kVersion1);
    // The replacement begins with an empty record, so its first start request counts as 1 and not
    // as a third.
    ASSERT_TRUE(test::waitUntil([&] { return count(portal->asked(), "rd-start ") == 1; }, 10)) << "asked again";
    ASSERT_TRUE(test::waitUntil([&] { return keystroke.waitUntilSettled(0.1); }, 10));
    EXPECT_TRUE(keystroke.post());
    EXPECT_EQ(keys(*portal, session(*portal)), concat(kWarmUp, {"ffe1 down", "ff63 down", "ff63 up", "ffe1 up"}));
    const auto logged = this->logged();
    // Each way of losing the session has its own message. The portal's leaving must not be logged
    // as a closed session too, which would make this count 2.
    EXPECT_EQ(count(logged, "The desktop closed Zelvo's remote desktop session"), 1u);
    EXPECT_EQ(count(logged, "The remote desktop portal left the bus"), 1u);
}

// Version 2 keeps the consent: the token the portal gives is kept for the user alone and
// handed back at the next start, where a dialog would otherwise come again.
TEST_F(RemoteDesktop, TheStandInPortalsRestoreTokenIsKeptOwnerOnlyHandedBackAndNeverLogged) {
    // One portal serves both starts while the keystroke is made anew, so the token can reach the
    // second start only through the file.
    test::StandInPortal portal(bus, kVersion2);
    std::vector<std::string> tokens;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        RemoteDesktopKeystroke keystroke(options());
        ASSERT_TRUE(keystroke.waitUntilSettled(10));
        std::string selected, started;
        // The record grows over both starts, so the last matching line is the one of this start.
        for (const auto& line : portal.asked()) {
            if (line.rfind("rd-select ", 0) == 0) selected = line;
            if (line.rfind("rd-start ", 0) == 0) started = line;
        }
        // The first start has no token to give back, shown as "-"; the second has to hand over the
        // one received before it.
        const std::string given = tokens.empty() ? "-" : tokens.back();
        // In the portal's interface a persist mode of 2 asks for the consent to last until it is
        // revoked.
        EXPECT_EQ(selected, "rd-select " + session(portal) + " types=1 persist=2 token=" + given);
        const auto at = started.find(" granted token=");
        ASSERT_NE(at, std::string::npos) << started;
        // 15 is the length of " granted token=", so what is left is the token alone.
        tokens.push_back(started.substr(at + 15));
        // The file may be written a little after the session opens, hence the wait. The token is
        // followed by one newline.
        ASSERT_TRUE(test::waitUntil([&] { return test::readFile(tokenPath) == tokens.back() + "\n"; }, 10))
            << "the newest token kept";
        struct stat info{};
        ASSERT_EQ(stat(tokenPath.c_str(), &info), 0);
        // The mask leaves out the file type, which st_mode holds as well; 0600 lets only the owner
        // read and write.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(keystroke.post());
    }
    // The portal gives a new token at each start, so the stored one has to be replaced each time.
    EXPECT_NE(tokens[0], tokens[1]);
    for (const auto& line : logged())
        for (const auto& token : tokens) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(RemoteDesktop, WhatTheStandInPortalOffersIsReadWithoutASession) {
    struct Case {
        std::string name;
        std::optional<Offers> offers;
        std::optional<unsigned> version;
        bool keyboard;
    };
    // A missing interface gives no offer at all, while an interface without a keyboard still gives
    // its version. The last case has device types 6, which lacks the keyboard's bit 1.
    const std::vector<Case> cases = {
        {"no portal", std::nullopt, std::nullopt, false},
        {"no RemoteDesktop", Offers{2, 0, 7}, std::nullopt, false},
        {"GNOME 43 and KDE 5.27", kVersion1, 1u, true},
        {"version 2", kVersion2, 2u, true},
        {"pointer and touch alone", Offers{0, 2, 6}, 2u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::StandInPortal> portal;
        if (c.offers) portal.emplace(bus, *c.offers);
        const auto offer = remoteDesktopOffered(bus.address());
        // Stops the test if only one of the two has a value, so that the expected version can be
        // read below.
        ASSERT_EQ(offer.has_value(), c.version.has_value());
        if (offer) {
            EXPECT_EQ(offer->version, *c.version);
            EXPECT_EQ(offer->keyboard(), c.keyboard);
        }
        if (portal) {
            EXPECT_EQ(portal->asked(), Strings{});
        }
    }
    EXPECT_EQ(remoteDesktopOffered("unix:path=" + bus.scratch("no-such-socket")), std::nullopt);
}

}  // namespace
}  // namespace zelvo::linux_platform
