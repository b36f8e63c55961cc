// The least a tray program can be on this toolkit, to set the daemon's idle memory beside:
// one tray icon with a one-row menu, nothing else.
//   zelvo_bare_tray ICON
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelvo_bare_tray ICON\n");
        return 2;
    }
    static int qtArgc = 3;
    static char arg0[] = "zelvo_bare_tray", arg1[] = "-platform", arg2[] = "xcb";
    static char* qtArgv[] = {arg0, arg1, arg2, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);
    QSystemTrayIcon icon{QIcon(argv[1])};
    icon.setContextMenu(&menu);
    icon.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
