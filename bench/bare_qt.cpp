// The floor for the desktop's memory and idle processor use: a bare Qt Widgets program with one
// hidden main window, in its event loop.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMainWindow window;
    window.hide();
    return QApplication::exec();
}
