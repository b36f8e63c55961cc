// The real daemon from a copy of the bundle, in a headless desktop with a temporary
// home: start-up, signals, shutdown, restart, one daemon at a time, and the starts it
// must refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>

#include "support/bundle.h"
#include "support/daemon_run.h"
#include "support/desktop.h"
#include "support/http_server.h"
#include "support/log_messages.h"
#include "support/screen_text.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/x11_probe.h"

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// Bounds a single wait, not a whole test. A test that makes several waits in a row can take
// several times this long before it fails.
constexpr double kTimeout = 30;

// The defaults describe a path that could not be looked up. A type of 0 equals none of the S_IF
// constants, so a check against S_IFREG or S_IFDIR also fails for a missing file.
struct FileFacts {
    bool exists = false;
    mode_t type = 0;
    mode_t permissions = 0;
    uid_t owner = 0;
};

// Uses lstat, so a symbolic link is reported as itself and not as its target; the
// RuntimeDirectoryIsALink case needs S_IFLNK here. Any failure of lstat, not just a missing path,
// gives the defaults with exists false.
FileFacts facts(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    // st_mode is split into file type and permission bits. A directory with mode 040700 gives type
    // S_IFDIR and permissions 0700; the mask 07777 also keeps the set-ID and sticky bits, so a
    // stray one fails an exact comparison.
    return {true, st.st_mode & S_IFMT, st.st_mode & 07777, st.st_uid};
}

// One line on standard error: text ending in its only line feed.
bool isOneLine(const std::string& text) {
    // find returns the first line feed, so finding it in the last place proves there is no other.
    // The size check must stay: for empty text, size() - 1 wraps round to npos, which is also what
    // find returns, and empty text would pass. It also turns away a lone line feed.
    return text.size() > 1 && text.find('\n') == text.size() - 1;
}

// Gives a test its own desktop, home and bundle copy, and helpers to launch and stop the daemon.
// The runtime directory is a fixed path shared by whatever runs on the same /tmp, so two of these
// tests must not run side by side there.
class DaemonLifecycle : public ::testing::Test {
protected:
    explicit DaemonLifecycle(DesktopOptions options = {}) : desktop(options) {
        // Only matters without namespaces, where /tmp is shared with earlier tests.
        std::error_code ignored;
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not end the test here.
        fs::remove_all(kRuntimeDir, ignored);
    }

    // Layers three environments, and the later one wins: the desktop's, then everyLaunch, then the
    // changes for this launch. Returns without waiting for readiness, which is what the tests of
    // refused and second starts need, since those processes are expected to end.
    std::unique_ptr<Process> launch(Environment changes = {}) {
        Environment env = desktop.environment();
        for (auto& [name, value] : everyLaunch) env[name] = value;
        for (auto& [name, value] : changes) env[name] = value;
        return launchDaemon(bundle, env);
    }

    // A daemon that does not become ready is recorded as a failure, yet the process is still
    // returned, because ASSERT cannot be used in a function that returns a value. The calling test
    // therefore goes on to its own checks.
    std::unique_ptr<Process> launchReady() {
        auto daemon = launch();
        EXPECT_TRUE(waitUntilReady(daemon->pid(), kTimeout)) << "log so far:\n" << readFile(kLogPath);
        return daemon;
    }

    // Checks the whole shutdown: exit status 0, the last log line, the removed PID file and silent
    // output streams. The ASSERT lines leave this helper and not the calling test, which carries
    // on after the failure.
    void expectStopsCleanly(Process& daemon, int signo = SIGTERM) {
        daemon.signal(signo);
        const auto status = daemon.waitExit(kTimeout);
        ASSERT_TRUE(status) << "still running after " << strsignal(signo);
        EXPECT_TRUE(status->exitedWith(0)) << status->describe();
        const auto messages = logMessages(kLogPath);
        // back() on an empty vector is undefined, so the log has to be known to hold something
        // first.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "Daemon shutting down");
        EXPECT_FALSE(facts(kPidPath).exists);
        EXPECT_EQ(daemon.standardOutput(), "");
        EXPECT_EQ(daemon.standardError(), "");
    }

