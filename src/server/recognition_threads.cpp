/*
 * Works out how many threads the recognition server is started with, from the CPUs this process
 * may run on, its cgroup quota and the number of distinct cores. recognitionThreadsFor gathers the
 * raw facts through the two functions of ProcessorFacts, has the parsers turn texts into numbers,
 * and leaves the arithmetic to chooseRecognitionThreads, which reads nothing itself. A text that
 * is missing or does not parse drops that one limit instead of failing the whole choice. Nothing
 * is kept between calls, so each call sees the system as it is then.
 */
#include "server/recognition_threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace zelvo {

namespace {

// The whole text has to be digits: from_chars skips no blanks and stops at the first other
// character, so "", "max", "4x" and a number too large for long all give nullopt. "-1" does parse
// and is refused by the sign test.
std::optional<long> parseNumber(std::string_view text) {
    long value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < 0) return std::nullopt;
    return value;
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
// Trimming matters because kernel files end in a newline, which parseNumber would refuse.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

// The first line's last field: "0::/user.slice/app.scope" gives the path.
std::optional<std::string> unifiedCgroupPath(const std::string& cgroups) {
    std::istringstream lines(cgroups);
    // Lines of v1 hierarchies, such as "4:memory:/x", do not start with "0::" and are passed over.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    return std::nullopt;
}

}  // namespace

std::string describeRecognitionThreads(const RecognitionThreads& threads) {
    return "Recognition threads: " + std::to_string(threads.count) + " (of " + std::to_string(threads.usable) +
           (threads.usable == 1 ? " usable processor)" : " usable processors)");
}

std::optional<std::set<int>> parseCpuList(std::string_view text) {
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    std::set<int> cpus;
    // Each pass cuts one item off the front: "0-2,5" first gives "0-2" and leaves "5", then finds
    // no comma and leaves nothing, which ends the loop. An empty item, as in "0,,2", fails in
    // parseNumber and rejects the whole list.
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        const auto dash = item.find('-');
        const auto first = parseNumber(item.substr(0, dash));
        // A single number is a range of one: "5" has first and last both 5.
        const auto last = dash == std::string_view::npos ? first : parseNumber(item.substr(dash + 1));
        // A bound on the range's length: the text comes from the kernel, but stays text.
        if (!first || !last || *last < *first || *last > 65535) return std::nullopt;
        for (long cpu = *first; cpu <= *last; ++cpu) cpus.insert(static_cast<int>(cpu));
    }
    return cpus;
}

std::optional<int> processorsFromCpuMax(std::string_view text) {
    text = trimmed(text);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto quota = parseNumber(text.substr(0, space));
    const auto period = parseNumber(trimmed(text.substr(space + 1)));
    if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;  // "max", or nonsense
    // Adding period - 1 before dividing rounds up: "150000 100000" gives 249999 / 100000 = 2. As
    // the quota is not zero here, the result is at least 1, and the cap keeps it within int.
    return static_cast<int>(std::min<long>((*quota + *period - 1) / *period, 65536));
}

RecognitionThreads chooseRecognitionThreads(int affinityCount, std::optional<int> quotaProcessors, int physicalCores) {
    RecognitionThreads choice;
    // An empty affinity still counts as one processor. With 16 CPUs, a quota of 6 and 8 cores,
    // usable is 6 and so is count; without the quota, usable is 16 and the cores bring count down
    // to 8.
    choice.usable = std::max(1, quotaProcessors ? std::min(affinityCount, *quotaProcessors) : affinityCount);
    const int cores = physicalCores > 0 ? physicalCores : choice.usable;
    choice.count = std::clamp(std::min(choice.usable, cores), 1, kMostUsefulRecognitionThreads);
    return choice;
}

RecognitionThreads recognitionThreadsFor(const ProcessorFacts& facts) {
    const std::set<int> cpus = facts.affinity();

    // Each ancestor's limit applies as well: the tightest one counts.
    std::optional<int> quota;
    if (const auto cgroups = facts.readText("/proc/self/cgroup"))
        if (auto path = unifiedCgroupPath(*cgroups); path && path->rfind("/", 0) == 0 &&
                                                     path->find("/..") == std::string::npos) {
            // For "/a/b" this reads the cpu.max of "/a/b", then of "/a", then of the root, where
            // the path has become empty. The leading slash checked above guarantees that rfind
            // finds one, so the path shrinks on each pass and the loop ends.
            for (;;) {
                if (const auto text = facts.readText("/sys/fs/cgroup" + *path + "/cpu.max"))
                    if (const auto limit = processorsFromCpuMax(*text)) quota = std::min(quota.value_or(*limit), *limit);
                if (path->empty() || *path == "/") break;
                path->erase(path->rfind('/'));
            }
        }

    // A core is the set of CPUs that share it; unknown topology counts each CPU alone.
    std::set<std::set<int>> cores;
    // Siblings report the same list, so the outer set keeps one entry for them: CPUs 0 and 8 on
    // one core both give {0, 8}, and 16 CPUs paired this way make 8 cores.
    for (int cpu : cpus) {
        const std::string topology = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        auto siblings = facts.readText(topology + "core_cpus_list");
        if (!siblings) siblings = facts.readText(topology + "thread_siblings_list");
        auto parsed = siblings ? parseCpuList(*siblings) : std::nullopt;
        cores.insert(parsed ? *parsed : std::set<int>{cpu});
    }
    return chooseRecognitionThreads(static_cast<int>(cpus.size()), quota, static_cast<int>(cores.size()));
}

ProcessorFacts systemProcessorFacts() {
    return {[](const std::string& path) -> std::optional<std::string> {
                std::ifstream file(path);
                if (!file) return std::nullopt;
                std::ostringstream text;
                // Streamed to the end rather than read by size, since files under /proc report a
                // size of 0. An empty file gives an empty string, not nullopt.
                text << file.rdbuf();
                return text.str();
            },
            [] {
                std::set<int> cpus;
                cpu_set_t mask;
                CPU_ZERO(&mask);
                if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
                    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                        if (CPU_ISSET(cpu, &mask)) cpus.insert(cpu);
                }
                // A mask wider than cpu_set_t (over 1024 CPUs) is refused: count the online ones.
                if (cpus.empty())
                    for (long cpu = 0, online = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)); cpu < online; ++cpu)
                        cpus.insert(static_cast<int>(cpu));
                return cpus;
            }};
}

}  // namespace zelvo
