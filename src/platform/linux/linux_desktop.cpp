#include "platform/linux/linux_desktop.h"

#include <unistd.h>

#include <QApplication>
#include <QIcon>

namespace zelvo::linux_platform {

void silenceQtMessages() {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

void X11System::openAccessibilitySettings() {
    const auto problem = keyboardProblem();
    if (!problem) return;
    dialogs_.showNotice("Push-to-Talk Unavailable",
                        "Zelvo cannot watch the keyboard: " + *problem +
                            ".\n\nPush-to-talk needs an X11 session (Xorg, or XWayland for X11 applications) with the "
                            "XInput 2 extension. Zelvo keeps trying and starts listening as soon as it can.\n\n"
                            "Meanwhile, dictate with signals: kill -USR1 $(cat /tmp/zelvo/helper-pid) starts a "
                            "recording, kill -USR2 $(cat /tmp/zelvo/helper-pid) transcribes it.");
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
