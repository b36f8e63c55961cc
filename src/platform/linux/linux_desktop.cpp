#include "platform/linux/linux_desktop.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>

namespace zelvo::linux_platform {

void silenceQtMessages() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

void QtApplication::setApplicationIcon(const std::string& imagePath) {
    QApplication::setWindowIcon(QIcon(QString::fromStdString(imagePath)));
}

bool QtApplication::hasApplicationIcon() { return !QApplication::windowIcon().isNull(); }

void QtApplication::exitProcess(int status) {
    // Exit at once, like the end of a process, without running destructors while the
    // tap and worker threads still run.
    ::_exit(status);
}

}  // namespace zelvo::linux_platform
