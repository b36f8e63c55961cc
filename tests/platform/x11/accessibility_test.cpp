// Keyboard access on X11 is granted exactly when a tap can be made on the display.
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "platform/x11/x11_accessibility.h"
#include "support/desktop.h"

namespace zelvo::test {
namespace {

TEST(X11Accessibility, TrustedExactlyWhenATapCanBeMade) {
    HeadlessDesktop desktop({.windowManager = false, .trayHost = false, .soundServer = false});
    fake::FakeDialogs dialogs;

    linux_platform::X11Accessibility reachable(dialogs, desktop.display());
    EXPECT_TRUE(reachable.isTrusted(true));
    reachable.openSettings();
    EXPECT_TRUE(dialogs.notices.empty()) << "nothing to explain while access is there";

    linux_platform::X11Accessibility gone(dialogs, ":4711");
    EXPECT_FALSE(gone.isTrusted(true));
    gone.openSettings();
    ASSERT_EQ(dialogs.notices.size(), 1u);
    EXPECT_EQ(dialogs.notices[0].first, "Push-to-Talk Unavailable");
    EXPECT_NE(dialogs.notices[0].second.find("cannot watch the keyboard: the X display does not open"),
              std::string::npos)
        << dialogs.notices[0].second;
}

}  // namespace
}  // namespace zelvo::test
