// The log is written from inside the keyboard tap callback, which must return
// promptly: how long one line takes, and alone versus with other writers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/log.h"

namespace {

void BM_LogLine(benchmark::State& state) {
    if (state.thread_index() == 0) {
        char dir[] = "/tmp/zelvo-bench-XXXXXX";
        static std::string path;
        path = std::string(::mkdtemp(dir)) + "/helper.log";
        if (auto opened = zelvo::openLog(path); !opened) state.SkipWithError(opened.error().c_str());
    }
    for (auto _ : state) zelvo::log("Event tap active, push-to-talk key code: 61");
    if (state.thread_index() == 0) zelvo::closeLog();
}
BENCHMARK(BM_LogLine)->Threads(1)->Threads(4)->UseRealTime();

void BM_FormatLine(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(zelvo::formatLogLine(1767225600, "Recording started"));
}
BENCHMARK(BM_FormatLine);

}  // namespace


