#include "platform/linux/qt_application.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>

namespace zelvo::linux_platform {

void silenceQtMessages() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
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

}  // namespace zelvo::linux_platform
