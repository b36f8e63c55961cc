/*
 * Checks how many recognition threads are chosen from the processors a process may use. Machine
 * stands in for the system: it holds file contents by path and an affinity mask, and facts() hands
 * both to recognitionThreadsFor as two functions. The other tests take the parsers for cpu.max and
 * CPU lists, the log line, and the real machine.
 */
#include "server/recognition_threads.h"

#include <gtest/gtest.h>

#include <map>

namespace zelvo {
namespace {

// Both ends are included: range(0, 3) has four CPUs, and a last below first gives an empty set.
std::set<int> range(int first, int last) {
    std::set<int> cpus;
    for (int cpu = first; cpu <= last; ++cpu) cpus.insert(cpu);
    return cpus;
}

// A machine as text: its files by path, and the affinity mask.
struct Machine {
    std::map<std::string, std::string> files;
    std::set<int> affinity;

    // The functions hold a pointer to this Machine, so it must outlive them; they read its files
    // when called, not when made.
    ProcessorFacts facts() const {
        return {[this](const std::string& path) -> std::optional<std::string> {
                    const auto found = files.find(path);
                    return found == files.end() ? std::nullopt : std::optional(found->second);
                },
                [this] { return affinity; }};
    }
    // CPUs first..last, each `threads` of them sharing a core.
    Machine& cpus(int first, int last, int threads, const char* file = "core_cpus_list") {
        for (int cpu = first; cpu <= last; ++cpu) {
            // The lowest CPU of the group. With first 0 and threads 2, CPU 5 gives 5 - 1 = 4, so
            // its file reads "4-5"; with threads 1 it reads "5-5".
            const int core = cpu - (cpu - first) % threads;
            files["/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/" + file] =
                std::to_string(core) + "-" + std::to_string(core + threads - 1) + "\n";
        }
        return *this;
    }
    // A second call moves the process to another path but leaves the earlier cpu.max in place.
    Machine& cgroup(const std::string& path, const std::string& cpuMax) {
        files["/proc/self/cgroup"] = "0::" + path + "\n";
        files["/sys/fs/cgroup" + path + "/cpu.max"] = cpuMax;
        return *this;
    }
};

TEST(RecognitionThreads, FollowTheProcessorsTheProcessMayUse) {
    struct Case {
        const char* what;
        Machine machine;
        int count, usable;
    };
    // `usable` counts processors after mask and quota, `count` the threads. A quota of 150000 in
    // 100000 is 1.5, so 2. The mask {0, 2, 4} touches three pairs once each, so 3 and 3, while
    // eight CPUs in full pairs give 4 threads of 8.
    const Case cases[] = {
        {"affinity 2 of 16", Machine{{}, {3, 9}}.cpus(0, 15, 1), 2, 2},
        {"unlimited cpu.max", Machine{{}, range(0, 3)}.cpus(0, 3, 1).cgroup("/app.slice/zelvo.scope", "max 100000\n"),
         4, 4},
        {"a quota of 1.5 processors, rounded up", Machine{{}, range(0, 15)}.cpus(0, 15, 1).cgroup("/user.slice", "150000 100000\n"),
         2, 2},
        {"hyperthread pairs: one thread a core", Machine{{}, range(0, 7)}.cpus(0, 7, 2), 4, 8},
        {"pairs on an older kernel", Machine{{}, range(0, 7)}.cpus(0, 7, 2, "thread_siblings_list"), 4, 8},
        {"half of each pair in the mask", Machine{{}, {0, 2, 4}}.cpus(0, 7, 2), 3, 3},
        {"one processor", Machine{{}, {0}}.cpus(0, 0, 1), 1, 1},
        {"topology unknown: each processor alone", Machine{{}, range(0, 5)}, 6, 6},
        {"past the useful count", Machine{{}, range(0, 31)}.cpus(0, 31, 1), kMostUsefulRecognitionThreads, 32},
        {"32 pairs", Machine{{}, range(0, 63)}.cpus(0, 63, 2), kMostUsefulRecognitionThreads, 64},
    };
    for (const auto& c : cases) {
        const auto choice = recognitionThreadsFor(c.machine.facts());
        EXPECT_EQ(choice.count, c.count) << c.what;
        EXPECT_EQ(choice.usable, c.usable) << c.what;
    }
}

// The process's own group has no limit, its parent allows 5 and the one above that 3, so 3 of the
// 16 CPUs remain. Reading only the innermost file would miss this.
TEST(RecognitionThreads, TheTightestQuotaOnTheCgroupPathCounts) {
    Machine machine{{}, range(0, 15)};
    machine.cpus(0, 15, 1).cgroup("/a/b/c", "max 100000");
    machine.files["/sys/fs/cgroup/a/cpu.max"] = "300000 100000";
    machine.files["/sys/fs/cgroup/a/b/cpu.max"] = "500000 100000";
    const auto choice = recognitionThreadsFor(machine.facts());
    EXPECT_EQ(choice.usable, 3);
    EXPECT_EQ(choice.count, 3);

    // A path that climbs out of the hierarchy is not followed.
    machine.files["/proc/self/cgroup"] = "0::/a/../../etc\n";
    // Even the limit of 3 set for /a no longer applies, which leaves the 16 of the mask.
    EXPECT_EQ(recognitionThreadsFor(machine.facts()).usable, 16);
}

TEST(RecognitionThreads, ReadCpuMaxAndCpuLists) {
    // No limit and malformed text give the same empty result.
    EXPECT_EQ(processorsFromCpuMax("max 100000\n"), std::nullopt);
    EXPECT_EQ(processorsFromCpuMax("150000 100000\n"), 2);
    EXPECT_EQ(processorsFromCpuMax("200000 100000"), 2);
    // A hundredth of a processor still rounds up to 1, never down to 0.
    EXPECT_EQ(processorsFromCpuMax("1000 100000"), 1);
    for (const char* bad : {"", "150000", "0 100000", "150000 0", "-5 100000", "x 100000", "150000 100000 7"})
        EXPECT_EQ(processorsFromCpuMax(bad), std::nullopt) << bad;

    EXPECT_EQ(parseCpuList("0-3,8,10-11\n"), (std::set<int>{0, 1, 2, 3, 8, 10, 11}));
    EXPECT_EQ(parseCpuList("5"), (std::set<int>{5}));
    // The last one is well formed and refused for its size; the others break the syntax or run
    // backwards.
    for (const char* bad : {"", "3-1", "0-", "a", "0,,1", "0-99999999"})
        EXPECT_EQ(parseCpuList(bad), std::nullopt) << bad;
}

TEST(RecognitionThreads, AreLoggedWithTheProcessorsTheyWereChosenFrom) {
    EXPECT_EQ(describeRecognitionThreads({4, 16}), "Recognition threads: 4 (of 16 usable processors)");
    EXPECT_EQ(describeRecognitionThreads({1, 1}), "Recognition threads: 1 (of 1 usable processor)");
}

TEST(RecognitionThreads, TheRealMachineGivesAtLeastOne) {
    // The numbers depend on the machine running the test, so only their bounds can be checked.
    const auto choice = recognitionThreadsFor(systemProcessorFacts());
    EXPECT_GE(choice.count, 1);
    EXPECT_LE(choice.count, choice.usable);
}

}  // namespace
}  // namespace zelvo
