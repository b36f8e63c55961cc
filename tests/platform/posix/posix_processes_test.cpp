#include "platform/posix/posix_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo {
namespace {

std::string statusField(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
    return {};
}

std::vector<std::string> openDescriptors(int pid) {
    std::vector<std::string> fds;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return fds;
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') fds.push_back(entry->d_name);
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Both ways of starting a child: posix_spawn, and fork and exec for one tied to its parent.
const struct LaunchWay {
    const char* name;
    bool diesWithParent;
} kLaunchWays[] = {{"spawned", false}, {"tied to its parent", true}};

TEST(PosixProcesses, ChildStartsCleanAndBothStreamsReachTheOutputFile) {
    for (const auto& way : kLaunchWays) {
        SCOPED_TRACE(way.name);
        test::TempDir dir;
        const int output = ::open(dir.file("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC: must still not leak
        linux_platform::PosixProcesses processes;
        std::atomic<int> handled{0};
        auto launched = processes.launch({"/bin/sh", {"-c", "echo out; echo err >&2; exec sleep 30"}, output,
                                          [&](const std::shared_ptr<platform::ChildProcess>&) { ++handled; },
                                          way.diesWithParent});
        ::close(output);
        ::close(stray);
        ASSERT_TRUE(launched) << launched.error();
        auto child = launched.value();
        ASSERT_TRUE(test::waitUntil([&] { return test::readFile(dir.file("server.log")) == "out\nerr\n"; }, 10))
            << test::readFile(dir.file("server.log"));
        const auto runsSleep = [&] {
            return processes.executablePath(child->pid()).value_or("").find("sleep") != std::string::npos;
        };
        ASSERT_TRUE(test::waitUntil(runsSleep, 10));
        // The test process blocks the daemon's signals, as the daemon does; the child must not.
        // Only the standard signals matter: glibc itself leaves its two internal ones ignored.
        EXPECT_EQ(std::stoull(statusField(child->pid(), "SigBlk"), nullptr, 16) & 0x7FFFFFFF, 0u);
        EXPECT_EQ(std::stoull(statusField(child->pid(), "SigIgn"), nullptr, 16) & 0x7FFFFFFF, 0u);
        // sleep opens files of its own for a moment while it starts (its locale); a leaked
        // descriptor stays.
        const std::vector<std::string> standardOnly{"0", "1", "2"};
        EXPECT_TRUE(test::waitUntil([&] { return openDescriptors(child->pid()) == standardOnly; }, 10))
            << testing::PrintToString(openDescriptors(child->pid()));

        child->terminate();
        EXPECT_TRUE(child->waitUntilExit(10.0));
        EXPECT_EQ(child->terminationStatus(), SIGTERM);
        ASSERT_TRUE(test::waitUntil([&] { return handled == 1; }, 10));
        EXPECT_NE(::access(("/proc/" + std::to_string(child->pid())).c_str(), F_OK), 0) << "reaped: no zombie";
        EXPECT_FALSE(processes.exists(child->pid()));
    }
}

TEST(PosixProcesses, ExitStatusKillAndLaunchFailure) {
    for (const auto& way : kLaunchWays) {
        SCOPED_TRACE(way.name);
        test::TempDir dir;
        linux_platform::PosixProcesses processes;
        auto exits = processes.launch({"/bin/sh", {"-c", "exit 3"}, -1, nullptr, way.diesWithParent});
        ASSERT_TRUE(exits);
        EXPECT_TRUE(exits.value()->waitUntilExit(10.0));
        EXPECT_EQ(exits.value()->terminationStatus(), 3);

        const int output = ::open(dir.file("stubborn.out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        auto stubborn = processes.launch({"/bin/sh", {"-c", "trap '' TERM; echo trapped; while :; do sleep 0.05; done"},
                                          output, nullptr, way.diesWithParent});
        ::close(output);
        ASSERT_TRUE(stubborn);
        ASSERT_TRUE(test::waitUntil([&] { return test::readFile(dir.file("stubborn.out")) == "trapped\n"; }, 10));
        stubborn.value()->terminate();
        EXPECT_FALSE(stubborn.value()->waitUntilExit(0.3));
        stubborn.value()->kill();
        EXPECT_TRUE(stubborn.value()->waitUntilExit(10.0));
        EXPECT_EQ(stubborn.value()->terminationStatus(), SIGKILL);

        const std::string notExecutable = dir.file("whisper-server");
        test::writeFile(notExecutable, "#!/bin/sh\n");
        ::chmod(notExecutable.c_str(), 0644);
        const struct {
            std::string path, reason;
        } unrunnable[] = {{"/nonexistent/whisper-server", "No such file or directory (error 2)"},
                          {notExecutable, "Permission denied (error 13)"}};
        for (const auto& file : unrunnable) {
            const auto failed = processes.launch({file.path, {}, -1, nullptr, way.diesWithParent});
            ASSERT_FALSE(failed) << file.path;
            EXPECT_EQ(failed.error(), "The file \u201C" + file.path + "\u201D could not be run: " + file.reason);
        }
    }
}

TEST(PosixProcesses, OnlyATiedChildDiesWithTheThreadThatLaunchedIt) {
    linux_platform::PosixProcesses processes;
    std::shared_ptr<platform::ChildProcess> tied, untied;
    std::thread([&] {
        auto first = processes.launch({"/bin/sleep", {"30"}, -1, nullptr, true});
        auto second = processes.launch({"/bin/sleep", {"30"}, -1, nullptr, false});
        if (first) tied = first.value();
        if (second) untied = second.value();
    }).join();
    ASSERT_TRUE(tied && untied);
    EXPECT_TRUE(tied->waitUntilExit(10.0)) << "the launching thread has ended";
    EXPECT_EQ(tied->terminationStatus(), SIGKILL);
    // Both were signalled, if at all, when the thread ended.
    EXPECT_TRUE(processes.exists(untied->pid())) << "a child that must outlive the daemon, like the relaunch";
    untied->kill();
    EXPECT_TRUE(untied->waitUntilExit(10.0));
}

// A tied child (the recognition server, which loads libraries from its working folder)
// runs in its executable's folder, whatever the daemon's own.
TEST(PosixProcesses, TiedChildRunsInItsExecutablesFolder) {
    test::TempDir dir;
    const std::string folder = dir.file("bin");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string script = folder + "/where";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\npwd -P > \"$1\"\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    linux_platform::PosixProcesses processes;
    const std::string report = dir.file("cwd");
    auto child = processes.launch({script, {report}, -1, nullptr, true});
    ASSERT_TRUE(child) << child.error();
    ASSERT_TRUE(child.value()->waitUntilExit(10.0));
    std::ifstream in(report);
    std::string cwd;
    std::getline(in, cwd);
    char* real = ::realpath(folder.c_str(), nullptr);
    EXPECT_EQ(cwd, real);
    std::free(real);
}

TEST(PosixProcesses, ExecutableNameSurvivesTheFileBeingReplaced) {
    test::TempDir dir;
    const std::string copy = dir.file("whisper-server");
    {
        std::ifstream in("/bin/sleep", std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    ::chmod(copy.c_str(), 0755);
    linux_platform::PosixProcesses processes;
    auto launched = processes.launch({copy, {"30"}, -1, nullptr});
    ASSERT_TRUE(launched) << launched.error();
    auto child = launched.value();
    ASSERT_TRUE(test::waitUntil([&] { return processes.executablePath(child->pid()) == copy; }, 10));
    ::unlink(copy.c_str());
    EXPECT_EQ(processes.executablePath(child->pid()), copy);
    EXPECT_EQ(processes.executablePath(-1), std::nullopt);
    EXPECT_EQ(processes.executablePath(999999999), std::nullopt);
    child->kill();
    child->waitUntilExit(10.0);
}

TEST(PosixProcesses, OwnerIsTheUserARunningProcessBelongsTo) {
    linux_platform::PosixProcesses processes;
    EXPECT_EQ(processes.ownerOf(::getpid()), ::geteuid());
    auto launched = processes.launch({"/bin/true", {}, -1, nullptr});
    ASSERT_TRUE(launched) << launched.error();
    const int ended = launched.value()->pid();
    ASSERT_TRUE(launched.value()->waitUntilExit(10.0));
    // Reaped by the waiter thread: a zombie would still have an owner.
    ASSERT_TRUE(test::waitUntil([&] { return !processes.exists(ended); }, 10));
    EXPECT_EQ(processes.ownerOf(ended), std::nullopt);
    EXPECT_EQ(processes.ownerOf(0), std::nullopt);
    EXPECT_EQ(processes.ownerOf(-1), std::nullopt);
}

}  // namespace
}  // namespace zelvo
