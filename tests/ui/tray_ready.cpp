// Waits until the display has a system tray, so that a program started next finds one: a tray
// host takes the tray a moment after it starts, longer on a loaded machine.
//   tray_ready SECONDS   exits 0 once a tray is there, 1 when none came within SECONDS
#include <QApplication>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 30;
    QApplication app(argc, argv);
    QElapsedTimer waited;
    waited.start();
    while (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (waited.elapsed() > seconds * 1000) {
            std::fprintf(stderr, "tray_ready: no system tray after %ld s\n", seconds);
            return 1;
        }
        QApplication::processEvents();
        QThread::msleep(50);
    }
    return 0;
}
