// The clipboard through the portal's Clipboard interface on the paste keystroke's remote
// desktop session, against the stand-in portal on a bus of the test's own, with another
// application on the stand-in's clipboard. GNOME 43 and KDE 5.27 here offer no such
// interface: the stand-in behaves as GNOME's does from version 46.
#include "platform/portal/portal_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dictation/delivery.h"
#include "platform/services.h"
#include "support/clipboard_suite.h"
#include "support/daemon_fixture.h"
#include "support/stand_in_portal/private_bus.h"
#include "support/wait.h"

namespace zelvo::linux_platform {
namespace {

using Strings = std::vector<std::string>;
using Offers = test::StandInPortal::Offers;
using Served = std::vector<std::pair<std::string, std::string>>;

// GNOME 46 and later: RemoteDesktop 2 with the Clipboard interface.
constexpr Offers kWithClipboard{0, 2, 7, 1}, kWithoutClipboard{0, 2, 7, 0};

std::size_t count(const Strings& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
}

// The portal clipboard on the keystroke's session, with the stand-in's application beside it.
struct PortalSide {
    static inline const std::string textType = "text/plain;charset=utf-8";
    static inline const std::string largeType = "image/png";
    static inline const Strings protocolTypes{};

    explicit PortalSide(Offers offers = kWithClipboard) : portal(bus, offers) {
        EXPECT_TRUE(keystroke.waitUntilSettled(20));
        if (offers.clipboard) {
            EXPECT_TRUE(clipboard.waitUntilEnabled(20));
        }
    }

    test::RunResult read(const std::string& type) { return portal.applicationReads(type); }
    Strings offered() { return portal.applicationTypes(); }
    // The application owning the clipboard; returns once the portal clipboard has heard.
    std::unique_ptr<int> own(const Served& served, const Strings& silent = {}) {
        portal.applicationOwns(served, silent);
        Strings types;
        for (const auto& [type, bytes] : served) types.push_back(type);
        types.insert(types.end(), silent.begin(), silent.end());
        EXPECT_TRUE(test::waitUntil([&] { return clipboard.types(0) == types; }, 20))
            << "the application's selection never arrived";
        return std::make_unique<int>(0);
    }
    std::size_t requestsSeenBy(int) const { return count(portal.asked(), "clip-read "); }

