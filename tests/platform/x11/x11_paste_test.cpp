#include "platform/x11/x11_paste_keystroke.h"

#include <gtest/gtest.h>

#include <functional>

#include "peer.h"
#include "platform/x11/x11_clipboard.h"
#include "support/desktop.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_input.h"

namespace zelvo::linux_platform {
namespace {

constexpr int kRightAlt = 108, kReturn = 36;
const std::string kDictation = "h\xc3\xa9llo w\xc3\xb6rld";

TEST(TerminalClass, IsRecognisedByInstanceOrClass) {
    const struct {
        const char* instance;
        const char* klass;
        bool terminal;
    } cases[] = {
        {"gnome-terminal-server", "Gnome-terminal", true},
        {"konsole", "konsole", true},
        {"kitty", "kitty", true},
        {"Alacritty", "Alacritty", true},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", true},
        {"terminator", "Terminator", true},
        {"tilix", "com.gexperts.Tilix", true},
        {"xfce4-terminal", "Xfce4-terminal", true},
        {"lxterminal", "Lxterminal", true},
        {"qterminal", "qterminal", true},
        {"st-256color", "st-256color", true},
        {"st", "St", true},
        {"stterm", "stterm", true},
        {"xterm", "XTerm", true},
        {"urxvt", "URxvt", true},
        {"foot", "foot", true},
        {"session-1", "URxvt", true},  // a terminal's instance may be any name
        {"Navigator", "firefox", false},
        {"zenity", "Zenity", false},
        {"gedit", "Gedit", false},
        {"steam", "Steam", false},
        {"code", "Code", false},
        {"org.gnome.Nautilus", "org.gnome.Nautilus", false},
        {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isTerminalClass(c.instance, c.klass), c.terminal) << c.instance << " / " << c.klass;
}

class X11PasteTest : public ::testing::Test {
protected:
    test::HeadlessDesktop desktop{{.trayHost = false, .soundServer = false}};
    test::Peer peer{desktop};
    test::XInput input{desktop.display()};
    X11Clipboard clipboard{desktop.display()};
    X11PasteKeystroke keys{desktop.display()};

    std::unique_ptr<test::Process> startFocused(const std::vector<std::string>& argv, const std::string& instance) {
        if (!test::waitUntil([&] { return peer.windowManagerReady(); }, 20)) ADD_FAILURE() << "openbox is not ready";
        test::SpawnOptions options;
        options.environment = desktop.environment();
        auto process = std::make_unique<test::Process>(argv, options);
        if (!test::waitUntil([&] { return peer.activeClass().rfind(instance + " ", 0) == 0 || !process->running(); },
                             20) ||
            !process->running())
            ADD_FAILURE() << argv[0] << " did not get the focus (the active window is \"" << peer.activeClass()
                          << "\"): " << process->standardError();
        return process;
    }

    // Pastes the dictation the daemon's way, then presses Return once the application
    // has fetched it (keys sent earlier could overtake the fetch). A window that has just
    // got the focus may not take keys yet, so the paste is pressed until it is asked for.
    bool pasteAndEnter(const std::function<void()>& beforeEachPaste = [] {}) {
        clipboard.setPlainText(kDictation);
        for (int attempt = 0; attempt < 5; ++attempt) {
            beforeEachPaste();
            keys.post();
            if (test::waitUntil([&] { return clipboard.answeredRequests() > 0; }, 2)) {
                input.tap(kReturn);
                return true;
            }
        }
        return false;
    }
};

TEST_F(X11PasteTest, PastesIntoATextFieldWhileRightAltIsHeld) {
    const auto entry = startFocused({"zenity", "--entry", "--title=Paste here"}, "zenity");
    const auto holdRightAlt = [&] {  // Control+Alt+V would paste nothing
        input.keyDown(kRightAlt);
        ASSERT_TRUE(test::waitUntil([&] { return input.keyIsDown(kRightAlt); }, 10));
    };

    ASSERT_TRUE(pasteAndEnter(holdRightAlt)) << "the application never asked for the text";

    ASSERT_TRUE(entry->waitExit(10));
    EXPECT_EQ(entry->standardOutput(), kDictation + "\n");
}

// The keys' connection lives from paste to paste: a layout chosen in between moves V
// (Dvorak has it where the US layout has the full stop), and the next paste must press
// it there, or the application gets Control+K.
TEST_F(X11PasteTest, PastesWithTheLayoutChosenSinceTheLastPaste) {
    if (!test::run({"sh", "-c", "command -v setxkbmap"}).ok())
        GTEST_SKIP() << "setxkbmap (x11-xkb-utils) is not installed: the layout cannot change";
    const auto entry = startFocused({"zenity", "--entry", "--title=Paste here"}, "zenity");
    clipboard.setPlainText(kDictation);
    bool asked = false;
    for (int attempt = 0; attempt < 5 && !asked; ++attempt) {
        keys.post();
        asked = test::waitUntil([&] { return clipboard.answeredRequests() > 0; }, 2);
    }
    ASSERT_TRUE(asked) << "the application never asked for the text";
    ASSERT_TRUE(test::run({"setxkbmap", "-layout", "us", "-variant", "dvorak"}, desktop.environment()).ok());

    const auto before = clipboard.answeredRequests();
    keys.post();
    ASSERT_TRUE(test::waitUntil([&] { return clipboard.answeredRequests() > before; }, 10))
        << "the paste after the layout change was not taken for one";
    input.tap(kReturn);

    ASSERT_TRUE(entry->waitExit(10));
    EXPECT_EQ(entry->standardOutput(), kDictation + kDictation + "\n");
}

TEST_F(X11PasteTest, PastesIntoATerminalWithControlShiftV) {
    const std::string received = desktop.scratch("line");
    const auto terminal =
        startFocused({"stterm", "-e", "sh", "-c", "read line; printf '%s\\n' \"$line\" > " + received}, "st-256color");

    ASSERT_TRUE(pasteAndEnter()) << "the application never asked for the text";

    // Control+V would have typed a control character instead.
    EXPECT_TRUE(test::waitUntil([&] { return test::readFile(received) == kDictation + "\n"; }, 10))
        << "the terminal received \"" << test::readFile(received) << "\"";
}

}  // namespace
}  // namespace zelvo::linux_platform