    // Members are built in the order they are declared, and bundle calls desktop.scratch() and
    // web.url(). Moving bundle above either of them would use an object that does not exist yet.
    HeadlessDesktop desktop;
    // Settings a derived fixture wants in each launch() of its tests. It is read at launch time,
    // so it has to be filled before the first launch; RunningDaemon does so in its constructor.
    Environment everyLaunch;
    HttpServer web{notFound};
    std::string bundle = makeBundleCopy(desktop.scratch("bundle"), localAddresses(web.url()));
};

// No preferences are seeded, so the ready line has to name the default hotkey, Right Alt. The log,
// the PID file and the directory around them must belong to this user and be closed to others.
TEST_F(DaemonLifecycle, StartsWithPrivateRuntimeFilesAndLogsItsReadiness) {
    auto daemon = launchReady();

    const auto messages = logMessages(kLogPath);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages.front(), startLine(daemon->pid()));
    // The ready line is looked for anywhere in the log, while the start line must be the very
    // first. Other lines may come between the two.
    const auto ready = std::find(messages.begin(), messages.end(), readyLine("Right Alt"));
    EXPECT_NE(ready, messages.end()) << "no default ready line";
    // The offset is spelled out as +0000, so a line stamped with another offset does not match.
    EXPECT_TRUE(std::regex_search(readFile(kLogPath), std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000: ===)")));

    EXPECT_EQ(readFile(kPidPath), std::to_string(daemon->pid()));
    const struct {
        std::string path;
        mode_t type, permissions;
    } expected[] = {{kRuntimeDir, S_IFDIR, 0700}, {kLogPath, S_IFREG, 0600}, {kPidPath, S_IFREG, 0600}};
    // A missing path shows up as type 0 and fails the first comparison, so existence needs no
    // check of its own. The trace names the path, as the three rows share the same assertions.
    for (const auto& file : expected) {
        SCOPED_TRACE(file.path);
        const auto found = facts(file.path);
        EXPECT_EQ(found.type, file.type);
        EXPECT_EQ(found.permissions, file.permissions) << std::oct << found.permissions;
        EXPECT_EQ(found.owner, ::geteuid());
    }
}

// The order of the steps matters. SIGUSR2 comes while nothing has been recorded, which is why it
// reports no active recorder; SIGUSR1 may start a recording and so comes last.
TEST_F(DaemonLifecycle, LogsEachSignalKeepsRunningAndStopsOnSigterm) {
    auto daemon = launchReady();
    const struct {
        int signo;
        std::vector<std::string> lines;
    } steps[] = {
        {SIGUSR2, {"Received SIGUSR2 \u2192 stop + transcribe", "No active recorder"}},
        {SIGHUP, {"Received SIGHUP \u2192 reloading model"}},
        {SIGUSR1, {"Received SIGUSR1 \u2192 start recording"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(strsignal(step.signo));
        // The count has to be taken before the signal is sent. Taken afterwards, it could already
        // include the daemon's answer, and the wait would look past the lines it needs.
        const std::size_t before = logMessages(kLogPath).size();
        daemon->signal(step.signo);
        EXPECT_TRUE(waitForLogMessages(kLogPath, before, step.lines, kTimeout)) << readFile(kLogPath);
        // Still running under the same PID: the signal neither ended the daemon nor made it start
        // anew.
        EXPECT_TRUE(daemon->running());
        EXPECT_EQ(readFile(kPidPath), std::to_string(daemon->pid()));
    }
    expectStopsCleanly(*daemon);
}

TEST_F(DaemonLifecycle, AnInterruptFromTheTerminalShutsDownAsSigtermDoes) {
    auto daemon = launchReady();
    expectStopsCleanly(*daemon, SIGINT);
}

TEST_F(DaemonLifecycle, MergesRepeatedSignalsThatArriveWhileItCannotRun) {
    auto daemon = launchReady();
    daemon->signal(SIGSTOP);
    // kill returns before the target has actually stopped. Without waiting for state T, the daemon
    // could handle the first SIGUSR2 before the others are sent, and nothing would be left to
    // merge.
    ASSERT_TRUE(waitUntil([&] { return processState(daemon->pid()) == 'T'; }, kTimeout));
    // Ordinary signals do not queue. The first SIGUSR2 stays pending while the process is stopped,
    // and the next two merge into it, so three sent make one delivered once SIGCONT arrives.
    for (int i = 0; i < 3; ++i) daemon->signal(SIGUSR2);
    daemon->signal(SIGCONT);
    ASSERT_TRUE(waitForLogLine(kLogPath, "No active recorder", kTimeout));

    // A later signal of another kind marks the point by which any second run would show.
    daemon->signal(SIGHUP);
    ASSERT_TRUE(waitForLogLine(kLogPath, "Received SIGHUP", kTimeout));
    EXPECT_EQ(countMessages(logMessages(kLogPath), "Received SIGUSR2"), 1u) << readFile(kLogPath);
    expectStopsCleanly(*daemon);
}

TEST_F(DaemonLifecycle, ASecondStartEmptiesTheEarlierLog) {
    auto first = launchReady();
    first->signal(SIGUSR2);
    ASSERT_TRUE(waitForLogLine(kLogPath, "No active recorder", kTimeout));
    // The first daemon must be gone before the second starts; a start beside a running daemon
    // hands over to it and leaves the log alone.
    expectStopsCleanly(*first);

    auto second = launchReady();
    const auto messages = logMessages(kLogPath);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), startLine(second->pid()));
    // One start line, and none of the lines the first daemon wrote, shows that the second start
    // emptied the file and did not append to it.
    EXPECT_EQ(countMessages(messages, "Zelvo daemon starting"), 1u);
    for (const char* earlier : {"No active recorder", "Daemon shutting down"})
        EXPECT_EQ(countMessages(messages, earlier), 0u) << earlier;
}

