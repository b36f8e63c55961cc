/*
 * Checks how the daemon starts, restarts and stops whisper-server, and how it clears away one left
 * by an earlier run. The functions under test come with the daemon fixture; processes and the
 * event loop are fakes, so a child exits when a test says so and time moves only through
 * advance(). The log, PID file and model link are real files in the test's directories. Most
 * checks compare the logged lines, the children launched or signals sent, and whether the PID file
 * exists.
 */
#include "server/supervision.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "models/store.h"
#include "server/recognition_threads.h"
#include "support/daemon_fixture.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

// What the start logs right after its own line, for this process's processors.
std::string threadsLine() { return describeRecognitionThreads(recognitionThreadsFor(systemProcessorFacts())); }

class Supervision : public test::DaemonFixture {
protected:
    // Every test starts with an executable in the bundle and a model directory without a link;
    // those that need a server to start call installModel.
    void SetUp() override {
        fakes.bundle.executables["whisper-server"] = dir.file("Zelvo.app/bin/whisper-server");
        ::mkdir(modelDir.c_str(), 0755);
    }
    // The name must be one modelPath has a path for. symlink fails on an existing link and leaves
    // it as it was, so a second call in one test needs an unlink of current.bin first.
    void installModel(const std::string& name) {
        test::writeFile(*modelPath(name), "model");
        ::symlink(modelPath(name)->c_str(), (modelDir + "/current.bin").c_str());
    }
    // Children are numbered in the order of their launch; at() throws when that many were not
    // launched.
    std::shared_ptr<fake::FakeChild> child(std::size_t i) { return fakes.processes.children.at(i); }
};

TEST_F(Supervision, StartsTheServerOnTheActiveModelLink) {
    installModel("base.en");
    // Left there so that the empty log checked below proves a truncation and not merely a new
    // file.
    test::writeFile(serverLogPath, "output of an earlier server");
    startWhisperServer();
    ASSERT_EQ(fakes.processes.children.size(), 1u);
    const auto& request = child(0)->request;
    EXPECT_EQ(request.executable, dir.file("Zelvo.app/bin/whisper-server"));
    // The fixed "8" of old is the rule's choice for this process now, in the same place.
    const auto threads = recognitionThreadsFor(systemProcessorFacts());
    EXPECT_EQ(request.arguments, (Strings{"--host", "127.0.0.1", "--port", "8178", "--model", modelDir + "/current.bin",
                                          "--threads", std::to_string(threads.count), "--no-timestamps", "--language",
                                          "auto"}));
    EXPECT_GE(request.outputFd, 0);
    EXPECT_TRUE(request.diesWithParent) << "no server may outlive a daemon killed outright";
    EXPECT_EQ(test::readFile(serverLogPath), "") << "each server gets a fresh log";
    EXPECT_EQ(test::readFile(serverPidPath), std::to_string(child(0)->pid()));
    EXPECT_EQ(logged(),
              (Strings{"whisper-server started (PID " + std::to_string(child(0)->pid()) + ")", threadsLine()}));

    // With a server running, a further start launches nothing and logs nothing.
    startWhisperServer();
    EXPECT_EQ(fakes.processes.children.size(), 1u) << "one server at a time";
    EXPECT_EQ(logged().size(), 2u);
}

// Each case spoils one precondition, then expects one log line, no process, no PID file and no
// restart waiting in the loop.
TEST_F(Supervision, RefusesToStartWithoutItsPreconditions) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string message;
    };
    // The launch failure comes last because it is the one case that may leave a server log behind,
    // which would fail the check for an absent log in a case after it.
    const std::vector<Case> cases = {
        {"no executable", [&] { fakes.bundle.executables.clear(); }, "ERROR: whisper-server is missing from the app bundle"},
        {"no link", [] {}, "No model selected yet, whisper-server not started"},
        {"dangling link", [&] { ::symlink(modelPath("small")->c_str(), (modelDir + "/current.bin").c_str()); },
         "No model selected yet, whisper-server not started"},
        {"regular file", [&] { test::writeFile(modelDir + "/current.bin", "x"); },
         "No model selected yet, whisper-server not started"},
        {"launch fails",
         [&] {
             installModel("tiny");
             fakes.processes.launchError = "The file could not be run: Exec format error (error 8)";
         },
         "ERROR: could not start whisper-server: The file could not be run: Exec format error (error 8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((modelDir + "/current.bin").c_str());
        // Undoes what earlier cases did to the bundle and the launcher, so each one fails for its
        // own reason only.
        fakes.bundle.executables["whisper-server"] = dir.file("Zelvo.app/bin/whisper-server");
        fakes.processes.launchError.reset();
        c.arrange();
        // Drops the lines logged so far, so the comparison below sees those of this start alone.
        loggedSinceLastLook();
        startWhisperServer();
        EXPECT_EQ(loggedSinceLastLook(), Strings{c.message});
        EXPECT_FALSE(serverProcess);
        EXPECT_NE(::access(serverPidPath.c_str(), F_OK), 0);
        EXPECT_TRUE(fakes.loop.pendingDeadlines().empty()) << "no retry";
        // A launch that fails is tried after the preconditions hold, so the log may exist by then;
        // the check is for refusals only.
        if (!fakes.processes.launchError) {
            EXPECT_NE(::access(serverLogPath.c_str(), F_OK), 0) << "a refusal touches no server log";
        }
    }
}

