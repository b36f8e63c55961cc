// The keyboard path: what one tap callback costs, and how long a hotkey press takes to
// start the recording on the main thread (through Qt's event loop, as in the daemon),
// beside a bare queued call over the same way.
#include <benchmark/benchmark.h>

#include <poll.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "dictation/recording.h"
#include "hotkey/push_to_talk.h"
#include "hotkey/key_tables.h"
#include "platform/fake/fake_platform.h"
#include "platform/posix/worker_thread.h"
#include "platform/qt/qt_event_loop.h"

namespace {

using namespace zelvo;
using platform::KeyEvent;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

// A thread for the whole run, asleep in poll() between key events as the keyboard tap's
// thread is, that hands each event to its work and notes the moment it does.
class LongLivedTap {
public:
    LongLivedTap() {
        worker_.start("EventTap", [this] { loop(); });
    }
    // From the main thread: the work runs on the tap's thread, soon; no waiting for it.
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            work_ = std::move(work);
        }
        worker_.wake();
    }
    // When the last work began; read once what it handed to the main thread has arrived.
    Clock::time_point began() const { return began_.load(); }

private:
    void loop() {
        while (!worker_.stopping()) {
            pollfd entry = worker_.wakeEntry();
            if (::poll(&entry, 1, -1) < 0) continue;
            worker_.takeWakes(entry);
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                work = std::exchange(work_, nullptr);
            }
            if (!work) continue;
            began_.store(Clock::now());
            work();
        }
    }

    std::mutex mutex_;
    std::function<void()> work_;
    std::atomic<Clock::time_point> began_{};
    linux_platform::WorkerThread worker_;  // last: its thread ends before the rest goes
};

LongLivedTap& tapThread() {
    static LongLivedTap tap;
    return tap;
}

// The main thread asleep in Qt's event loop, as the daemon's is, until the condition holds.
void serveUntil(const std::function<bool()>& condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// From the tap callback's call on the long-lived tap thread to beginRecording having run
// on the main thread and made the recorder, the main thread asleep in the event loop
// meanwhile: the daemon's handoff, through the main queue the daemon uses.
void BM_HotkeyToRecordingStart(benchmark::State& state) {
    fake::FakePlatform fakes;
    linux_platform::QtEventLoop loop;
    auto services = platform::services();
    services.loop = &loop;
    platform::install(services);
    useHotkey(61);
    hotkeyHeld = false;
    auto& tap = tapThread();
    for (auto _ : state) {
        const auto before = fakes.audio.recordings.size();
        tap.post([] { handleTapEvent({KeyEvent::flagsChanged, 61, 0, 0x80040}); });
        serveUntil([&] { return fakes.audio.recordings.size() != before && recorder; });
        state.SetIterationTime(secondsSince(tap.began()));
        tap.post([] { handleTapEvent({KeyEvent::flagsChanged, 61, 0, 0}); });
        serveUntil([] { return !recorder; });
        fakes.loop.runPending();
    }
}
BENCHMARK(BM_HotkeyToRecordingStart)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// Beside it, the floor: a bare queued call from the same tap thread to the same sleeping
// main thread, which notes its arrival and nothing else.
void BM_QtQueuedCallHandoff(benchmark::State& state) {
    auto& tap = tapThread();
    std::atomic<bool> arrived = false;
    for (auto _ : state) {
        arrived = false;
        tap.post([&] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { arrived = true; }, Qt::QueuedConnection);
        });
        serveUntil([&] { return arrived.load(); });
        state.SetIterationTime(secondsSince(tap.began()));
    }
}
BENCHMARK(BM_QtQueuedCallHandoff)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
