// The real daemon on the whole GNOME shell, which has no tray here (no AppIndicator
// extension): the user declines Zelvo's consent dialog. The refusal is logged, told in the
// shell's own notification and shown in the Settings window, whose button asks again; once
// allowed, the row goes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/full_desktop.h"
#include "support/log_messages.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

constexpr double kTimeout = 30;
const std::string kAllow = "Allow Zelvo to Type\u2026";

bool logged(const std::string& message) {
    return waitUntil([&] { return countMessages(logMessages(kLogPath), message) > 0; }, kTimeout);
}

TEST(GnomeShellTyping, ADeclinedConsentIsToldInTheShellsNotificationAndAskedAgainFromSettings) {
    if (!std::getenv("ZELVO_ISOLATED")) GTEST_SKIP() << "needs mount and network namespaces of its own (isolate.sh)";
    FullDesktop desktop(FullDesktop::Kind::GnomeShell);
    // What the shell's notification service is sent, read off the bus.
    Process told({"dbus-monitor", "interface='org.freedesktop.Notifications',member='Notify'"},
                 SpawnOptions{desktop.environment()});
    const std::string bundle = makeBundleCopy(desktop.scratch("bundle"));
    Environment env = desktop.environment();
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    // Without a model the Settings window comes up by itself: where a GNOME user without a
    // tray sees the row.
    auto daemon = launchDaemon(bundle, env);
    ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << daemon->standardError();

    ASSERT_TRUE(desktop.declineRemoteDesktop(kTimeout)) << "no consent dialog came";
    ASSERT_TRUE(logged("The desktop did not allow Zelvo to type: the request was declined"));
    EXPECT_TRUE(waitUntil([&] { return told.standardOutput().find("string \"Zelvo Can't Type\"") != std::string::npos; },
                          kTimeout))
        << told.standardOutput();

    ASSERT_TRUE(desktop.press(kAllow, kTimeout)) << "the Settings window shows no row that asks again";
    ASSERT_TRUE(desktop.allowRemoteDesktop(kTimeout)) << "asking again brought no dialog";
    EXPECT_TRUE(desktop.waitForNoButton(kAllow, kTimeout)) << "the row stayed once the desktop allowed it";
    EXPECT_EQ(countMessages(logMessages(kLogPath), "The desktop did not allow Zelvo to type"), 1u);
}

}  // namespace
}  // namespace zelvo::test