// With a model active, so that a recognition server runs and no Settings window opens
// by itself.
class RunningDaemon : public DaemonLifecycle {
protected:
    RunningDaemon() {
        const std::string model = desktop.scratch("model.bin");
        writeFile(model, "the stand-in server reads no model");
        installActiveModel(desktop.home(), model);
        const std::string standIn = desktop.scratch("stand-in");
        fs::create_directories(standIn);
        everyLaunch["ZELVO_STAND_IN_DIR"] = standIn;
        // overwrite_existing is needed when the bundle copy already holds a whisper-server,
        // because copy_file otherwise reports an error for a target that exists.
        fs::copy_file(ZELVO_STAND_IN_SERVER, bundle + "/bin/whisper-server", fs::copy_options::overwrite_existing);
    }

    // The daemon once its recognition server listens; its PID file names it.
    std::unique_ptr<Process> launchServing() {
        // Readiness of the daemon and of its server are two separate waits: the daemon's ready
        // line says nothing here about the server, whose own log has to show that it listens.
        auto daemon = launchReady();
        EXPECT_TRUE(waitUntil([] { return readFile(kServerLogPath).find("listening") != std::string::npos; },
                              kTimeout))
            << readFile(kLogPath);
        return daemon;
    }

    // Waits for the window to appear, so it suits only the positive case. Tests that expect no
    // window call shownWindow directly and look once.
    bool settingsShown() {
        return waitUntil([&] { return shownWindow(desktop.environment(), "Settings").has_value(); }, kTimeout);
    }

    // The complete standard output of a start that gives way, line feed included, since callers
    // compare it for equality.
    static std::string alreadyRunning(pid_t pid) {
        return "Zelvo is already running (PID " + std::to_string(pid) + "): showing its Settings\n";
    }

    static constexpr char kServerLogPath[] = "/tmp/zelvo/server.log";
    static constexpr char kServerPidPath[] = "/tmp/zelvo/server-pid";
};

