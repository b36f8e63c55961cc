// The real daemon on headless GNOME (mutter: neither a data-control clipboard nor a virtual
// keyboard for Zelvo), its portal replaced by the project's stand-in offering what GNOME 46
// and later do, RemoteDesktop 2 with the Clipboard interface on the session: GNOME 43 here
// offers neither. The stand-in's other application owns the clipboard and pastes on the
// chord's Insert.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/portal/remote_desktop_keystroke.h"
#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop_script.h"
#include "support/full_desktop.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/stand_in_portal/private_bus.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 60;

// A test puts the portal it wants in place first, then calls start(), whose daemon settles on its
// way of pasting and its clipboard as it comes up, and ends with stop().
class GnomeDaemon : public ::testing::Test {
protected:
    // A skip returns before the desktop is made and keeps the test body from running, so the body
    // can use the pointer unchecked. The error_code overload keeps a failed removal from throwing.
    void SetUp() override {
        if (!std::getenv("ZELVO_ISOLATED")) GTEST_SKIP() << "needs mount and network namespaces of its own (isolate.sh)";
        std::error_code ignored;
        fs::remove_all(kRuntimeDir, ignored);
        desktop = std::make_unique<FullDesktop>(FullDesktop::Kind::Gnome);
    }

    // The daemon with the stand-in recognition server answering the text.
    void start(const std::string& answer) {
        bundle = makeBundleCopy(desktop->scratch("bundle"), localAddresses(web.url()));
        installActiveModel(desktop->home(), ZELVO_TEST_MODEL);  // the stand-in server does not read it
        const std::string control = desktop->scratch("stand-in");
        fs::create_directories(control);
        // The answer is on disk before the daemon is launched with this directory in its
        // environment.
        writeFile(control + "/answer.txt", answer + "\n");
        // Without overwrite_existing, copy_file throws where the bundle copy already holds a
        // whisper-server.
        fs::copy_file(ZELVO_STAND_IN_SERVER, bundle + "/bin/whisper-server", fs::copy_options::overwrite_existing);
        auto env = desktop->environment();
        env["ZELVO_STAND_IN_DIR"] = control;
        daemon = launchDaemon(bundle, env);
        ASSERT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << readFile(kLogPath) << daemon->standardError();
    }

    // Standard error is read after the exit, so a complaint made while shutting down fails the
    // test too.
    void stop() {
        daemon->signal(SIGTERM);
        ASSERT_TRUE(daemon->waitExit(kTimeout));
        EXPECT_EQ(daemon->standardError(), "");
    }

    // Members are destroyed in reverse order: the daemon goes before the web server and the
    // desktop it was started with.
    std::unique_ptr<FullDesktop> desktop;
    HttpServer web{notFound};
    std::string bundle;
    std::unique_ptr<Process> daemon;
};

TEST_F(GnomeDaemon, TakesThePortalsClipboardOnItsSessionAndRestoresTheUsersByteForByteAgainstTheStandInPortal) {
    desktop->killPortal();
    StandInPortal portal(desktop->environment().at("DBUS_SESSION_BUS_ADDRESS").value(),
                         desktop->scratch("portal.record"), StandInPortal::Offers{0, 2, 7, 1});
    // Text beyond ASCII, a second text type and random bytes: a lost type, a changed encoding or a
    // cut transfer each shows in the comparison at the end.
    const std::vector<std::pair<std::string, std::string>> user = {
        {"text/plain;charset=utf-8", "the user's text \xe2\x9c\x93"},
        {"text/html", "<p>the user's <b>text</b></p>"},
        {"image/png", randomBytes(3'000'000)}};
    portal.applicationOwns(user);
    const std::string pasted = portal.pasteOnKey(linux_platform::kKeysymInsert, "text/plain;charset=utf-8");

    const std::string answer = "Dictated on GNOME.";
    start(answer);
    ASSERT_FALSE(portal.waitForAsked("clip-request ", kTimeout).empty()) << testing::PrintToString(portal.asked());
    ASSERT_TRUE(waitForLogMessages(kLogPath, 0,
                                   {"Pasting through the desktop's remote desktop portal (version 2) with Shift+Insert",
                                    "Using the clipboard of the desktop's portal (version 1) on the remote desktop "
                                    "session"},
                                   kTimeout))
        << readFile(kLogPath);
    ASSERT_TRUE(waitUntil([&] { return readFile("/tmp/zelvo/server.log").find("listening") != std::string::npos; },
                          kTimeout));

    const std::string speech = makeSpeechFile(answer, desktop->scratch("speech"));
    // The waits below start from this count, so messages from the daemon's startup can't satisfy
    // them.
    const std::size_t before = logMessages(kLogPath).size();
    daemon->signal(SIGUSR1);
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Recording started"}, kTimeout)) << readFile(kLogPath);
    playIntoVirtualMicrophone(speech, desktop->environment());
    daemon->signal(SIGUSR2);
    // The response is answer.txt without its line end: "Dictated on GNOME.\n" in the file is
    // logged as 'Dictated on GNOME.'.
    ASSERT_TRUE(waitForLogMessages(kLogPath, before, {"Whisper response: '" + answer + "'", "Copied to clipboard",
                                                      "Clipboard restored"},
                                   kTimeout))
        << readFile(kLogPath);

    // The application may write what it pasted after the daemon has logged the restore, hence the
    // wait. Finding the transcript here, not the user's text, shows the restore didn't overtake
    // the paste.
    EXPECT_TRUE(waitUntil([&] { return readFile(pasted) == answer; }, kTimeout)) << "the paste read the transcript";
    for (const auto& [type, bytes] : user) {
        SCOPED_TRACE(type);
        const auto read = portal.applicationReads(type);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.out.size(), bytes.size());
        // A plain comparison, since EXPECT_EQ would print three million bytes on a mismatch; the
        // size check above gives the readable hint.
        EXPECT_TRUE(read.out == bytes);
    }
    const auto messages = logMessages(kLogPath);
    EXPECT_EQ(countMessages(messages, "Using the clipboard of the X11 display"), 0u);
    EXPECT_EQ(countMessages(messages, "ERROR"), 0u) << readFile(kLogPath);
    stop();
}

// GNOME 43's own portal: RemoteDesktop 1 and no Clipboard interface, so the clipboard is
// XWayland's, and the session is asked for with the keyboard alone.
TEST_F(GnomeDaemon, GnomesOwnPortalWithoutTheClipboardInterfaceLeavesTheClipboardToXWayland) {
    // Nothing is dictated here, so the answer is never asked for.
    start("unused");
    ASSERT_TRUE(waitForLogLine(kLogPath, "Pasting through the desktop's remote desktop portal (version 1)", kTimeout))
        << readFile(kLogPath);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Using the clipboard of the X11 display", kTimeout)) << readFile(kLogPath);
    // Counted once the X11 line is there, when the clipboard has been chosen. The pasting line
    // doesn't match, as it reads "the desktop's remote desktop portal (version 1)"; the portal
    // clipboard's line would.
    EXPECT_EQ(countMessages(logMessages(kLogPath), "the desktop's portal (version"), 0u) << readFile(kLogPath);
    stop();
}

}  // namespace
}  // namespace zelvo::test
