// Which applications Shift+Insert, sent through the RemoteDesktop portal, pastes the transcript
// into on GNOME and KDE, with the transcript on the clipboard and the primary selection as the
// daemon puts it there (the real X11 clipboard on GNOME's XWayland, the real data-control one on
// KDE). Some terminals take Shift+Insert from the primary selection, the rest from the clipboard.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/wayland/wayland_clipboard.h"
#include "platform/x11/x11_clipboard.h"
#include "support/full_desktop.h"
#include "support/process.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

constexpr double kTimeout = 30;

// An application with the focus on the desktop. A text field is read back through the
// accessibility bus; a terminal runs `cat > FILE` with its line discipline raw and without
// echo, so that the file holds what was pasted as it came.
struct Row {
    std::string name;
    enum { field, terminal } kind;
    // The command; for a terminal, the words before the shell command it runs.
    std::vector<std::string> argv;
    std::string accessibleName;  // for a field
    Environment environment;
};

class PasteChordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The compositors choose their X displays and /tmp files themselves: never beside another run's.
        if (!std::getenv("ZELVO_ISOLATED")) GTEST_SKIP() << "needs mount and network namespaces of its own (isolate.sh)";
    }

    void startDesktop(FullDesktop::Kind kind) {
        desktop_ = std::make_unique<FullDesktop>(kind);
        const auto env = desktop_->environment();
        if (desktop_->gnome()) {
            // The daemon's clipboard there: the XWayland display's, which mutter bridges.
            ::setenv("XAUTHORITY", env.at("XAUTHORITY")->c_str(), 1);
            clipboard_ = std::make_unique<linux_platform::X11Clipboard>(*env.at("DISPLAY"), true);
        } else {
            clipboard_ = std::make_unique<linux_platform::WaylandClipboard>(*env.at("WAYLAND_DISPLAY"), true);
        }
        ASSERT_TRUE(clipboard_->available());
        portal_ = std::make_unique<PortalKeyboard>(*desktop_);
        if (desktop_->gnome()) {
            ASSERT_TRUE(desktop_->allowRemoteDesktop(kTimeout)) << "no consent dialog came: " << portal_->output();
        }
        ASSERT_TRUE(portal_->waitStarted(kTimeout)) << "the portal did not start the session: " << portal_->output();
    }

    void sendShiftInsert() {
        portal_->type("combo Shift_L+Insert");
        ASSERT_TRUE(portal_->waitSent(kTimeout)) << portal_->output();
    }

    // Whether Shift+Insert put exactly the text into the application; what arrived otherwise.
    std::string pastedInto(const Row& row, const std::string& text) {
        Environment env = desktop_->environment();
        for (const auto& [name, value] : row.environment) env[name] = value;
        clipboard_->clearContents();
        clipboard_->setPlainText(text);
        std::string arrived;
        if (row.kind == Row::field) {
            Process application(row.argv, SpawnOptions{env});
            if (!desktop_->waitForFocus(row.accessibleName, kTimeout)) {
                clipboard_->clearContents();
                return "(never had the focus: " + application.standardError() + ")";
            }
            sendShiftInsert();
            arrived = desktop_->waitForText(row.accessibleName, text, kTimeout) ? text : "(not the text)";
        } else {
            const std::string ready = desktop_->scratch(row.name + ".ready"), out = desktop_->scratch(row.name + ".out");
            auto argv = row.argv;
            argv.insert(argv.end(),
                        {"sh", "-c", "stty raw -echo && : >\"$0\" && exec cat >\"$1\"", ready, out});
            Process terminal(argv, SpawnOptions{env});
            if (!waitUntil([&] { return std::filesystem::exists(ready) || !terminal.running(); }, kTimeout) ||
                !std::filesystem::exists(ready)) {
                clipboard_->clearContents();
                if (const auto status = terminal.waitExit(0); status && status->signal) killedBy_ = status->signal;
                return "(its shell never ran: " + terminal.standardError() + ")";
            }
            // A terminal may map its window, take the focus and bind its keys after its shell
            // has started: what a chord sent too early makes of it stays in front.
            const auto pasted = [&] { return readFile(out).find(text) != std::string::npos; };
            for (int attempt = 0; attempt < 6 && !pasted(); ++attempt) {
                sendShiftInsert();
                waitUntil(pasted, 5);
            }
            arrived = pasted() ? text : readFile(out);
        }
        clipboard_->clearContents();
        return arrived;
    }

    void expectEveryRowPastes(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string text = "Shift+Insert pasted into " + row.name;
            EXPECT_EQ(pastedInto(row, text), text);
        }
    }

    std::unique_ptr<FullDesktop> desktop_;
    std::unique_ptr<platform::Clipboard> clipboard_;
    std::unique_ptr<PortalKeyboard> portal_;
    int killedBy_ = 0;  // the signal that ended the last terminal before its shell ran
};

const Row kGtkEntry{"a GTK entry", Row::field, {"zenity", "--entry", "--title=zelvo-entry"}, "zenity",
                    {{"GDK_BACKEND", "wayland"}}};
const Row kQtField{"a Qt field",
                   Row::field,
                   {"kdialog", "--inputbox", "zelvo-field"},
                   "kdialog",
                   {{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}, {"QT_QPA_PLATFORM", "wayland"}}};
const Row kXterm{"xterm under XWayland", Row::terminal, {"xterm", "-e"}, "", {}};
const Row kFoot{"foot", Row::terminal, {"foot"}, "", {}};
// The desktops' buses start nothing on demand: its server is started by hand.
const Row kGnomeTerminal{"GNOME Terminal",
                         Row::terminal,
                         {"sh", "-c",
                          "/usr/libexec/gnome-terminal-server & until gdbus call --session -d org.freedesktop.DBus "
                          "-o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner org.gnome.Terminal | "
                          "grep -q true; do sleep 0.1; done; exec gnome-terminal --wait -- \"$@\"",
                          "sh"},
                         "",
                         {{"GDK_BACKEND", "wayland"}}};
const Row kKonsole{"Konsole", Row::terminal, {"konsole", "--nofork", "-e"}, "", {{"QT_QPA_PLATFORM", "wayland"}}};

TEST_F(PasteChordTest, OnGnomeShiftInsertPastesTheTranscriptEverywhere) {
    startDesktop(FullDesktop::Kind::Gnome);
    expectEveryRowPastes({kGtkEntry, kQtField, kXterm, kFoot, kGnomeTerminal, kKonsole});
}

TEST_F(PasteChordTest, OnKdeShiftInsertPastesTheTranscriptEverywhere) {
    startDesktop(FullDesktop::Kind::Kde);
    expectEveryRowPastes({kGtkEntry, kQtField, kXterm, kGnomeTerminal, kKonsole});
}

// foot 1.13 dies of SIGFPE in one of its Wayland event handlers during its first round trip
// with KWin's virtual backend, before its window maps.
TEST_F(PasteChordTest, OnKdeShiftInsertPastesIntoFootWhereItRunsOnKWinsVirtualOutput) {
    startDesktop(FullDesktop::Kind::Kde);
    const std::string text = "Shift+Insert pasted into foot";
    const auto arrived = pastedInto(kFoot, text);
    if (killedBy_ == SIGFPE) GTEST_SKIP() << "foot dies of SIGFPE on KWin's virtual output here: " << arrived;
    EXPECT_EQ(arrived, text);
}

}  // namespace
}  // namespace zelvo::test
