#include "system/login_item.h"

#include "support/daemon_fixture.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

class LoginItem : public test::DaemonFixture {};

TEST_F(LoginItem, ChangesAreLoggedAndFailuresReported) {
    setOpenAtLogin(true);
    EXPECT_TRUE(openAtLoginEnabled());
    setOpenAtLogin(false);
    EXPECT_FALSE(openAtLoginEnabled());
    setOpenAtLogin(false);
    EXPECT_EQ(logged(), (Strings{"Open at login enabled", "Open at login disabled",
                                 "ERROR: could not change open at login: not registered"}));
    fakes.loginItems.current = platform::LoginItemStatus::requiresApproval;
    EXPECT_FALSE(openAtLoginEnabled()) << "only an enabled item counts";
}

}  // namespace
}  // namespace zelvo
