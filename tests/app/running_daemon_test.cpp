// One daemon at a time, against the fake process table: the lock decides which start
// runs, and the PID file leads the other start to the one that does.
#include "app/running_daemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/fake/fake_processes.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// The same id is spelled as text in the PID files and messages of kNoDaemon, so a change here must
// be made there too.
constexpr int kDaemon = 4242;
constexpr char kZelvo[] = "/opt/Zelvo.app/bin/zelvo";

// Each test gets a fresh directory and process table. The members are initialised in the order
// they are declared, so dir must stay before paths, which is built from it.
class OneDaemon : public ::testing::Test {
protected:
    std::vector<std::string> runtimeFiles() {
        std::vector<std::string> names;
        // A directory is listed in no particular order, so the names are sorted before they are
        // compared.
        for (const auto& entry : fs::directory_iterator(paths.directory)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The lock as the running daemon holds it.
    RuntimeLock takenLock() {
        // The lock file lives in the runtime directory, which therefore has to exist before the
        // lock can be taken.
        EXPECT_TRUE(prepareRuntimeDirectory(paths.directory));
        // The result has two layers: an outer failure with an error text, and an inner value that
        // is empty when someone else holds the lock.
        auto lock = RuntimeLock::tryTake(paths.lock);
        EXPECT_TRUE(lock && *lock) << lock.error();
        // The lock lasts as long as the returned object, so a caller has to keep it in a variable.
        return std::move(**lock);
    }

    test::TempDir dir;
    RuntimePaths paths = runtimePathsIn(dir.file("zelvo"), dir.file("models"), dir.file("downloads"));
    fake::FakeProcesses processes;
};

struct PidFileCase {
    std::string name;
    std::string pidFile;  // none written when empty
    std::function<void(fake::FakeProcesses&)> processes;
    std::string whyNotFound;
};

// Every case is a PID file that leads to no daemon of ours. They run once with the lock free,
// where the file is ignored, and once with it held, where whyNotFound ends the error.
const std::vector<PidFileCase> kNoDaemon = {
    {"no PID file", "", [](auto&) {}, "Zelvo is not running"},
    {"no such process", "4242", [](auto&) {}, "Zelvo is not running (stale PID file: no process 4242)"},
    {"another program", "4242\n", [](auto& p) { p.running[kDaemon] = "/usr/bin/sleep"; },
     "process 4242 is not Zelvo (stale PID file); not signalling it"},
    {"another user's Zelvo", "4242",
     [](auto& p) {
         p.running[kDaemon] = kZelvo;
         // The path is Zelvo's own, so the owner alone makes this process a stranger.
         p.owners[kDaemon] = ::geteuid() + 1;
     },
     "process 4242 is not Zelvo (stale PID file); not signalling it"},
};

TEST_F(OneDaemon, AFreeLockMakesThisTheDaemonWhateverThePidFileSays) {
    for (const auto& c : kNoDaemon) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the lock and PID files of the last one are cleared away
        // first.
        fs::remove_all(paths.directory);
        fs::create_directory(paths.directory);
        if (!c.pidFile.empty()) test::writeFile(paths.pid, c.pidFile);
        // A new table also forgets the signals sent so far.
        processes = {};
        c.processes(processes);
        auto claim = claimTheDaemon(paths, processes);
        ASSERT_TRUE(claim) << claim.error();
        EXPECT_TRUE(claim->lock);
        EXPECT_EQ(claim->runningElsewhere, 0);
        EXPECT_TRUE(processes.sentSignals.empty());
        if (!c.pidFile.empty()) {
            EXPECT_EQ(test::readFile(paths.pid), c.pidFile) << "left to the start-up";
        }
        std::vector<std::string> expected{"helper-lock"};
        if (!c.pidFile.empty()) expected.push_back("helper-pid");
        EXPECT_EQ(runtimeFiles(), expected);
        // Held until it goes: meanwhile a second claim cannot have it.
        auto again = RuntimeLock::tryTake(paths.lock);
        // A lock held elsewhere is no error: the outer result succeeds and the inner one is empty.
        ASSERT_TRUE(again);
        EXPECT_FALSE(*again);
    }
}

TEST_F(OneDaemon, ALockHeldByTheRunningDaemonSendsTheSecondStartToIt) {
    const auto held = takenLock();
    test::writeFile(paths.log, "the running daemon's log\n");
    test::writeFile(paths.pid, std::to_string(kDaemon));
    processes.running[kDaemon] = kZelvo;

    auto claim = claimTheDaemon(paths, processes);
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_FALSE(claim->lock);
    EXPECT_EQ(claim->runningElsewhere, kDaemon);
    // Exactly one signal goes out, the one that makes a running daemon show its Settings window.
    EXPECT_EQ(processes.sentSignals, (std::vector<std::pair<int, int>>{{kDaemon, SIGRTMIN + 1}}));
    EXPECT_EQ(test::readFile(paths.log), "the running daemon's log\n");
    EXPECT_EQ(test::readFile(paths.pid), std::to_string(kDaemon));
}

// Two starts at once: the other took the lock a moment ago and writes its PID file now.
TEST_F(OneDaemon, TheSecondStartWaitsForTheHolderToWriteItsPidFile) {
    const auto held = takenLock();
    processes.running[kDaemon] = kZelvo;
    std::thread holder([&] {
        // The delay gives the claim below time to find the lock taken and no PID file yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Written under another name and renamed, the PID file appears whole, so the waiting claim
        // can't read it half written.
        test::writeFile(paths.pid + ".new", std::to_string(kDaemon));
        fs::rename(paths.pid + ".new", paths.pid);
    });
    auto claim = claimTheDaemon(paths, processes, 60);
    // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread that
    // is still joinable ends the whole test program.
    holder.join();
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->runningElsewhere, kDaemon);
    EXPECT_EQ(processes.sentSignals.size(), 1u);
}

