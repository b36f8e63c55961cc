// The least a tray program can be on this toolkit, to set the daemon's idle memory beside:
// one tray icon with a one-row menu, nothing else. Given a text, it draws it over the icon
// at the tray icon's sizes, as the daemon draws its language code: the cost of the fonts
// alone, beside the bare program.
//   zelvo_bare_tray ICON [TEXT]
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstdio>

namespace {

QIcon withText(const QIcon& base, const QString& text) {
    QIcon drawn;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = base.pixmap(size, size);
        QPainter painter(&pixmap);
        QFont font;
        font.setBold(true);
        font.setPixelSize(size * 4 / 10);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
        painter.end();
        drawn.addPixmap(pixmap);
    }
    return drawn;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: zelvo_bare_tray ICON [TEXT]\n");
        return 2;
    }
    static int qtArgc = 3;
    static char arg0[] = "zelvo_bare_tray", arg1[] = "-platform", arg2[] = "xcb";
    static char* qtArgv[] = {arg0, arg1, arg2, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    QObject::connect(menu.addAction("Quit"), &QAction::triggered, &app, &QApplication::quit);
    const QIcon image(argv[1]);
    QSystemTrayIcon icon{argc == 3 ? withText(image, QString::fromUtf8(argv[2])) : image};
    icon.setContextMenu(&menu);
    icon.show();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
