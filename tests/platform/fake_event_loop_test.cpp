#include "platform/fake/fake_event_loop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

namespace zelvo {
namespace {

TEST(FakeEventLoop, TimersFireOnTheVirtualClockInDeadlineOrder) {
    fake::FakeEventLoop loop;
    std::vector<std::string> fired;
    loop.asyncAfter(5.0, [&] { fired.push_back("once@" + std::to_string(int(loop.now()))); });
    auto daily = loop.scheduleRepeating(86400.0, 86400.0, [&] { fired.push_back("daily@" + std::to_string(int(loop.now()))); });
    loop.asyncAfter(3.0, [&] {
        fired.push_back("restart@" + std::to_string(int(loop.now())));
        loop.async([&] { fired.push_back("queued@" + std::to_string(int(loop.now()))); });
    });
    loop.advance(4.9);
    EXPECT_EQ(fired, (std::vector<std::string>{"restart@3", "queued@3"}));
    loop.advance(2 * 86400.0);
    EXPECT_EQ(fired, (std::vector<std::string>{"restart@3", "queued@3", "once@5", "daily@86400", "daily@172800"}));
    daily->cancel();
    loop.advance(86400.0);
    EXPECT_EQ(fired.size(), 5u);
    EXPECT_TRUE(loop.pendingDeadlines().empty());
}

TEST(FakeEventLoop, SignalsArrivingBeforeTheHandlerRunsAreMerged) {
    fake::FakeEventLoop loop;
    int calls = 0;
    auto source = loop.makeSignalSource(SIGUSR1);
    source->ignoreDefaultAction();
    source->setHandler([&] { ++calls; });
    loop.deliverSignal(SIGUSR1);  // not resumed yet: lost, as before the source exists
    source->resume();
    for (int i = 0; i < 3; ++i) loop.deliverSignal(SIGUSR1);
    loop.runPending();
    EXPECT_EQ(calls, 1);
    loop.deliverSignal(SIGUSR1);
    loop.runPending();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(loop.defaultActionIgnored(SIGUSR1));
    EXPECT_FALSE(loop.defaultActionIgnored(SIGUSR2));
}

TEST(FakeEventLoop, WaitsForWorkPostedFromRealThreads) {
    fake::FakeEventLoop loop;
    int done = 0;
    std::thread worker([&] { loop.async([&] { ++done; }); });
    EXPECT_TRUE(loop.waitFor([&] { return done == 1; }, 5.0));
    worker.join();
    EXPECT_FALSE(loop.waitFor([&] { return done == 2; }, 0.05));
}

}  // namespace
}  // namespace zelvo
