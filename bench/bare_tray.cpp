// The yardstick for the idle program's memory: the least a Qt Widgets tray program with a
// listener is. A tray icon with a one-item menu and a TCP listener on every IPv4 interface;
// nothing else.
//
//   bare_tray ICON

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bare_tray ICON\n");
        return 2;
    }
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &application, &QApplication::quit);
    QSystemTrayIcon tray(QIcon(QString::fromLocal8Bit(argv[1])));
    tray.setContextMenu(&menu);
    tray.show();
    QTcpServer listener;
    if (!listener.listen(QHostAddress::AnyIPv4, 0))
        return 1;
    return QApplication::exec();
}
