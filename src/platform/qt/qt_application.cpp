#include "platform/qt/qt_application.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QIcon>
#include <QMetaObject>
#include <QThread>

#include "platform/app_id.h"

namespace zelvo::linux_platform {

QtStart::QtStart(const char* platformName) {
    static int qtArgc = 3;
    static char arg0[] = "zelvo", arg1[] = "-platform", arg2[16];
    std::strncpy(arg2, platformName, sizeof arg2 - 1);
    static char* qtArgv[] = {arg0, arg1, arg2, nullptr};
    qtApp_ = std::make_unique<QApplication>(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    // The Wayland app id and the X11 window hints by which the desktop finds the entry and icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(platform::kAppId));
}

QtStart::~QtStart() = default;

void silenceQtMessages() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

void quietLostWaylandConnections() {
    // Qt's last words before _exit: "The Wayland connection broke..." or "... experienced a
    // fatal error". Its event thread and the main thread may each say them: exit runs once, on
    // the main thread, while the event thread waits here for the end it brings.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        if (!message.startsWith(QLatin1String("The Wayland connection "))) return;
        static std::atomic<bool> ending{false};
        const auto endOnce = [] {
            if (!ending.exchange(true)) std::exit(1);
        };
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            endOnce();
            return;  // said again during the shutdown itself: Qt's _exit ends it
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), endOnce, Qt::QueuedConnection);
        for (;;) ::pause();
    });
}

void QtApplication::setApplicationIcon(const std::string& imagePath) {
    QIcon icon(QString::fromStdString(imagePath));
    if (icon.isNull()) return;
    QApplication::setWindowIcon(icon);
    icon_ = imagePath;
}

void QtApplication::exitProcess(int status) {
    // Exit at once, like the end of a process, without running destructors while the
    // tap and worker threads still run.
    ::_exit(status);
}

void QtApplication::setExitHandler(std::function<void(int status)> handler) {
    exitHandler_ = std::move(handler);
    mainThread_ = std::this_thread::get_id();
    // Registered after the process-wide objects of main, so it runs before they are destroyed.
    if (!registered_) registered_ = ::on_exit(&QtApplication::onExit, this) == 0;
}

void QtApplication::onExit(int status, void* self) {
    auto* application = static_cast<QtApplication*>(self);
    if (!application->exitHandler_) return;
    if (std::this_thread::get_id() == application->mainThread_) {
        application->exitHandler_(status);
        return;
    }
    // The handler belongs on the main thread; this one waits here for the end it brings.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [application, status] { application->exitHandler_(status); },
        Qt::QueuedConnection);
    for (;;) ::pause();
}

}  // namespace zelvo::linux_platform