TEST_F(Supervision, ACrashedServerIsRestartedThreeSecondsLater) {
    installModel("tiny");
    startWhisperServer();
    // The number passed here is the status in the log line: SIGKILL is 9.
    child(0)->exit(SIGKILL);
    // The daemon learns of the exit only when the loop runs; the three seconds count from here.
    fakes.loop.runPending();
    EXPECT_FALSE(serverProcess);
    EXPECT_EQ(logged().back(), "whisper-server exited unexpectedly (status 9), restarting in 3s");
    // 2.9 s is just short of the delay and must launch nothing; the 0.1 s after it completes the 3
    // s.
    fakes.loop.advance(2.9);
    EXPECT_EQ(fakes.processes.children.size(), 1u);
    fakes.loop.advance(0.1);
    ASSERT_EQ(fakes.processes.children.size(), 2u);
    EXPECT_NE(child(1)->pid(), child(0)->pid());
    EXPECT_EQ(test::readFile(serverPidPath), std::to_string(child(1)->pid()));
    const auto& lines = logged();
    // Guards the index below, which would wrap around with fewer than two lines.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "whisper-server started (PID " + std::to_string(child(1)->pid()) + ")");
    EXPECT_EQ(lines.back(), threadsLine());
}

TEST_F(Supervision, AStopIsNeverTakenForACrash) {
    installModel("tiny");
    startWhisperServer();
    stopWhisperServer();
    // Well past the 3 s restart delay, so a restart wrongly scheduled by the stop would show as a
    // second child.
    fakes.loop.advance(10.0);
    EXPECT_EQ(child(0)->received, Strings{"TERM"});
    EXPECT_EQ(fakes.processes.children.size(), 1u);
    EXPECT_NE(::access(serverPidPath.c_str(), F_OK), 0);
    EXPECT_EQ(logged().back(), "whisper-server stopped");
    for (const auto& line : logged()) EXPECT_EQ(line.find("unexpectedly"), std::string::npos) << line;
    stopWhisperServer();
    EXPECT_EQ(logged().back(), "whisper-server stopped") << "a second stop logs nothing";
}

TEST_F(Supervision, ARestartDuringTheWaitMakesThePendingStartANoOp) {
    installModel("tiny");
    startWhisperServer();
    child(0)->exit(1);
    // Handles the exit, which leaves a start pending in 3 s.
    fakes.loop.runPending();
    restartWhisperServer();  // SIGHUP or a model switch within the 3 s
    ASSERT_EQ(fakes.processes.children.size(), 2u);
    // The pending start comes due while child 1 runs. It must neither launch a third server nor
    // replace the one in serverProcess.
    fakes.loop.advance(3.0);
    EXPECT_EQ(fakes.processes.children.size(), 2u);
    EXPECT_EQ(serverProcess, child(1));
}

TEST_F(Supervision, AServerThatIgnoresSigtermIsKilled) {
    installModel("tiny");
    startWhisperServer();
    // Can be set only now, since the fake child does not exist before the start.
    child(0)->ignoresTerminate = true;
    stopWhisperServer();
    // The order counts: KILL follows a TERM that had no effect.
    EXPECT_EQ(child(0)->received, (Strings{"TERM", "KILL"}));
    EXPECT_EQ(logged().back(), "whisper-server stopped");
}

