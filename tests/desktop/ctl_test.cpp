// zelvo-ctl from the bundle: one dictation driven by it against the real daemon, the
// Settings window it asks the daemon for, and its refusals of a PID file that does not
// lead to a running daemon of this user.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;
constexpr double kTimeout = 30;
using Strings = std::vector<std::string>;

// Both ways run against one daemon, so the second also shows that it can record again after
// finishing a dictation.
TEST(ZelvoCtl, StartAndStopOrTwoTogglesDriveADictation) {
    HeadlessDesktop desktop(DesktopOptions{.windowManager = false, .trayHost = false, .soundServer = true});
    HttpServer web{notFound};
    std::error_code ignored;
    // A PID file left by an earlier run would lead zelvo-ctl to the wrong process. The error code
    // keeps a failed removal from throwing.
    fs::remove_all(kRuntimeDir, ignored);
    installActiveModel(desktop.home(), ZELVO_TEST_MODEL);  // the stand-in does not read it
    const std::string control = desktop.scratch("stand-in");
    const std::string bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
    // The last argument is the transcript expected back in the log, so the result does not depend
    // on speech being recognised. Its line feed is gone by the time the response is logged.
    auto daemon = launchWithStandIn(bundle, ZELVO_STAND_IN_SERVER, control, desktop.environment(),
                                    "Typed by a key binding.\n");
    ASSERT_TRUE(daemon);

    const std::string ctl = bundle + "/bin/zelvo-ctl";
    // The same dictation by start and stop, then by two toggles.
    const struct {
        std::string first, second;
        Strings started, stopped;
    } ways[] = {
        {"start", "stop", {"Received SIGUSR1 \u2192 start recording"}, {"Received SIGUSR2 \u2192 stop + transcribe"}},
        {"toggle", "toggle", {"Received SIGRTMIN \u2192 toggle: start recording"},
         {"Received SIGRTMIN \u2192 toggle: stop + transcribe"}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first + ", " + way.second);
        // Counted before the command is sent, so that lines from the round before cannot satisfy
        // the waits: "Recording started" and "Copied to clipboard" are the same in both rounds.
        const std::size_t before = logMessages(kLogPath).size();
        const auto started = run({ctl, way.first});
        EXPECT_TRUE(started.ok()) << started.err;
        EXPECT_EQ(started.out + started.err, "");
        Strings recording = way.started;
        recording.push_back("Recording started");
        // zelvo-ctl may exit before the daemon has acted on the signal, so the speech must wait
        // until recording is logged or its beginning could be lost.
        ASSERT_TRUE(waitForLogMessages(kLogPath, before, recording, kTimeout)) << readFile(kLogPath);
        desktop.playIntoMicrophone(desktop.makeSpeech("Typed by a key binding."));
        const auto stopped = run({ctl, way.second});
        EXPECT_TRUE(stopped.ok()) << stopped.err;
        EXPECT_EQ(stopped.out + stopped.err, "");
        Strings transcribed = way.stopped;
        transcribed.push_back("Whisper response: 'Typed by a key binding.'");
        transcribed.push_back("Copied to clipboard");
        ASSERT_TRUE(waitForLogMessages(kLogPath, before, transcribed, kTimeout)) << readFile(kLogPath);
    }

    // The window it then shows is looked for where a second start asks for it.
    const std::size_t before = logMessages(kLogPath).size();
    const auto settings = run({ctl, "settings"});
    EXPECT_TRUE(settings.ok()) << settings.err;
    EXPECT_EQ(settings.out + settings.err, "");
    EXPECT_TRUE(waitForLogMessages(kLogPath, before, {"Zelvo started again: showing Settings"}, kTimeout))
        << readFile(kLogPath);

    // An unknown command exits with 2 and the usage line, while a refused PID file exits with 1,
    // as the next test expects. The daemon must survive it.
    const auto usage = run({ctl, "pause"});
    ASSERT_TRUE(usage.status);
    EXPECT_TRUE(usage.status->exitedWith(2)) << usage.status->describe();
    EXPECT_EQ(usage.err, "usage: zelvo-ctl start|stop|toggle|settings\n");
    EXPECT_TRUE(daemon->running());
    daemon->signal(SIGTERM);
    ASSERT_TRUE(daemon->waitExit(kTimeout));
    // Read only after the exit, so it covers the daemon's whole run, shutdown included.
    EXPECT_EQ(daemon->standardError(), "");
}

