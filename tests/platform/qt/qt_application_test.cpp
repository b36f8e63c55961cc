#include "platform/qt/qt_application.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zelvo {
namespace {

// Qt ends the process with exit() on the main thread when its display connection
// breaks; Xlib's handler does it on whichever thread used the display.
TEST(QtApplicationDeathTest, ExitRunsTheExitHandlerOnTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool fromAnotherThread : {false, true}) {
        SCOPED_TRACE(fromAnotherThread ? "exit() on another thread" : "exit() on the main thread");
        EXPECT_EXIT(
            {
                static linux_platform::QtApplication application;
                const auto mainThread = std::this_thread::get_id();
                application.setExitHandler([mainThread](int status) {
                    std::fprintf(stderr, "handled exit(%d) on the %s thread\n", status,
                                 std::this_thread::get_id() == mainThread ? "main" : "wrong");
                    std::_Exit(40 + status);
                });
                if (fromAnotherThread)
                    std::thread([] { std::exit(2); }).detach();
                else
                    QTimer::singleShot(0, [] { std::exit(2); });
                QCoreApplication::exec();
            },
            ::testing::ExitedWithCode(42), "handled exit\\(2\\) on the main thread");
    }
}

}  // namespace
}  // namespace zelvo
