#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zelvo {

// Up to this many threads whisper.cpp's encoder time halves with each doubling, within a
// few per cent from run to run; past it, on a machine other programs use too, all the
// processors were as often much slower as faster (bench/REPORT.md, "Recognition threads").
inline constexpr int kMostUsefulRecognitionThreads = 8;

struct RecognitionThreads {
    int count = 1;   // what the server is started with
    int usable = 1;  // processors this process may run on, its cgroup's quota included
};

// The log line that names the choice: "Recognition threads: 4 (of 16 usable processors)".
std::string describeRecognitionThreads(const RecognitionThreads& threads);

// A kernel CPU list ("0-3,8,10-11") as its CPUs; nullopt when malformed.
std::optional<std::set<int>> parseCpuList(std::string_view text);

// A cgroup v2 cpu.max ("QUOTA PERIOD", or "max PERIOD") as whole processors, the quota
// rounded up; nullopt when unlimited or unreadable.
std::optional<int> processorsFromCpuMax(std::string_view text);

// The threads for the processors the process may use (its affinity, then its cgroup's
// quota) and the physical cores among them: hyperthread siblings share one core's
// arithmetic units, and the encoder stops gaining past kMostUsefulRecognitionThreads.
RecognitionThreads chooseRecognitionThreads(int affinityCount, std::optional<int> quotaProcessors, int physicalCores);

// What the choice reads from the system: a file's text by path (nullopt when missing)
// and the CPUs in the process's affinity mask.
struct ProcessorFacts {
    std::function<std::optional<std::string>(const std::string& path)> readText;
    std::function<std::set<int>()> affinity;
};
// The real /proc, /sys and sched_getaffinity.
ProcessorFacts systemProcessorFacts();

// The choice for this process: its affinity, the cpu.max of its own cgroup v2 (the
// "0::" line of /proc/self/cgroup) and the cores the usable CPUs belong to (each CPU's
// topology/core_cpus_list, or thread_siblings_list on older kernels).
RecognitionThreads recognitionThreadsFor(const ProcessorFacts& facts);

}  // namespace zelvo