// A daemon that is ending has removed its PID file and still holds the lock a moment.
TEST_F(OneDaemon, TheSecondStartRunsOnceAnEndingHolderLetsGo) {
    // Optional, so that the other thread can let the lock go by resetting it while this test is
    // still running.
    std::optional<RuntimeLock> held = takenLock();
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.reset();
    });
    auto claim = claimTheDaemon(paths, processes, 60);
    ending.join();
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_TRUE(claim->lock);
    EXPECT_EQ(claim->runningElsewhere, 0);
    EXPECT_TRUE(processes.sentSignals.empty());
}

TEST_F(OneDaemon, AHolderThatThePidFileNeverLeadsToIsSaidAndNotSignalled) {
    const auto held = takenLock();
    for (const auto& c : kNoDaemon) {
        SCOPED_TRACE(c.name);
        // Only the PID file goes: emptying the whole directory, as the free-lock test does, would
        // take the held lock's file with it.
        fs::remove(paths.pid);
        if (!c.pidFile.empty()) test::writeFile(paths.pid, c.pidFile);
        processes = {};
        c.processes(processes);
        // No case can succeed, so a short limit keeps the test quick.
        const auto claim = claimTheDaemon(paths, processes, 0.3);
        ASSERT_FALSE(claim);
        EXPECT_EQ(claim.error(), "another Zelvo holds " + paths.lock + " but cannot be found: " + c.whyNotFound);
        EXPECT_TRUE(processes.sentSignals.empty());
    }
}

TEST_F(OneDaemon, ARuntimeDirectoryThatIsALinkIsRefusedBeforeAnythingIsWritten) {
    test::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), paths.directory);
    const auto claim = claimTheDaemon(paths, processes);
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error(), paths.directory + " is a symbolic link; refusing to use it");
    // Not even a lock file was made through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

}  // namespace
}  // namespace zelvo