    test::PrivateBus bus;
    test::StandInPortal portal;
    PortalClipboard clipboard;  // outlives the keystroke, which tells it of its sessions
    RemoteDesktopKeystroke keystroke{options()};

private:
    RemoteDesktopKeystroke::Options options() {
        RemoteDesktopKeystroke::Options options;
        options.busAddress = bus.address();
        options.clipboard = true;
        options.follow = [this](const RemoteDesktopKeystroke::Session& s) { clipboard.follow(s); };
        return options;
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(PortalClipboardAgainstTheStandInPortal, ClipboardTest, PortalSide);

class PortalClipboardTest : public test::DaemonFixture {
protected:
    // The delivery as the daemon makes it, through the portal's clipboard and keystroke.
    void deliver(PortalSide& side, const std::string& text) {
        auto services = platform::services();
        services.clipboard = &side.clipboard;
        services.pasteKeystroke = &side.keystroke;
        platform::install(services);
        deliverTranscript(text, -10.0f);
        services.clipboard = &fakes.clipboard;
        services.pasteKeystroke = &fakes.paste;
        platform::install(services);
    }
};

const std::string kTranscript = "dictated words \xe2\x9c\x93";

// A few MB of image beside text: the paste reads the transcript, and the user's clipboard
// comes back whole, each type under its own name, served by the session afterwards.
TEST_F(PortalClipboardTest, AUsersClipboardComesBackByteForByteAfterADeliveryAgainstTheStandInPortal) {
    PortalSide side;
    const Served user = {{"text/plain;charset=utf-8", test::kClipboardText},
                         {"text/html", test::kClipboardHtml},
                         {"image/png", test::kClipboardLarge}};
    side.own(user);
    const std::string pasted = side.portal.pasteOnKey(kKeysymInsert, "text/plain;charset=utf-8");

    deliver(side, kTranscript);

    EXPECT_TRUE(test::waitUntil([&] { return test::readFile(pasted) == kTranscript; }, 20))
        << "the paste read the transcript";
    const auto logged = this->logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "Clipboard restored"), logged.end());
    EXPECT_TRUE(side.clipboard.ownsClipboard());
    Strings types;
    for (const auto& [type, bytes] : user) types.push_back(type);
    EXPECT_EQ(side.offered(), types);
    for (const auto& [type, bytes] : user) {
        SCOPED_TRACE(type);
        const auto read = side.read(type);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.out.size(), bytes.size());
        EXPECT_TRUE(read.out == bytes);
    }
    // The transcript's requests were answered and told done; the paste's after the chord.
    const auto asked = side.portal.asked();
    EXPECT_EQ(count(asked, "clip-done "), count(asked, "clip-transfer "));
    for (const auto& line : asked) {
        if (line.rfind("clip-done ", 0) == 0) {
            EXPECT_EQ(line.substr(line.size() - 5), " true") << line;
        }
    }
}

// Each session of the keystroke brings the clipboard along: the desktop closing it, or its
// portal going and coming back, leaves a clipboard that reads and offers as before.
TEST_F(PortalClipboardTest, ASessionThePortalClosesAndRemakesKeepsTheClipboardWorkingAgainstTheStandInPortal) {
    PortalSide side;
    side.own({{"text/plain", "before"}});
    ASSERT_EQ(side.clipboard.data(0, "text/plain"), "before");

    side.portal.closeRemoteDesktopSession();
    ASSERT_TRUE(test::waitUntil([&] { return count(side.portal.asked(), "clip-request ") == 2; }, 20))
        << "the clipboard asked for again with the new session";
    ASSERT_TRUE(test::waitUntil([&] { return side.clipboard.waitUntilEnabled(0.1); }, 20));
    // The portal tells the selection as it starts the session, before its answer.
    EXPECT_TRUE(test::waitUntil([&] { return side.clipboard.types(0) == Strings{"text/plain"}; }, 20));
    EXPECT_EQ(side.clipboard.data(0, "text/plain"), "before");
    side.own({{"text/plain", "after"}, {"text/html", test::kClipboardHtml}});
    EXPECT_EQ(side.clipboard.data(0, "text/html"), test::kClipboardHtml);

    side.clipboard.setPlainText(kTranscript);
    const auto reads = side.clipboard.textReads();
    EXPECT_EQ(side.read("text/plain").out, kTranscript);
    EXPECT_EQ(side.clipboard.textReads(), reads + 1);
    // The transfer told done once the data is written; the portal may hear of it before or
    // after the reader's end.
    EXPECT_TRUE(test::waitUntil([&] {
        const auto asked = side.portal.asked();
        return count(asked, "clip-transfer ") == 1 && count(asked, "clip-done 1 true") == 1;
    }, 20));
}

// An application that never writes what the session asks for stalls no one: each read
// waits its bound, the limit for them all holds, and the reader's closed pipe lets the next
// read go.
TEST_F(PortalClipboardTest, AnApplicationThatNeverAnswersAReadIsBoundedAgainstTheStandInPortal) {
    PortalSide side;
    EXPECT_EQ(remoteDesktopOffered(side.bus.address())->clipboard, 1u);
    side.own({{"text/html", test::kClipboardHtml}}, {"image/png"});
    side.clipboard.limitReads(30.0);
    EXPECT_EQ(side.clipboard.data(0, "image/png"), std::nullopt);
    EXPECT_EQ(side.clipboard.data(0, "text/html"), test::kClipboardHtml) << "not refused as a read in parallel";
    EXPECT_EQ(count(side.portal.asked(), "clip-read "), 2u);
}

// The portal clipboard's own selection: not read back through the portal (which refuses a
// session its own), and given up without types when cleared, as an empty list is refused.
TEST_F(PortalClipboardTest, ItsOwnSelectionIsReadFromItselfAndClearedWithoutTypesAgainstTheStandInPortal) {
    PortalSide side;
    side.clipboard.writeItems({{{{"text/plain", "restored"}, {"image/png", test::kClipboardLarge}}}});
    EXPECT_EQ(side.clipboard.data(0, "image/png"), test::kClipboardLarge);
    EXPECT_EQ(count(side.portal.asked(), "clip-read "), 0u);
    side.clipboard.clearContents();
    EXPECT_EQ(side.portal.asked().back(), "clip-unset");
    EXPECT_FALSE(side.clipboard.ownsClipboard());
    EXPECT_EQ(side.clipboard.itemCount(), 0);
    EXPECT_EQ(side.offered(), Strings{});
}

// A portal without the Clipboard interface: the session is asked for without it, the offer
// says so, and the clipboard stays empty and takes nothing.
TEST_F(PortalClipboardTest, APortalWithoutTheClipboardInterfaceIsNotUsedAgainstTheStandInPortal) {
    PortalSide side(kWithoutClipboard);
    const auto offer = remoteDesktopOffered(side.bus.address());
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->clipboard, 0u);
    EXPECT_FALSE(side.clipboard.waitUntilEnabled(0.5));
    for (const auto& line : side.portal.asked()) EXPECT_EQ(line.rfind("clip-", 0), std::string::npos) << line;
    side.clipboard.setPlainText(kTranscript);
    EXPECT_FALSE(side.clipboard.ownsClipboard());
    EXPECT_EQ(side.clipboard.itemCount(), 0);
}

}  // namespace
}  // namespace zelvo::linux_platform
