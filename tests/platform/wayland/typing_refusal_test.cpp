// The desktop's refusal to let Zelvo type, from the RemoteDesktop portal to what the menu
// and the Settings window read, and the notification where no tray shows them: the
// keystroke, the Wayland access and Qt's dialogs wired as the daemon wires them, against
// the stand-in portal and notification service on a bus of the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>

#include <mutex>

#include "platform/portal/remote_desktop_keystroke.h"
#include "platform/qt/notices.h"
#include "platform/qt/qt_dialogs.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/wayland/wayland_accessibility.h"
#include "support/stand_in_notifications/stand_in.h"

namespace zelvo::linux_platform {
namespace {

using Refusals = std::vector<std::optional<std::string>>;

TEST(TypingRefusal, IsToldInANotificationOnlyWhereNoTrayShowsItAndOnceForEachRefusal) {
    test::PrivateBus bus;
    test::StandInPortal portal(bus, test::StandInPortal::Offers{0, 1, 7});
    test::StandInNotifications service(bus, {true, true, false});
    const QString trayName = QStringLiteral("zelvo-test-tray");
    auto tray = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), trayName);
    ASSERT_TRUE(tray.registerService("org.kde.StatusNotifierWatcher"));

    QtDialogs dialogs(bus.address());
    QtEventLoop loop;
    WaylandAccessibility access(dialogs, bus.address());
    std::mutex seenLock;
    Refusals seen;  // what the menu and the Settings window would read at each change
    access.setChangeHandler([&] {
        std::lock_guard lock(seenLock);
        seen.push_back(access.typingRefusal());
    });
    const auto seenNow = [&] {
        std::lock_guard lock(seenLock);
        return seen;
    };
    const auto waitToSee = [&](const Refusals& expected) {
        return test::pumpEventsUntil([&] { return seenNow() == expected; });
    };

    portal.refuseRemoteDesktop(true);
    std::unique_ptr<RemoteDesktopKeystroke> keystroke;
    access.askToTypeWith([&] { keystroke->askAgain(); }, loop);
    RemoteDesktopKeystroke::Options options{bus.address(), bus.scratch("token"), kShiftInsert, {}};
    options.stateChanged = [&](RemoteDesktopKeystroke::State state, const std::string& refusal) {
        access.typingChanged(state, refusal);
    };
    keystroke = std::make_unique<RemoteDesktopKeystroke>(options);
    const std::string declined = "the request was declined";
    Refusals expected{std::nullopt, declined};
    ASSERT_TRUE(waitToSee(expected)) << "refused while the tray shows it";

    ASSERT_TRUE(tray.unregisterService("org.kde.StatusNotifierWatcher"));
    access.askToTypeAgain();
    expected.insert(expected.end(), {std::nullopt, declined});
    ASSERT_TRUE(waitToSee(expected)) << "the same refusal again, without a tray";

    portal.refuseRemoteDesktop(false);
    access.askToTypeAgain();
    expected.insert(expected.end(), {std::nullopt, std::nullopt});
    ASSERT_TRUE(waitToSee(expected)) << "allowed";
    EXPECT_EQ(access.typingRefusal(), std::nullopt);
    EXPECT_TRUE(service.received().empty());

    // The desktop revokes the session and refuses the new one: a refusal to tell again.
    portal.refuseRemoteDesktop(true);
    portal.closeRemoteDesktopSession();
    expected.insert(expected.end(), {std::nullopt, std::nullopt, declined});
    ASSERT_TRUE(waitToSee(expected));
    ASSERT_TRUE(test::pumpEventsUntil([&] { return !service.received().empty(); }));
    const auto told = service.received();
    ASSERT_EQ(told.size(), 1u) << "none while the tray showed it nor for the refusal told already";
    EXPECT_EQ(told[0].summary, "Zelvo Can't Type");
    EXPECT_EQ(told[0].body,
              "The desktop did not allow Zelvo to type: the request was declined. Each transcript stays on the "
              "clipboard for you to paste. To ask again, start Zelvo again and choose \u201cAllow Zelvo to "
              "Type\u2026\u201d in Settings.");
    EXPECT_EQ(told[0].actions, std::vector<std::string>{}) << "shown whole without choosing it";
    EXPECT_EQ(test::notices(), std::vector<test::Notice>{});
    keystroke.reset();
    QDBusConnection::disconnectFromBus(trayName);
}

}  // namespace
}  // namespace zelvo::linux_platform

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