TEST_F(RunningDaemon, ASecondStartShowsTheRunningOnesSettingsAndLeavesItBe) {
    auto first = launchServing();
    // Kept from before the second start. Finding the same PID in the file afterwards shows that
    // the server was not replaced.
    const std::string serverPid = readFile(kServerPidPath);
    ASSERT_FALSE(serverPid.empty());
    ASSERT_FALSE(shownWindow(desktop.environment(), "Settings")) << "a model is active: no window of its own";

    // Two rounds, because the second one meets a Settings window that the first has already
    // opened. With again at 2 the trace reads "start 3", and the log must hold the message twice.
    for (int again = 1; again <= 2; ++again) {
        SCOPED_TRACE("start " + std::to_string(again + 1));
        const auto before = logMessages(kLogPath);
        auto second = launch();
        const auto status = second->waitExit(kTimeout);
        ASSERT_TRUE(status) << "the second start runs on";
        EXPECT_TRUE(status->exitedWith(0)) << status->describe();
        EXPECT_EQ(second->standardOutput(), alreadyRunning(first->pid()));
        EXPECT_EQ(second->standardError(), "");

        // The second process can exit before the first has logged the request, so its exit alone
        // does not mean the line is there.
        ASSERT_TRUE(waitForLogMessages(kLogPath, before.size(), {"Zelvo started again: showing Settings"}, kTimeout))
            << readFile(kLogPath);
        const auto after = logMessages(kLogPath);
        // This form of std::equal reads as many elements from after as before holds. The wait
        // above has seen new messages beyond before.size(), so after is long enough.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "the log was emptied or rewritten";
        EXPECT_EQ(countMessages(after, "Zelvo daemon starting"), 1u);
        EXPECT_EQ(countMessages(after, "Zelvo started again: showing Settings"), static_cast<std::size_t>(again));
        EXPECT_EQ(readFile(kPidPath), std::to_string(first->pid()));
        EXPECT_EQ(readFile(kServerPidPath), serverPid) << "the recognition server was restarted";
        // Signal 0 delivers nothing and reports whether the process exists, so it tests the server
        // without disturbing it.
        EXPECT_EQ(::kill(std::stoi(serverPid), 0), 0) << "the recognition server is gone";
        EXPECT_TRUE(settingsShown()) << readFile(kLogPath);
    }
    EXPECT_TRUE(first->running());
    expectStopsCleanly(*first);
}

