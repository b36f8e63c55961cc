// The GNOME and KDE Plasma desktops the tests of those desktops will stand on: what they rely
// on must work here first (the test keyboard reaching a focused GTK entry, a RemoteDesktop
// portal session of an ordinary client pasting the clipboard into it, GNOME's consent dialog
// approved through the accessibility bus).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/full_desktop.h"
#include "support/process.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

constexpr double kTimeout = 30;

class FullDesktopTest : public ::testing::TestWithParam<FullDesktop::Kind> {
protected:
    std::unique_ptr<Process> focusedEntry() { return desktop().focusedEntry(kTimeout); }

    // Through the portal where it typed last: keys of another keyboard can overtake its keys
    // on their way through the portal and land between a Control's press and release.
    std::string entered(Process& entry, PortalKeyboard* portal = nullptr) {
        if (portal) {
            portal->type("key Return");
            if (!portal->waitSent(kTimeout)) ADD_FAILURE() << portal->output();
        } else {
            desktop().type("key Return");
        }
        return FullDesktop::takenEntry(entry, kTimeout);
    }

    void SetUp() override {
        // The compositors choose their X displays and /tmp files themselves: never beside another run's.
        if (!std::getenv("ZELVO_ISOLATED")) GTEST_SKIP() << "needs mount and network namespaces of its own (isolate.sh)";
        desktop_ = std::make_unique<FullDesktop>(GetParam());
    }
    FullDesktop& desktop() { return *desktop_; }

private:
    std::unique_ptr<FullDesktop> desktop_;
};

TEST_P(FullDesktopTest, TheTestKeyboardTypesIntoAFocusedGtkEntry) {
    auto entry = focusedEntry();
    ASSERT_TRUE(entry);
    const std::string text = "Hello, Desktop 42: [a-z] & ~/path";
    desktop().type("text " + text);
    EXPECT_EQ(entered(*entry), text + "\n");
}

// GNOME asks for consent in a dialog and, having no data-control clipboard, bridges an X11
// owner on its XWayland to Wayland clients; KDE asks nothing and has data-control (wl-copy).
TEST_P(FullDesktopTest, APortalSessionPastesTheClipboardIntoTheFocusedEntry) {
    const bool gnome = desktop().gnome();
    PortalKeyboard portal(desktop());
    if (gnome) {
        ASSERT_TRUE(desktop().allowRemoteDesktop(kTimeout)) << "no consent dialog came: " << portal.output();
    }
    ASSERT_TRUE(portal.waitStarted(kTimeout)) << "the portal did not start the session: " << portal.output();

    const std::string text = "Pasted through the portal 7";
    const std::string source = desktop().scratch("clip");
    writeFile(source, text);
    // Without -loops: mutter reads a new X11 selection at once, before any paste.
    Process owner(gnome ? std::vector<std::string>{"sh", "-c", "exec xclip -quiet -selection clipboard <" + source}
                        : std::vector<std::string>{"sh", "-c", "exec wl-copy --foreground <" + source},
                  SpawnOptions{desktop().environment()});
    const std::vector<std::string> paste =
        gnome ? std::vector<std::string>{"xclip", "-o", "-selection", "clipboard"}
              : std::vector<std::string>{"wl-paste", "--no-newline"};
    ASSERT_TRUE(waitUntil([&] { return run(paste, desktop().environment()).out == text; }, kTimeout))
        << "the clipboard never held the text: " << owner.standardError();
    auto entry = focusedEntry();
    ASSERT_TRUE(entry);
    portal.type("combo Control_L+v");
    ASSERT_TRUE(portal.waitSent(kTimeout)) << portal.output();
    // The paste is a round trip through the clipboard's owner: a Return sent before it lands
    // races it.
    ASSERT_TRUE(desktop().waitForText("zenity", text, kTimeout)) << "the paste never landed in the focused entry";
    EXPECT_EQ(entered(*entry, &portal), text + "\n");
}

// Where the harness keyboard is a portal session (KDE) it is started again; an application's
// session ends with the portal, and a new one works (on GNOME once consent is given again).
TEST_P(FullDesktopTest, AfterThePortalRestartsTheKeyboardTypesAndANewSessionStarts) {
    const bool gnome = desktop().gnome();
    {
        PortalKeyboard before(desktop());
        if (gnome) {
            ASSERT_TRUE(desktop().allowRemoteDesktop(kTimeout)) << before.output();
        }
        ASSERT_TRUE(before.waitStarted(kTimeout)) << before.output();
        desktop().killPortal();
    }
    desktop().restartPortal();
    auto entry = focusedEntry();
    ASSERT_TRUE(entry);
    const std::string typed = "typed after the restart";
    desktop().type("text " + typed);
    PortalKeyboard after(desktop());
    if (gnome) {
        ASSERT_TRUE(desktop().allowRemoteDesktop(kTimeout)) << after.output();
    }
    ASSERT_TRUE(after.waitStarted(kTimeout)) << after.output();
    ASSERT_TRUE(desktop().waitForFocus("zenity", kTimeout)) << "the entry did not get the focus back";
    after.type("text !");
    ASSERT_TRUE(after.waitSent(kTimeout)) << after.output();
    ASSERT_TRUE(desktop().waitForText("zenity", typed + "!", kTimeout)) << "the entry never showed both keyboards' keys";
    EXPECT_EQ(entered(*entry, &after), typed + "!\n");
}

INSTANTIATE_TEST_SUITE_P(OnGnomeAndKde, FullDesktopTest,
                         ::testing::Values(FullDesktop::Kind::Gnome, FullDesktop::Kind::GnomeShell,
                                           FullDesktop::Kind::Kde),
                         [](const auto& info) {
                             switch (info.param) {
                             case FullDesktop::Kind::Gnome: return "Mutter";
                             case FullDesktop::Kind::GnomeShell: return "GnomeShell";
                             case FullDesktop::Kind::Kde: return "KWin";
                             }
                             return "";
                         });

}  // namespace
}  // namespace zelvo::test
