#pragma once
// The program's icon: the tray's image and, drawn the same way, the executable's icon file.
#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <string>

namespace tolvane::ui {

// The 64 x 64 image: a rounded purple square with the product's initial in white, the letter in
// the system's Arial Bold (arialbd.ttf) where it has that file.
// `side` draws the same picture larger (the executable's icon is drawn at 256).
QImage make_icon(int side = 64);
// The same drawing with the letter in the given TrueType file; without one, or when the file
// cannot be loaded, in the toolkit's default bold font.
QImage make_icon(const std::optional<std::string>& font_file, int side = 64);

// The icon as the tray shows it while paused: the same picture in greys, its transparency kept.
QImage greyed(const QImage& image);

// The sizes of the executable's icon file, largest last: Explorer's small to extra-large views.
inline constexpr int ICON_FILE_SIZES[] = {16, 24, 32, 48, 64, 256};
// A Windows .ico file holding `image` scaled to each of ICON_FILE_SIZES, as PNG entries.
QByteArray ico_file(const QImage& image);

} // namespace tolvane::ui
