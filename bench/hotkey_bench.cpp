// The keyboard path: what one tap callback costs, and how long a hotkey press takes to
// start the recording on the main thread (through Qt's event loop, as in the daemon).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/log.h"
#include "hotkey/push_to_talk.h"
#include "hotkey/tap_thread.h"
#include "hotkey/key_tables.h"
#include "platform/fake/fake_platform.h"
#include "platform/qt/qt_event_loop.h"

namespace {

using namespace zelvo;
using platform::KeyEvent;

void useHotkey(std::int64_t code) {
    std::lock_guard lock(hotkeyLock);
    activeHotkey = code;
    activeHotkeyModifiers = 0;
}

void BM_TapCallbackOtherKey(benchmark::State& state) {
    fake::FakePlatform fakes;
    useHotkey(61);
    hotkeyHeld = false;
    const KeyEvent key{KeyEvent::keyDown, 8, 0, 0};
    for (auto _ : state) benchmark::DoNotOptimize(handleTapEvent(key));
}
BENCHMARK(BM_TapCallbackOtherKey);

void BM_TapCallbackHotkeyPressAndRelease(benchmark::State& state) {
    fake::FakePlatform fakes;
    useHotkey(61);
    hotkeyHeld = false;
    const KeyEvent press{KeyEvent::flagsChanged, 61, 0, 0x80040}, release{KeyEvent::flagsChanged, 61, 0, 0};
    std::int64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(handleTapEvent(press));
        benchmark::DoNotOptimize(handleTapEvent(release));
        if (++n % 1024 == 0) {
            state.PauseTiming();
            fakes.audio.createError = "bench";  // the queued actions run quietly
            fakes.loop.runPending();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TapCallbackHotkeyPressAndRelease);

// From the key event reaching the tap (on a thread of its own) to beginRecording
// running on the main thread and creating the recorder.
void BM_HotkeyToRecordingStart(benchmark::State& state) {
    fake::FakePlatform fakes;
    linux_platform::QtEventLoop loop;
    auto services = platform::services();
    services.loop = &loop;
    platform::install(services);
    useHotkey(61);
    hotkeyHeld = false;
    for (auto _ : state) {
        const auto before = fakes.audio.recordings.size();
        const auto start = std::chrono::steady_clock::now();
        std::thread tap([] { handleTapEvent({KeyEvent::flagsChanged, 61, 0, 0x80040}); });
        while (fakes.audio.recordings.size() == before) QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        tap.join();
        handleTapEvent({KeyEvent::flagsChanged, 61, 0, 0});
        fakes.loop.runPending();
        QCoreApplication::processEvents();  // the queued stop
    }
}
BENCHMARK(BM_HotkeyToRecordingStart)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