TEST_F(Supervision, StaleServerFromAnEarlierRun) {
    struct Case {
        std::string name;
        std::optional<std::string> pidFile;
        std::optional<std::string> executable;  // of pid 4242, when running
        bool ignoresSigterm;
        Strings logged;
        std::vector<std::pair<int, int>> signals;
        std::size_t sleeps;
    };
    const std::string stopped = "Stopped stale whisper-server (PID 4242)";
    const std::string server = "/opt/Old.app/bin/whisper-server";
    // A signal is due only when the file holds one valid number and that process runs
    // whisper-server, matched with regard to case. In the cases with bad text a matching server
    // does run, so the text alone must prevent the signal. Linux appends " (deleted)" to the path
    // of a running program whose file was removed, and that is no match. 2147483648 is one above
    // the largest signed 32-bit number.
    const std::vector<Case> cases = {
        {"plain", "4242", server, false, {stopped}, {{4242, SIGTERM}}, 0},
        {"blanks and line end", "  4242 \n", server, false, {stopped}, {{4242, SIGTERM}}, 0},
        {"plus sign", "+4242", server, false, {stopped}, {{4242, SIGTERM}}, 0},
        {"replaced file", "4242", server + " (deleted)", false, {}, {}, 0},
        {"ignores SIGTERM", "4242", server, true, {stopped}, {{4242, SIGTERM}}, 20},
        {"another program", "4242", "/usr/bin/vim", false, {}, {}, 0},
        {"name differs in case", "4242", "/opt/Old.app/bin/Whisper-Server", false, {}, {}, 0},
        {"no such process", "4242", std::nullopt, false, {}, {}, 0},
        {"junk after the number", "4242x", server, false, {}, {}, 0},
        {"two numbers", "42 42", server, false, {}, {}, 0},
        {"empty", "", server, false, {}, {}, 0},
        {"out of range", "2147483648", server, false, {}, {}, 0},
        {"no file", std::nullopt, server, false, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes keep their state between cases, so signals, sleeps and processes of the last
        // one must go first.
        fakes.processes.running.clear();
        fakes.processes.sentSignals.clear();
        fakes.loop.clearSleeps();
        fakes.processes.ignoresSigterm.clear();
        // Without an entry the fake knows no process 4242.
        if (c.executable) fakes.processes.running[4242] = *c.executable;
        if (c.ignoresSigterm) fakes.processes.ignoresSigterm.insert(4242);
        ::unlink(serverPidPath.c_str());
        if (c.pidFile) test::writeFile(serverPidPath, *c.pidFile);
        loggedSinceLastLook();
        stopStaleWhisperServer();
        EXPECT_EQ(loggedSinceLastLook(), c.logged);
        EXPECT_EQ(fakes.processes.sentSignals, c.signals);
        // The expected list has c.sleeps entries of 0.1: 20 of them make 2 s for the server that
        // ignores SIGTERM, and none are expected where it ends at once.
        EXPECT_EQ(fakes.loop.sleeps(), std::vector<double>(c.sleeps, 0.1)) << "a tenth of a second per look";
        EXPECT_NE(::access(serverPidPath.c_str(), F_OK), 0) << "the PID file is always removed";
    }
}

// What another user may have left in the runtime directory before it became ours.
struct Planted {
    std::string name;
    std::function<bool(const std::string&)> plant;  // false: cannot be set up here
    std::string reason;
};

// The second file holds a valid PID, so for the PID file only its owner can be the ground for
// refusing it. Giving a file away takes root's rights; without them plant returns false and the
// tests pass over that entry.
const Planted kPlanted[] = {
    {"fifo", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "is not a regular file"},
    {"another user's file",
     [](const std::string& path) {
         test::writeFile(path, "4242");
         return ::chown(path.c_str(), 65534, 65534) == 0;
     },
     "belongs to another user (uid 65534)"},
};

TEST_F(Supervision, AServerLogThatIsNoFileOfOursIsRefusedAndTheServerStartsWithoutIt) {
    installModel("base.en");
    for (const auto& planted : kPlanted) {
        SCOPED_TRACE(planted.name);
        ::unlink(serverLogPath.c_str());
        if (!planted.plant(serverLogPath)) {
            // Root can set up both entries, so a failure there is an error and not a reason to
            // skip.
            if (::geteuid() == 0) ADD_FAILURE() << "cannot plant it";
            continue;
        }
        loggedSinceLastLook();
        startWhisperServer();
        ASSERT_TRUE(serverProcess);
        const auto& launched = fakes.processes.children.back();
        // The refused log must not cost the server its output descriptor: it still gets a valid
        // one.
        EXPECT_GE(launched->request.outputFd, 0) << "the server's output goes nowhere instead";
        EXPECT_EQ(loggedSinceLastLook(),
                  (Strings{"ERROR: " + serverLogPath + " " + planted.reason + "; refusing to use it",
                           "whisper-server started (PID " + std::to_string(launched->pid()) + ")", threadsLine()}));
        // The next round's start would do nothing while this server ran.
        stopWhisperServer();
    }
}

TEST_F(Supervision, AStalePidFileThatIsNoFileOfOursIsOnlyRemoved) {
    // A matching server runs under the planted number, so trusting the file would show as a sent
    // signal. The fifo has no writer, so a plain blocking open for reading would hang the test.
    fakes.processes.running[4242] = "/opt/Old.app/bin/whisper-server";
    for (const auto& planted : kPlanted) {
        SCOPED_TRACE(planted.name);
        if (!planted.plant(serverPidPath)) {
            if (::geteuid() == 0) ADD_FAILURE() << "cannot plant it";
            continue;
        }
        loggedSinceLastLook();
        stopStaleWhisperServer();
        EXPECT_EQ(loggedSinceLastLook(), Strings{});
        EXPECT_TRUE(fakes.processes.sentSignals.empty());
        EXPECT_NE(::access(serverPidPath.c_str(), F_OK), 0) << "the PID file is always removed";
    }
}

// Blanks and line ends around the number are accepted, anything else beside it is not. Zero and
// negative numbers parse too, so a result is not yet a usable PID.
TEST(PidText, ParsesSigned32BitDecimalOnly) {
    // The smallest value is written as a subtraction because 2147483648 does not fit an int, and
    // the minus sign is applied only after the literal is read.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
        {"1", 1},          {"\t77\r\n", 77},      {"-12", -12},        {"+0", 0},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"1 2", std::nullopt},
        {"0x10", std::nullopt}, {"12a", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parsePidText(text), expected) << "'" << text << "'";
}

}  // namespace
}  // namespace zelvo
