// One suite for both event loops: the fake one on its virtual clock and Qt's on the
// real one. Each has a small driver; the tests speak only of order, never of how long.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/fake/fake_event_loop.h"
#include "platform/qt/qt_event_loop.h"

namespace zelvo {
namespace {

using Strings = std::vector<std::string>;

struct FakeDriver {
    static constexpr double kStep = 0.01;
    fake::FakeEventLoop loop;

    void send(int signo) { loop.deliverSignal(signo); }
    // Moves the virtual clock on in small steps until done holds.
    bool runUntil(const std::function<bool()>& done, double seconds = 10) {
        for (double t = 0;; t += kStep) {
            loop.runPending();
            if (done()) return true;
            if (t >= seconds) return false;
            loop.advance(kStep);
        }
    }
    // How long body waited: what its sleeps asked for.
    double timeTaken(const std::function<void()>& body) {
        const auto before = loop.sleeps().size();
        body();
        const auto sleeps = loop.sleeps();
        return std::accumulate(sleeps.begin() + static_cast<long>(before), sleeps.end(), 0.0);
    }
};

struct QtDriver {
    linux_platform::QtEventLoop loop;

    // Blocked in every thread, so it waits for a signal descriptor to read it.
    void send(int signo) { ::kill(::getpid(), signo); }
    bool runUntil(const std::function<bool()>& done, double seconds = 10) {
        QTimer tick;  // wakes the wait below, so that the bound is looked at
        tick.start(10);
        const QDeadlineTimer bound(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
        while (!done() && !bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    }
    double timeTaken(const std::function<void()>& body) {
        const auto start = std::chrono::steady_clock::now();
        body();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

template <class Driver>
class EventLoopTest : public ::testing::Test {
protected:
    // Runs the loop until work queued now with this delay has run, and with it
    // whatever came due before.
    void runThrough(double seconds) {
        bool reached = false;
        driver.loop.asyncAfter(seconds, [&] { reached = true; });
        ASSERT_TRUE(driver.runUntil([&] { return reached; }));
    }

    Driver driver;
};

struct DriverNames {
    template <class Driver>
    static std::string GetName(int) {
        return std::is_same_v<Driver, FakeDriver> ? "Fake" : "Qt";
    }
};
using Drivers = ::testing::Types<FakeDriver, QtDriver>;
TYPED_TEST_SUITE(EventLoopTest, Drivers, DriverNames);

TYPED_TEST(EventLoopTest, QueuedWorkRunsInOrderOnTheMainThreadFromAnyThread) {
    auto& loop = this->driver.loop;
    Strings ran;
    bool allOnMain = true;
    const auto mainThread = std::this_thread::get_id();
    const auto note = [&](std::string what) {
        return [&, what] {
            allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
            ran.push_back(what);
        };
    };
    loop.async(note("first"));
    loop.async([&, next = note("queued by the second")] {
        ran.push_back("second");
        loop.async(next);
    });
    std::thread([&] { loop.async(note("from a worker")); }).join();
    loop.async(note("last"));
    ASSERT_TRUE(this->driver.runUntil([&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, (Strings{"first", "second", "from a worker", "last", "queued by the second"}));
    EXPECT_TRUE(allOnMain);
}

TYPED_TEST(EventLoopTest, WorkFromManyThreadsAtOnceAllArrivesInEachThreadsOrder) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<int>> ran(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) this->driver.loop.async([&, t, i] { ran[t].push_back(i); });
        });
    go = true;
    for (auto& worker : workers) worker.join();
    const auto arrived = [&] {
        std::size_t all = 0;
        for (const auto& one : ran) all += one.size();
        return all;
    };
    ASSERT_TRUE(this->driver.runUntil([&] { return arrived() == kThreads * kEach; }));
    std::vector<int> expected(kEach);
    std::iota(expected.begin(), expected.end(), 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ran[t], expected) << "thread " << t;
}

TYPED_TEST(EventLoopTest, DelayedWorkRunsByItsDelayNotByWhenItWasQueued) {
    auto& loop = this->driver.loop;
    Strings ran;
    bool allOnMain = true;
    const auto mainThread = std::this_thread::get_id();
    loop.asyncAfter(0.5, [&] { ran.push_back("late"); });
    loop.asyncAfter(0.05, [&] { ran.push_back("soon"); });
    std::thread([&] {
        loop.asyncAfter(0.2, [&] {
            allOnMain = std::this_thread::get_id() == mainThread;
            ran.push_back("from a worker");
        });
    }).join();
    loop.async([&] { ran.push_back("now"); });
    ASSERT_TRUE(this->driver.runUntil([&] { return ran.size() == 4; }));
    EXPECT_EQ(ran, (Strings{"now", "soon", "from a worker", "late"}));
    EXPECT_TRUE(allOnMain);
}

TYPED_TEST(EventLoopTest, ARepeatingTimerWaitsItsFirstDelayThenItsInterval) {
    struct Case {
        double firstDelay, interval;
        Strings expected;  // with a mark due at 0.15 s
    };
    const std::vector<Case> cases = {
        {0.01, 0.3, {"tick", "mark", "tick"}},
        {0.3, 0.01, {"mark", "tick", "tick"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "first " << c.firstDelay << " s, then every " << c.interval << " s");
        Strings ran;
        auto timer = this->driver.loop.scheduleRepeating(c.firstDelay, c.interval, [&] { ran.push_back("tick"); });
        this->driver.loop.asyncAfter(0.15, [&] { ran.push_back("mark"); });
        ASSERT_TRUE(this->driver.runUntil([&] { return ran.size() >= 3; }));
        timer.reset();
        EXPECT_EQ(Strings(ran.begin(), ran.begin() + 3), c.expected);
    }
}

TYPED_TEST(EventLoopTest, AStoppedTimerNeverFiresAgain) {
    using TimerPtr = std::unique_ptr<platform::Timer>;
    struct Case {
        std::string name;
        int firings;  // before it is stopped
        bool destroyed;  // rather than cancelled
        bool byItsOwnTask;
    };
    const std::vector<Case> cases = {
        {"cancelled before it fires", 0, false, false},
        {"destroyed before it fires", 0, true, false},
        {"cancelled after firing", 2, false, false},
        {"destroyed after firing", 2, true, false},
        {"cancelled by its own task", 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fired = 0;
        TimerPtr timer;
        timer = this->driver.loop.scheduleRepeating(0.0, 0.01, [&] {
            ++fired;
            if (c.byItsOwnTask) timer->cancel();
        });
        ASSERT_TRUE(this->driver.runUntil([&] { return fired >= c.firings; }));
        if (c.destroyed)
            timer.reset();
        else
            timer->cancel();
        const int atStop = fired;
        this->runThrough(0.1);
        EXPECT_EQ(fired, atStop);
        if (c.byItsOwnTask) {
            EXPECT_EQ(fired, 1);
        }
    }
}

TYPED_TEST(EventLoopTest, ASignalNotYetReadWaitsForAResumedSource) {
    enum class Sent { beforeTheSource, beforeResume, toASourceDestroyedUnread };
    const std::vector<std::pair<std::string, Sent>> cases = {
        {"sent before the source exists", Sent::beforeTheSource},
        {"sent before the source is resumed", Sent::beforeResume},
        {"sent to a source destroyed before it read it", Sent::toASourceDestroyedUnread},
    };
    auto& loop = this->driver.loop;
    for (const auto& [name, when] : cases) {
        SCOPED_TRACE(name);
        int calls = 0, callsOfTheDestroyed = 0;
        if (when == Sent::beforeTheSource) this->driver.send(SIGUSR2);
        if (when == Sent::toASourceDestroyedUnread) {
            auto first = loop.makeSignalSource(SIGUSR2);
            first->ignoreDefaultAction();
            first->setHandler([&] { ++callsOfTheDestroyed; });
            first->resume();
            this->driver.send(SIGUSR2);
        }
        auto source = loop.makeSignalSource(SIGUSR2);
        source->ignoreDefaultAction();
        source->setHandler([&] { ++calls; });
        if (when == Sent::beforeResume) {
            this->driver.send(SIGUSR2);
            this->runThrough(0.05);
            EXPECT_EQ(calls, 0) << "not before resume()";
        }
        source->resume();
        EXPECT_TRUE(this->driver.runUntil([&] { return calls == 1; }));
        this->runThrough(0.05);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(callsOfTheDestroyed, 0);
    }
}

TYPED_TEST(EventLoopTest, SignalsArrivingBeforeTheirHandlerRunsBecomeOneCall) {
    auto& loop = this->driver.loop;
    int usr1 = 0, hup = 0, rt = 0;
    auto first = loop.makeSignalSource(SIGUSR1);
    first->ignoreDefaultAction();
    first->setHandler([&] { ++usr1; });
    first->resume();
    auto second = loop.makeSignalSource(SIGHUP);
    second->ignoreDefaultAction();
    second->setHandler([&] { ++hup; });
    second->resume();
    // A real-time signal is queued once per sending, not merged by the kernel.
    auto third = loop.makeSignalSource(SIGRTMIN);
    third->ignoreDefaultAction();
    third->setHandler([&] { ++rt; });
    third->resume();

    // The loop is not running while these arrive.
    for (int i = 0; i < 5; ++i) this->driver.send(SIGUSR1);
    for (int i = 0; i < 5; ++i) this->driver.send(SIGRTMIN);
    this->driver.send(SIGHUP);
    ASSERT_TRUE(this->driver.runUntil([&] { return usr1 == 1 && hup == 1 && rt == 1; }));
    this->runThrough(0.05);
    EXPECT_EQ(usr1, 1);
    EXPECT_EQ(hup, 1);
    EXPECT_EQ(rt, 1);

    this->driver.send(SIGUSR1);
    EXPECT_TRUE(this->driver.runUntil([&] { return usr1 == 2; }));
    EXPECT_EQ(hup, 1);
}

TYPED_TEST(EventLoopTest, SleepForBlocksItsThreadAndRunsNothingMeanwhile) {
    auto& loop = this->driver.loop;
    Strings ran;
    loop.async([&] { ran.push_back("queued"); });
    loop.asyncAfter(0.0, [&] { ran.push_back("due"); });
    EXPECT_GE(this->driver.timeTaken([&] { loop.sleepFor(0.05); }), 0.05);
    std::vector<std::thread> sleepers;
    for (int i = 0; i < 3; ++i) sleepers.emplace_back([&] { loop.sleepFor(0.02); });
    for (auto& sleeper : sleepers) sleeper.join();
    EXPECT_TRUE(ran.empty()) << "a sleep is no turn of the loop";
    ASSERT_TRUE(this->driver.runUntil([&] { return ran.size() == 2; }));
    EXPECT_EQ(std::multiset<std::string>(ran.begin(), ran.end()), (std::multiset<std::string>{"queued", "due"}));
}

TYPED_TEST(EventLoopTest, WhileAnAnswerIsAwaitedTheRestWaitsAndThenRunsInTheOrderItCame) {
    auto& loop = this->driver.loop;
    Strings ran;
    int handled = 0;
    auto source = loop.makeSignalSource(SIGUSR1);
    source->ignoreDefaultAction();
    source->setHandler([&] { ++handled; });
    source->resume();
    auto timer = loop.scheduleRepeating(0.0, 0.01, [&] { ran.push_back("tick"); });
    loop.async([&] { ran.push_back("queued before"); });
    // Held work that itself waits for an answer keeps the work behind it held.
    loop.async([&] {
        ran.push_back("asks again");
        loop.awaitAnswer([](platform::Task answered) { std::thread(answered).detach(); },
                         [&] { ran.push_back("second answer"); });
    });
    loop.async([&] { ran.push_back("after the second"); });
    std::thread worker;
    loop.awaitAnswer(
        [&](platform::Task answered) {
            worker = std::thread([&, answered] {
                loop.async([&] { ran.push_back("from the worker"); });
                this->driver.send(SIGUSR1);
                this->driver.send(SIGUSR1);
                answered();
            });
        },
        [&] { ran.push_back("answer"); });
    worker.join();
    ASSERT_TRUE(this->driver.runUntil([&] {
        return handled == 1 && std::count(ran.begin(), ran.end(), "after the second") == 1 &&
               std::count(ran.begin(), ran.end(), "tick") >= 2;
    }));
    timer.reset();
    this->runThrough(0.05);
    EXPECT_EQ(handled, 1) << "both deliveries came as one";
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.front(), "answer") << "nothing ran before the answer";
    // A timer's firings while held come as one, at its place.
    Strings withoutTicks;
    std::copy_if(ran.begin(), ran.end(), std::back_inserter(withoutTicks), [](const auto& r) { return r != "tick"; });
    EXPECT_EQ(withoutTicks, (Strings{"answer", "queued before", "asks again", "second answer",
                                     "after the second", "from the worker"}));
}

TEST(QtEventLoop, TheLoopGoesOnWhileAnAnswerIsAwaitedAndNeverRunsInsideTheWait) {
    linux_platform::QtEventLoop loop;
    Strings ran;
    loop.async([&] { ran.push_back("queued"); });
    loop.asyncAfter(0.0, [&] { ran.push_back("due"); });
    bool awaitReturned = false;
    // Given by Qt's own timer: only a loop that runs meanwhile can give it.
    loop.awaitAnswer([&](platform::Task answered) { QTimer::singleShot(20, QCoreApplication::instance(), answered); },
                     [&] {
                         EXPECT_TRUE(awaitReturned);
                         ran.push_back("answer");
                     });
    awaitReturned = true;
    EXPECT_TRUE(ran.empty()) << "the wait ran the loop";
    EXPECT_TRUE(linux_platform::holdingForAnswer());
    QtDriver driver;
    ASSERT_TRUE(driver.runUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (Strings{"answer", "queued", "due"}));
    EXPECT_FALSE(linux_platform::holdingForAnswer());
}

// The fake's own test controls.

TEST(FakeEventLoop, TimersFireOnTheVirtualClockInDeadlineOrder) {
    fake::FakeEventLoop loop;
    Strings fired;
    const auto at = [&](std::string what) { fired.push_back(what + "@" + std::to_string(int(loop.now()))); };
    loop.asyncAfter(5.0, [&] { at("once"); });
    auto daily = loop.scheduleRepeating(86400.0, 86400.0, [&] { at("daily"); });
    loop.asyncAfter(3.0, [&] {
        at("restart");
        loop.async([&] { at("queued"); });
    });
    loop.advance(4.9);
    EXPECT_EQ(fired, (Strings{"restart@3", "queued@3"}));
    EXPECT_EQ(loop.pendingDeadlines(), (std::multiset<double>{5.0, 86400.0}));
    loop.advance(2 * 86400.0);
    EXPECT_EQ(fired, (Strings{"restart@3", "queued@3", "once@5", "daily@86400", "daily@172800"}));
    daily->cancel();
    loop.advance(86400.0);
    EXPECT_EQ(fired.size(), 5u);
    EXPECT_TRUE(loop.pendingDeadlines().empty());
}

TEST(FakeEventLoop, WaitsForWorkPostedFromRealThreads) {
    fake::FakeEventLoop loop;
    int done = 0;
    std::thread worker([&] { loop.async([&] { ++done; }); });
    EXPECT_TRUE(loop.waitFor([&] { return done == 1; }, 5.0));
    worker.join();
    EXPECT_FALSE(loop.waitFor([&] { return done == 2; }, 0.05));
}

TEST(FakeEventLoop, RecordsSleepsFromEveryThreadWithoutMovingItsClock) {
    fake::FakeEventLoop loop;
    bool fired = false;
    loop.asyncAfter(1.0, [&] { fired = true; });
    loop.sleepFor(2.0);
    std::thread([&] { loop.sleepFor(0.1); }).join();
    EXPECT_EQ(loop.sleeps(), (std::vector<double>{2.0, 0.1}));
    EXPECT_EQ(loop.now(), 0.0);
    loop.runPending();
    EXPECT_FALSE(fired);
    loop.clearSleeps();
    EXPECT_TRUE(loop.sleeps().empty());
}

TEST(FakeEventLoop, RemembersWhichSignalsHadTheirDefaultActionSetAside) {
    fake::FakeEventLoop loop;
    auto source = loop.makeSignalSource(SIGUSR1);
    EXPECT_FALSE(loop.defaultActionIgnored(SIGUSR1));
    source->ignoreDefaultAction();
    EXPECT_TRUE(loop.defaultActionIgnored(SIGUSR1));
    EXPECT_FALSE(loop.defaultActionIgnored(SIGUSR2));
}

}  // namespace
}  // namespace zelvo