// A login item and the user at the same moment: one runs, the other shows its Settings
// (once the one that runs has written its PID file, which the other waits for).
TEST_F(RunningDaemon, OfTwoStartsAtOnceOneRunsAndTheOtherShowsItsSettings) {
    // Launched back to back with no wait between them, so either may win. The test works out which
    // one gave way and makes no assumption about it.
    std::unique_ptr<Process> starts[] = {launch(), launch()};
    // 2 is neither index and stands for "none has ended yet". If both had ended, the loop would
    // leave 1 here, and the later check that the other one runs would fail.
    std::size_t ended = 2;
    ASSERT_TRUE(waitUntil([&] {
        for (std::size_t i = 0; i < 2; ++i)
            if (!starts[i]->running()) ended = i;
        return ended < 2;
    }, 3 * kTimeout)) << "neither start gave way";
    // The indices are 0 and 1, so 1 - ended is the other process: if starts[1] gave way, starts[0]
    // stayed.
    Process& stayed = *starts[1 - ended];
    // A timeout of 0 is enough, as the loop above has already seen this process end.
    const auto status = starts[ended]->waitExit(0);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exitedWith(0)) << status->describe() << ": " << starts[ended]->standardError();
    EXPECT_EQ(starts[ended]->standardOutput(), alreadyRunning(stayed.pid()));
    ASSERT_TRUE(waitUntilReady(stayed.pid(), kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(waitForLogLine(kLogPath, "Zelvo started again: showing Settings", kTimeout)) << readFile(kLogPath);
    EXPECT_TRUE(settingsShown());
    EXPECT_TRUE(stayed.running());
    expectStopsCleanly(stayed);
}

// What an earlier daemon left behind, or a PID reused by another program, is no obstacle.
TEST_F(RunningDaemon, AStalePidFileOrLockIsNoObstacle) {
    // A live process that has nothing to do with the daemon. It serves as the owner of a reused
    // PID and must still run after each case, which shows that the daemon does not signal a PID
    // just because the file names it.
    Process bystander({"sleep", "300"});
    const struct {
        std::string name;
        std::function<void()> leaveBehind;
    } cases[] = {
        {"a dead PID", [] { writeFile(kPidPath, std::to_string(deadPid())); }},
        {"a PID of another program", [&] { writeFile(kPidPath, std::to_string(bystander.pid())); }},
        {"a daemon killed outright",
         [this] {
             // SIGKILL gives the daemon no chance to tidy up, so its runtime files stay as they
             // were. That makes this case the real leftover, where the two above only write a PID
             // by hand.
             auto killed = launchServing();
             killed->signal(SIGKILL);
             ASSERT_TRUE(killed->waitExit(kTimeout));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory, so that what is left behind comes from that
        // case alone. The chmod sets the mode exactly, since the mode create_directory gives
        // depends on the umask.
        fs::remove_all(kRuntimeDir);
        fs::create_directory(kRuntimeDir);
        ::chmod(kRuntimeDir, 0700);
        c.leaveBehind();
        auto daemon = launchServing();
        EXPECT_EQ(readFile(kPidPath), std::to_string(daemon->pid()));
        EXPECT_EQ(logMessages(kLogPath).front(), startLine(daemon->pid()));
        EXPECT_TRUE(bystander.running()) << "the other program was signalled";
        // A Settings window here would mean that the start had taken the leftover for a running
        // daemon.
        EXPECT_FALSE(shownWindow(desktop.environment(), "Settings"));
        expectStopsCleanly(*daemon);
    }
}

TEST_F(DaemonLifecycle, ReadyLineNamesTheStoredHotkey) {
    const struct {
        int keyCode;
        std::string name;
    } rows[] = {{96, "F5"}, {-1, "None"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Has to come before the launch. The daemon of the row before must also have stopped,
        // which the last line of the loop sees to, or the new start would give way to it and never
        // name the new key.
        seedPreferences(desktop.home(), {{"zelvo-hotkey", row.keyCode}});
        auto daemon = launchReady();
        const auto messages = logMessages(kLogPath);
        EXPECT_EQ(countMessages(messages, readyLine(row.name)), 1u) << readFile(kLogPath);
        expectStopsCleanly(*daemon);
    }
}

// The starts the daemon refuses: one line on standard error, a failing exit status,
// and nothing written where it must not write.
struct Refusal {
    // Also becomes the last part of the test's name, so it has to be unique and made of letters,
    // digits and underscores.
    std::string name;
    int exitCode;  // 0: any failing status
    Environment environment;
    // Runs inside the test, after the fixture has cleared the paths, and before the daemon is
    // launched.
    std::function<bool()> prepare;        // false: this machine cannot set the case up
    std::function<void()> expectUntouched;
    // When a case leaves it out, it is empty, and find on an empty text succeeds, so no particular
    // wording is required.
    std::string saying = {};  // part of the line on standard error
    // GoogleTest finds this by its argument type and prints the name; without it, a failing case
    // would be shown as raw bytes.
    friend void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }
};

constexpr char kElsewhere[] = "/tmp/zelvo-elsewhere";

// A runtime directory of ours in which something else stands at the log's path.
bool plantAtLog(const std::function<bool()>& plant) {
    // The mode is set separately because the umask can take bits away at creation. plant runs only
    // when that worked, and a failure of either makes the test skip.
    fs::create_directory(kRuntimeDir);
    return ::chmod(kRuntimeDir, 0700) == 0 && plant();
}

const Refusal kRefusals[] = {
    {"NoDisplay", 1, {{"DISPLAY", std::nullopt}}, [] { return true; },
     [] { EXPECT_FALSE(facts(kRuntimeDir).exists); }, "neither WAYLAND_DISPLAY nor DISPLAY is set"},
    {"EmptyWaylandDisplayAndNoDisplay", 1, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", ""}}, [] { return true; },
     [] { EXPECT_FALSE(facts(kRuntimeDir).exists); }, "neither WAYLAND_DISPLAY nor DISPLAY is set"},
    // The Wayland display is taken whenever it is named, even beside an X display that answers.
    {"WaylandDisplayNobodyServes", 1, {{"WAYLAND_DISPLAY", "/tmp/zelvo-no-compositor"}}, [] { return true; },
     [] { EXPECT_FALSE(facts(kRuntimeDir).exists); },
     "cannot connect to the Wayland display /tmp/zelvo-no-compositor"},
    {"DisplayNobodyServes", 1, {{"DISPLAY", ":4711"}}, [] {
         try {
             // The constructor throws when it cannot connect. If it succeeds, some X server does
             // answer on this display, and the case cannot be set up on this machine.
             XProbe taken(":4711");
             return false;
         } catch (const std::exception&) {
             return true;
         }
     },
     [] { EXPECT_FALSE(facts(kRuntimeDir).exists); }},
    {"RuntimeDirectoryIsALink",
     0,
     {},
     [] {
         fs::create_directory(kElsewhere);
         // The link itself stands where the runtime directory belongs. If it were followed, the
         // files would land in kElsewhere, which is why that directory must still be empty
         // afterwards.
         fs::create_directory_symlink(kElsewhere, kRuntimeDir);
         return true;
     },
     [] {
         EXPECT_EQ(facts(kRuntimeDir).type, S_IFLNK);
         EXPECT_TRUE(fs::is_empty(kElsewhere)) << "written through the link";
     }},
    {"RuntimeDirectoryOfAnotherUser",
     0,
     {},
     [] {
         fs::create_directory(kRuntimeDir);
         ::chmod(kRuntimeDir, 0700);
         // Giving a file to another user takes privileges an ordinary account lacks. chown then
         // fails, prepare returns false, and the case is skipped.
         return ::chown(kRuntimeDir, 65534, 65534) == 0;
     },
     [] {
         const auto found = facts(kRuntimeDir);
         EXPECT_EQ(found.owner, 65534u);
         EXPECT_EQ(found.permissions, 0700u);
         EXPECT_TRUE(fs::is_empty(kRuntimeDir));
     }},
    // Opening a FIFO would wait for a reader, and the daemon's signals are blocked by then.
    {"LogIsAFifo",
     1,
     {},
     [] { return plantAtLog([] { return ::mkfifo(kLogPath, 0600) == 0; }); },
     [] { EXPECT_EQ(facts(kLogPath).type, S_IFIFO); },
     std::string(kLogPath) + " is not a regular file"},
    {"LogOfAnotherUser",
     1,
     {},
     [] {
         return plantAtLog([] {
             // Written before the change of owner. Reading the same text afterwards shows that the
             // refused start neither emptied the log nor added to it.
             writeFile(kLogPath, "theirs");
             return ::chown(kLogPath, 65534, 65534) == 0;
         });
     },
     [] { EXPECT_EQ(readFile(kLogPath), "theirs"); },
     std::string(kLogPath) + " belongs to another user"},
};

class DaemonRefusal : public DaemonLifecycle, public ::testing::WithParamInterface<Refusal> {
protected:
    // The base constructor has already cleared the runtime path, but remove_all deletes a symbolic
    // link without following it. The directory a link pointed to needs this removal of its own.
    DaemonRefusal() : DaemonLifecycle(DesktopOptions{false, false, false}) {
        std::error_code ignored;
        fs::remove_all(kElsewhere, ignored);
    }
};

TEST_P(DaemonRefusal, SaysWhyOnOneLineAndWritesNothing) {
    const Refusal& refusal = GetParam();
    if (!refusal.prepare()) GTEST_SKIP() << "this machine cannot set the case up";
    auto daemon = launch(refusal.environment);
    const auto status = daemon->waitExit(kTimeout);
    ASSERT_TRUE(status) << "the daemon started";
    // The daemon has to end by its own exit; being killed by a signal would not count as a
    // refusal.
    EXPECT_EQ(status->signal, 0);
    if (refusal.exitCode != 0)
        EXPECT_EQ(status->code, refusal.exitCode);
    else
        EXPECT_NE(status->code, 0);
    EXPECT_TRUE(isOneLine(daemon->standardError())) << "stderr: " << daemon->standardError();
    EXPECT_NE(daemon->standardError().find(refusal.saying), std::string::npos) << daemon->standardError();
    EXPECT_EQ(daemon->standardOutput(), "");
    const auto log = facts(kLogPath);
    // The conditions are joined so that planted files pass: a FIFO is not a regular file, and the
    // log of user 65534 has another owner. What fails is a regular file of our own.
    EXPECT_FALSE(log.type == S_IFREG && log.owner == ::geteuid()) << "a log was made";
    refusal.expectUntouched();
}

// The generator turns a row's name into the test's name, for example
// Starts/DaemonRefusal.SaysWhyOnOneLineAndWritesNothing/NoDisplay.
INSTANTIATE_TEST_SUITE_P(Starts, DaemonRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelvo::test
