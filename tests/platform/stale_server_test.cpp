// A recognition server left behind by an earlier run, as a real process: it is stopped
// only when its executable is named whisper-server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/posix_processes.h"
#include "platform/linux/qt_event_loop.h"
#include "server/supervision.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

std::string copyOf(const std::string& program, const std::string& path) {
    std::ifstream in(program, std::ios::binary);
    std::ofstream(path, std::ios::binary) << in.rdbuf();
    ::chmod(path.c_str(), 0755);
    return path;
}

bool ignoresSigterm(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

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
    openLog(dir.file("helper.log"));

    struct Case {
        std::string name;
        std::vector<std::string> argv;
        bool stopped;
    };
    ::mkdir(dir.file("stubborn").c_str(), 0755);
    const std::vector<Case> cases = {
        {"whisper-server", {copyOf("/bin/sleep", dir.file("whisper-server")), "60"}, true},
        // Ignores SIGTERM: it is reported stopped all the same, and still runs.
        {"stubborn whisper-server",
         {copyOf("/bin/sh", dir.file("stubborn/whisper-server")), "-c", "trap '' TERM; while :; do sleep 0.05; done"},
         false},
        {"another program", {copyOf("/bin/sleep", dir.file("not-the-server")), "60"}, false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto launched = processes.launch({c.argv[0], {c.argv.begin() + 1, c.argv.end()}, -1, nullptr});
        ASSERT_TRUE(launched) << launched.error();
        auto child = launched.value();
        // Until the child has executed the program, /proc names the test binary.
        for (int i = 0; i < 1000 && processes.executablePath(child->pid()) != c.argv[0]; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // And the stubborn one must have set its trap before it is asked to stop.
        for (int i = 0; i < 1000 && c.name == "stubborn whisper-server" && !ignoresSigterm(child->pid()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        test::writeFile(serverPidPath, " " + std::to_string(child->pid()) + "\n");
        const std::string before = test::readFile(dir.file("helper.log"));
        stopStaleWhisperServer();
        const std::string logged = test::readFile(dir.file("helper.log")).substr(before.size());
        const bool namedServer = c.name != "another program";
        EXPECT_EQ(logged.find("Stopped stale whisper-server (PID " + std::to_string(child->pid()) + ")") != std::string::npos,
                  namedServer);
        EXPECT_EQ(child->waitUntilExit(namedServer && c.stopped ? 5.0 : 0.0), c.stopped);
        EXPECT_NE(::access(serverPidPath.c_str(), F_OK), 0);
        child->kill();
        child->waitUntilExit(5.0);
    }
    closeLog();
}

}  // namespace
}  // namespace zelvo
