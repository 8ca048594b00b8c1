// Writes the program's icon as a Windows .ico file, drawn as the tray draws it (at 256 pixels,
// the smaller sizes scaled down from there); the Windows build
// runs it on the build machine for the executable's icon resource.
//   tolvane_icon_file OUTPUT.ico
#include "ui/icon_image.h"

#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tolvane_icon_file OUTPUT.ico\n");
        return 2;
    }
    // Drawing needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    // Written whole or not at all: a half-written icon would break the resource compiler later.
    QSaveFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(tolvane::ui::ico_file(tolvane::ui::make_icon(256))) < 0 || !file.commit()) {
        std::fprintf(stderr, "tolvane_icon_file: cannot write %s: %s\n", argv[1],
                     file.errorString().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
