// The Linux platform's tests share one Qt application object, created after the
// daemon's signals are blocked, as the daemon itself does.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/qt/qt_event_loop.h"

int main(int argc, char** argv) {
    zelvo::linux_platform::blockDaemonSignals();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
