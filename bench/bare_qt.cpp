// The floor for the desktop's start, memory and idle processor use: a bare Qt Widgets program
// with one main window, in its event loop. Hidden; with --ui-check it shows the window and ends
// 200 ms after its loop starts, as the desktop's --ui-check does.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstring>

int main(int argc, char** argv) {
    const bool ui_check = argc > 1 && std::strcmp(argv[1], "--ui-check") == 0;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMainWindow window;
    if (ui_check) {
        window.show();
        QTimer::singleShot(200, &app, &QCoreApplication::quit);
    } else {
        window.hide();
    }
    return QApplication::exec();
}
