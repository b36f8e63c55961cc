#include "platform/linux/qt_event_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

// Processes events until done() holds or the time runs out.
bool spin(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(QtEventLoop, QueuedWorkRunsInOrderOnTheMainThreadFromAnyThread) {
    linux_platform::QtEventLoop loop;
    std::vector<int> order;
    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> allOnMain{true};
    loop.async([&] { order.push_back(1); });
    std::thread worker([&] {
        loop.async([&] {
            allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
            order.push_back(2);
        });
        loop.asyncAfter(0.05, [&] {
            allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
            order.push_back(4);
        });
    });
    worker.join();
    loop.asyncAfter(0.01, [&] { order.push_back(3); });
    ASSERT_TRUE(spin([&] { return order.size() == 4; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(allOnMain);
}

TEST(QtEventLoop, RepeatingTimerFiresUntilCancelled) {
    linux_platform::QtEventLoop loop;
    int fired = 0;
    auto timer = loop.scheduleRepeating(0.0, 0.01, [&] { ++fired; });
    ASSERT_TRUE(spin([&] { return fired >= 3; }));
    timer->cancel();
    const int atCancel = fired;
    spin([] { return false; }, 60);
    EXPECT_EQ(fired, atCancel);
}

TEST(QtEventLoop, SignalsSentWhileTheMainThreadIsBusyBecomeOneHandlerCall) {
    linux_platform::QtEventLoop loop;
    int usr1 = 0, hup = 0;
    auto first = loop.makeSignalSource(SIGUSR1);
    first->ignoreDefaultAction();
    first->setHandler([&] { ++usr1; });
    first->resume();
    auto second = loop.makeSignalSource(SIGHUP);
    second->ignoreDefaultAction();
    second->setHandler([&] { ++hup; });
    second->resume();

    // The main thread is "busy" (not running its loop) while these arrive.
    for (int i = 0; i < 5; ++i) ::kill(::getpid(), SIGUSR1);
    ::kill(::getpid(), SIGHUP);
    ASSERT_TRUE(spin([&] { return usr1 == 1 && hup == 1; }));
    spin([] { return false; }, 50);
    EXPECT_EQ(usr1, 1);
    EXPECT_EQ(hup, 1);

    ::kill(::getpid(), SIGUSR1);
    EXPECT_TRUE(spin([&] { return usr1 == 2; }));
}

TEST(QtEventLoop, ASignalWithNoSourceYetWaitsForItsSource) {
    linux_platform::QtEventLoop loop;
    ::kill(::getpid(), SIGUSR2);  // blocked, so pending rather than fatal
    int calls = 0;
    auto source = loop.makeSignalSource(SIGUSR2);
    source->ignoreDefaultAction();
    source->setHandler([&] { ++calls; });
    source->resume();
    EXPECT_TRUE(spin([&] { return calls == 1; }));
}

}  // namespace
}  // namespace zelvo
