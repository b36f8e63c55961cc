#include "platform/posix/worker_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/wait.h"

namespace zelvo {
namespace {

using linux_platform::WorkerThread;

// A loop as the clipboards and the tap write it: wait for a wake, count it, until stopped.
// Its poll is bounded only so that a stop that does not wake it fails rather than hangs.
struct CountingLoop {
    std::atomic<int> wakes{0};
    std::atomic<int> unwoken{0};  // polls that ended without a wake
    std::atomic<bool> ended{false};
    std::string threadName;

    void run(WorkerThread& worker) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        while (!worker.stopping()) {
            pollfd entry = worker.wakeEntry();
            if (::poll(&entry, 1, 60'000) == 0) ++unwoken;
            worker.takeWakes(entry);
            ++wakes;
        }
        ended = true;
    }
};

bool wakePending(const WorkerThread& worker) {
    pollfd entry = worker.wakeEntry();
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
}

TEST(WorkerThread, AWakeWaitsForTheNextPollAndIsTakenOnce) {
    WorkerThread worker;
    ASSERT_TRUE(worker.ok());
    EXPECT_FALSE(wakePending(worker));
    worker.wake();
    worker.wake();
    EXPECT_TRUE(wakePending(worker)) << "a wake before the poll is not lost";
    pollfd entry = worker.wakeEntry();
    ASSERT_EQ(::poll(&entry, 1, 0), 1);
    worker.takeWakes(entry);
    EXPECT_FALSE(wakePending(worker)) << "both wakes are taken at once, so the next poll waits";
    EXPECT_FALSE(worker.stopping());
}

TEST(WorkerThread, RunsTheLoopUnderItsNameAndStoppingJoinsIt) {
    // Stopped by stop(), as the tap is, or by the destructor, as the clipboards are.
    for (const bool byDestructor : {false, true}) {
        SCOPED_TRACE(byDestructor ? "destroyed" : "stopped");
        CountingLoop loop;
        auto worker = std::make_unique<WorkerThread>();
        worker->start("Clipboard", [&loop, w = worker.get()] { loop.run(*w); });
        worker->wake();
        ASSERT_TRUE(test::waitUntil([&] { return loop.wakes >= 1; }, 10));
        EXPECT_FALSE(loop.ended);
        if (byDestructor) {
            worker.reset();
        } else {
            worker->stop();
            EXPECT_TRUE(worker->stopping());
        }
        EXPECT_TRUE(loop.ended) << "the loop's thread has ended once the stop returns";
        EXPECT_EQ(loop.unwoken, 0) << "the stop woke the loop";
        EXPECT_EQ(loop.threadName, "Clipboard");
    }
}

TEST(WorkerThread, AStopFromAnotherThreadEndsALoopOnItsOwnThreadOrOnItsCallers) {
    for (const bool ownThread : {true, false}) {
        SCOPED_TRACE(ownThread ? "its own thread" : "the caller's thread");
        CountingLoop loop;
        WorkerThread worker;
        std::thread caller;
        if (ownThread)
            worker.start("EventTap", [&] { loop.run(worker); });
        else
            caller = std::thread([&] { loop.run(worker); });
        worker.wake();
        ASSERT_TRUE(test::waitUntil([&] { return loop.wakes >= 1; }, 10));
        std::thread([&] { worker.stop(); }).join();
        if (caller.joinable()) caller.join();
        EXPECT_TRUE(loop.ended);
        EXPECT_EQ(loop.unwoken, 0) << "the stop woke the loop";
        EXPECT_TRUE(worker.stopping());
    }
}

}  // namespace
}  // namespace zelvo
