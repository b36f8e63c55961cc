// Desktop notifications through org.freedesktop.Notifications, against the stand-in
// service on a bus of the test's own; the notice where nothing there shows them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include <functional>

#include "platform/qt/qt_dialogs.h"
#include "platform/qt/notices.h"
#include "support/stand_in_notifications/stand_in.h"

namespace zelvo {
namespace {

// A transcript, long and with what markup would eat, and the same as markup.
std::string repeated(const std::string& sentence) {
    // Forty copies, with a line break after each fifth and a space after the others: eight lines,
    // the last ending in a break too. The plain text and its markup are built alike, so they
    // differ in the escaped characters alone.
    std::string text;
    for (int i = 0; i < 40; ++i) text += sentence + (i % 5 == 4 ? "\n" : " ");
    return text;
}
const std::string kTranscript = repeated("Tags like <b>bold</b> & \"quotes\" stay as they are, line after line.");
const std::string kTranscriptAsMarkup =
    repeated("Tags like &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quotes&quot; stay as they are, line after line.");
const std::string kIcon = "/opt/Zelvo.app/share/zelvo/icons/AppIcon.svg";

const std::string kShort = "Press Shift+Insert to paste <it> & go.";
const std::string kShortAsMarkup = "Press Shift+Insert to paste &lt;it&gt; &amp; go.";

// The text arrives whole, as plain text or as markup; one longer than a notification shows
// (GNOME's shows six lines) is offered whole in the notice once the user chooses it.
TEST(QtNotifications, ReachTheServiceWholeWithoutWaitingForItOrTakingTheFocus) {
    struct Case {
        std::string name;
        test::StandInNotificationsOptions service;
        // The text is what the program passes in, the body what the service must receive for it.
        std::string text, body;
        bool offeredWhole;
    };
    // The first flag decides whether the body must come as markup, the second whether the service
    // offers actions, which the long text needs to be offered whole. The third makes the service
    // fail.
    const std::vector<Case> cases = {
        {"plain text", {false, false, false}, kShort, kShort, false},
        {"markup", {true, true, false}, kShort, kShortAsMarkup, false},
        {"a long text as markup", {true, true, false}, kTranscript, kTranscriptAsMarkup, true},
        {"a long text as plain text", {false, true, false}, kTranscript, kTranscript, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each case, so nothing received earlier is counted. It is declared first
        // and so destroyed last, after the service and the dialogs that use it.
        test::PrivateBus bus;
        test::StandInNotifications service(bus, c.service);
        linux_platform::QtDialogs dialogs(bus.address(), kIcon);
        dialogs.showNotification("Paste the Transcript", c.text);
        // No events have run since the call, so nothing can have been sent yet unless the call
        // waited for it.
        EXPECT_TRUE(service.received().empty()) << "sent from the event loop, not waited for";
        ASSERT_TRUE(test::pumpEventsUntil([&] { return service.received().size() == 1; }));
        const auto shown = service.received().front();
        EXPECT_EQ(shown.appName, "Zelvo");
        EXPECT_EQ(shown.summary, "Paste the Transcript");
        EXPECT_EQ(shown.body, c.body);
        EXPECT_EQ(shown.appIcon, "file://" + kIcon);
        EXPECT_EQ(shown.replacesId, 0u);
        EXPECT_GT(shown.expireTimeout, 0) << "neither the server's default nor never";
        // Actions go as pairs of a key and a label. By the notification specification, the key
        // "default" stands for choosing the notification itself.
        EXPECT_EQ(shown.actions, c.offeredWhole ? (std::vector<std::string>{"default", "Show All"})
                                                : std::vector<std::string>{});
        EXPECT_EQ(test::notices(), std::vector<test::Notice>{}) << "the focus stays where it is";
        // Done for the short texts too, which offered no action; the check at the end of the loop
        // shows that no notice came of it.
        service.choose(shown.id);
        if (c.offeredWhole) {
            ASSERT_TRUE(test::pumpEventsUntil([] { return !test::notices().empty(); }));
            EXPECT_EQ(test::notices(), (std::vector<test::Notice>{{"Paste the Transcript", c.text}}));
            test::closeNotices();
        }
        // This choice must do nothing, so it gives no event to wait for. The second notification
        // serves instead: once it has arrived, the events have run and a notice opened by mistake
        // would be up.
        service.choose(shown.id);
        dialogs.showNotification("Paste the Transcript", kShort);
        ASSERT_TRUE(test::pumpEventsUntil([&] { return service.received().size() == 2; }));
        EXPECT_EQ(test::notices(), std::vector<test::Notice>{}) << "chosen again once closed, or never offered";
    }
}

// The service's signal and its answer to Notify reach the daemon by different ways inside
// Qt; a choice handed over before the notification's id still shows the whole text.
TEST(QtNotifications, AChoiceHandedOverBeforeItsNotificationsIdShowsTheWholeText) {
    test::PrivateBus bus;
    // The fourth flag makes the service choose the notification by itself, before its id is handed
    // over; the test never calls choose().
    test::StandInNotifications service(bus, {true, true, false, true});
    linux_platform::QtDialogs dialogs(bus.address(), kIcon);
    dialogs.showNotification("Paste the Transcript", kTranscript);
    ASSERT_TRUE(test::pumpEventsUntil([] { return !test::notices().empty(); }));
    EXPECT_EQ(test::notices(), (std::vector<test::Notice>{{"Paste the Transcript", kTranscript}}));
    test::closeNotices();
    dialogs.showNotification("Paste the Transcript", kShort);
    // The service has the short text by now, so the wait below covers its choice as well.
    ASSERT_TRUE(test::pumpEventsUntil([&] { return service.received().size() == 2; }));
    // Nothing marks the absence of a notice, so the test runs events for half a second and expects
    // the wait to time out.
    EXPECT_TRUE(test::pumpEventsUntil([] { return !test::notices().empty(); }, 0.5) == false)
        << "a short text is never offered whole, chosen or not";
}

TEST(QtNotifications, TheNoticeWhereNoServiceShowsThem) {
    struct Case {
        std::string name;
        bool service, failing;
        bool bus = true;
    };
    const std::vector<Case> cases = {
        {"no service on the bus", false, false},
        {"a service that fails", true, true},
        {"no bus", false, false, false},
    };
    // And a long text where the service offers no choosing to show it whole.
    {
        SCOPED_TRACE("a long text without actions");
        test::PrivateBus bus;
        // The service takes markup but has no actions, so a text too long to show could not be
        // opened from it.
        test::StandInNotifications service(bus, {true, false, false});
        linux_platform::QtDialogs dialogs(bus.address());
        dialogs.showNotification("Paste the Transcript", kTranscript);
        ASSERT_TRUE(test::pumpEventsUntil([] { return !test::notices().empty(); }));
        EXPECT_EQ(test::notices(), (std::vector<test::Notice>{{"Paste the Transcript", kTranscript}}));
        test::closeNotices();
        // The long text was not sent at all: the notice takes the notification's place rather than
        // coming on top of it.
        EXPECT_TRUE(service.received().empty());
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateBus bus;
        // Optional, as two of the cases run without a service. Declared after the bus, it is gone
        // before the bus is.
        std::optional<test::StandInNotifications> service;
        if (c.service) service.emplace(bus, test::StandInNotificationsOptions{false, true, c.failing});
        // Without a bus, the address names a socket in the test's own scratch directory that
        // nothing listens on, so connecting fails.
        linux_platform::QtDialogs dialogs(c.bus ? bus.address() : "unix:path=" + bus.scratch("no-such-socket"));
        dialogs.showNotification("Paste the Transcript", kTranscript);
        ASSERT_TRUE(test::pumpEventsUntil([] { return !test::notices().empty(); }));
        // However the notification fails, the notice must hold the text as it was passed in, not
        // escaped as markup.
        EXPECT_EQ(test::notices(), (std::vector<test::Notice>{{"Paste the Transcript", kTranscript}}));
        test::closeNotices();
        if (service) {
            EXPECT_TRUE(service->received().empty());
        }
    }
}

}  // namespace
}  // namespace zelvo