// A process that SIGUSR1, SIGUSR2, SIGRTMIN or SIGRTMIN + 1 would end: alive afterwards, it got none.
struct Bystander {
    // The sleep has to outlast all 36 runs of zelvo-ctl below, nine cases by four commands,
    // because one that ended by itself would look as if it had been signalled.
    Process sleeper{{"sleep", "300"}};
    std::string pid() const { return std::to_string(sleeper.pid()); }
};

TEST(ZelvoCtl, RefusesAPidFileThatDoesNotLeadToZelvo) {
    Bystander bystander;
    const std::string self = std::to_string(::getpid()), dead = std::to_string(deadPid());
    const std::string notZelvo = " is not Zelvo (stale PID file); not signalling it\n";
    struct Case {
        std::string name;
        std::function<void()> prepare;  // on an empty /tmp
        std::string message;
    };
    // The text is captured by value because the returned function runs later in the loop, when the
    // argument is gone. It creates the directory itself, since the loop removes it before each
    // command.
    const auto pidFile = [](const std::string& text) {
        return [text] {
            fs::create_directory(kRuntimeDir);
            writeFile(kPidPath, text);
        };
    };
    // To kill(), 0 means the caller's process group and -N the group N, so neither may pass as a
    // process ID. The test and sleep are live processes of the same user, so only a check of what
    // they are can refuse them. The line feed after sleep's ID must be accepted: that case expects
    // "is not Zelvo", not "holds no process ID".
    const std::vector<Case> cases = {
        {"no runtime directory", [] {}, "Zelvo is not running\n"},
        {"no PID file", [] { fs::create_directory(kRuntimeDir); }, "Zelvo is not running\n"},
        {"garbage", pidFile("zelvo\n"), "/tmp/zelvo/helper-pid holds no process ID\n"},
        {"zero: the own process group", pidFile("0"), "/tmp/zelvo/helper-pid holds no process ID\n"},
        {"negative: the bystander's process group", pidFile("-" + bystander.pid()),
         "/tmp/zelvo/helper-pid holds no process ID\n"},
        {"a dead PID", pidFile(dead), "Zelvo is not running (stale PID file: no process " + dead + ")\n"},
        {"the test itself", pidFile(self), "process " + self + notZelvo},
        {"sleep", pidFile(bystander.pid() + "\n"), "process " + bystander.pid() + notZelvo},
        {"a linked runtime directory",
         [&] {
             // The linked directory holds a live process ID, so a zelvo-ctl that followed the link
             // would complain about that process instead of the link.
             fs::create_directory("/tmp/elsewhere");
             writeFile("/tmp/elsewhere/helper-pid", bystander.pid());
             fs::create_directory_symlink("/tmp/elsewhere", kRuntimeDir);
         },
         "/tmp/zelvo is a symbolic link; refusing to use it\n"},
    };
    // Were the test itself signalled, the blocked signal would stay pending.
    sigset_t usr;
    sigemptyset(&usr);
    sigaddset(&usr, SIGUSR1);
    sigaddset(&usr, SIGUSR2);
    sigaddset(&usr, SIGRTMIN);
    sigaddset(&usr, SIGRTMIN + 1);
    // Has to come after the bystander has started: a child inherits the signal mask, and a sleep
    // with these signals blocked would survive them and hide a stray one.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr, nullptr), 0);
    for (const auto& c : cases) {
        for (const std::string command : {"start", "stop", "toggle", "settings"}) {
            SCOPED_TRACE(c.name + ", " + command);
            // When the runtime directory is a link, remove_all deletes the link and not its
            // target, so the target needs a removal of its own before the case can create it
            // again.
            fs::remove_all(kRuntimeDir);
            fs::remove_all("/tmp/elsewhere");
            c.prepare();
            const auto result = run({builtBundle() + "/bin/zelvo-ctl", command});
            ASSERT_TRUE(result.status);
            EXPECT_TRUE(result.status->exitedWith(1)) << result.status->describe();
            EXPECT_EQ(result.err, "zelvo-ctl: " + c.message);
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(bystander.sleeper.running()) << "sleep was signalled";
            sigset_t pending;
            // Pending signals are looked at without being taken, so one that arrived would fail
            // every later round too; the first failure reported is the one that counts.
            sigpending(&pending);
            for (int signo : {SIGUSR1, SIGUSR2, SIGRTMIN, SIGRTMIN + 1})
                EXPECT_FALSE(sigismember(&pending, signo)) << "the test was signalled";
        }
    }
    // The last case leaves a link here, which zelvo-ctl refuses to use.
    fs::remove_all(kRuntimeDir);
}

}  // namespace
}  // namespace zelvo::test
