// A recognition server left behind by an earlier run, as a real process: it is stopped
// only when its executable is named whisper-server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/log.h"
#include "platform/fake/fake_platform.h"
#include "platform/posix/posix_processes.h"
#include "platform/qt/qt_event_loop.h"
#include "server/supervision.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo {
namespace {

TEST(StaleServer, ARealLeftoverIsStoppedAndAnotherProgramIsLeftAlone) {
    test::TempDir dir;
    fake::FakePlatform fakes;
    linux_platform::PosixProcesses processes;
    linux_platform::QtEventLoop loop;  // the waits for the leftover to exit are real
    auto services = platform::services();
    services.processes = &processes;
    services.loop = &loop;
    platform::install(services);
    serverPidPath = dir.file("server-pid");
    ASSERT_EQ(openLog(dir.file("helper.log")).error(), "");

    // Each leftover is a copy of sh under the case's name, running until it is stopped.
    struct Case {
        std::string name;
        std::string executable;  // in the directory
        std::string trap;        // set before it reports itself ready
        bool reportedStopped;
        bool exits;
    };
    ::mkdir(dir.file("stubborn").c_str(), 0755);
    const std::vector<Case> cases = {
        {"a leftover server", "whisper-server", "", true, true},
        // Reported stopped all the same, and still runs.
        {"a leftover server ignoring SIGTERM", "stubborn/whisper-server", "trap '' TERM; ", true, false},
        {"another program", "not-the-server", "", false, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string executable = dir.file(c.executable), output = executable + ".out";
        std::filesystem::copy_file("/bin/sh", executable);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        auto launched = processes.launch(
            {executable, {"-c", c.trap + "echo ready; while :; do sleep 0.05; done"}, fd, nullptr});
        ::close(fd);
        ASSERT_TRUE(launched) << launched.error();
        auto child = launched.value();
        ASSERT_TRUE(test::waitUntil([&] { return test::readFile(output) == "ready\n"; }, 10));
        test::writeFile(serverPidPath, " " + std::to_string(child->pid()) + "\n");
        const std::string before = test::readFile(dir.file("helper.log"));
        stopStaleWhisperServer();
        const std::string logged = test::readFile(dir.file("helper.log")).substr(before.size());
        EXPECT_EQ(logged.find("Stopped stale whisper-server (PID " + std::to_string(child->pid()) + ")") != std::string::npos,
                  c.reportedStopped);
        EXPECT_EQ(child->waitUntilExit(c.exits ? 5.0 : 0.0), c.exits);
        EXPECT_NE(::access(serverPidPath.c_str(), F_OK), 0);
        child->kill();
        child->waitUntilExit(5.0);
    }
    closeLog();
}

}  // namespace
}  // namespace zelvo
