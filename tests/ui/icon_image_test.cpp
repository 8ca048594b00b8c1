#include "ui/icon_image.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvane {
namespace {

// A bold serif face, unlike the default sans face, from the fonts the tests depend on (the
// offscreen platform's font folder when one is named).
std::optional<std::string> serif_font_file() {
    const QString folder =
        qEnvironmentVariable("QT_QPA_FONTDIR", "/usr/share/fonts/truetype/dejavu");
    const QString file = folder + "/DejaVuSerif-Bold.ttf";
    if (!QFileInfo::exists(file)) {
        return std::nullopt;
    }
    return file.toStdString();
}

TEST(IconImage, TheLetterIsDrawnWithTheGivenFontFileOrTheDefaultFont) {
    const auto serif = serif_font_file();
    if (!serif) {
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    }
    const QImage fallback = ui::make_icon(std::nullopt);
    const QImage with_file = ui::make_icon(serif);
    EXPECT_NE(with_file, fallback) << "the font file's letter differs from the default font's";
    // A file that cannot be loaded, or none at all, draws with the default font and says nothing.
    EXPECT_EQ(ui::make_icon(std::string("/no/such/arialbd.ttf")), fallback);
    EXPECT_EQ(ui::make_icon(*serif), with_file) << "a loaded file is used again the same way";
    // Either way the square is the same.
    EXPECT_EQ(with_file.pixel(32, 57), fallback.pixel(32, 57));
    EXPECT_EQ(with_file.pixelColor(1, 1).alpha(), 0);
}

TEST(IconImage, TheIconFileHoldsTheImageInEachSize) {
    // Drawn at 256 pixels, as the build draws the executable's icon.
    const QImage image = ui::make_icon(std::nullopt, 256);
    const QByteArray file = ui::ico_file(image);
    ASSERT_GE(file.size(), 6);
    const auto* bytes = reinterpret_cast<const uchar*>(file.constData());
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes), 0);
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes + 2), 1) << "an icon";
    const int count = qFromLittleEndian<quint16>(bytes + 4);
    ASSERT_EQ(count, static_cast<int>(std::size(ui::ICON_FILE_SIZES)));
    ASSERT_GE(file.size(), 6 + 16 * count);
    qint64 end_of_previous = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const uchar* entry = bytes + 6 + 16 * i;
        const int size = ui::ICON_FILE_SIZES[i];
        // 256 is written as 0.
        EXPECT_EQ(entry[0], size % 256);
        EXPECT_EQ(entry[1], size % 256);
        EXPECT_EQ(qFromLittleEndian<quint16>(entry + 4), 1) << "planes";
        EXPECT_EQ(qFromLittleEndian<quint16>(entry + 6), 32) << "bits per pixel";
        const quint32 length = qFromLittleEndian<quint32>(entry + 8);
        const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
        EXPECT_EQ(offset, end_of_previous) << "images follow each other without gaps";
        ASSERT_LE(qint64(offset) + length, file.size());
        end_of_previous = offset + length;
        const QImage decoded = QImage::fromData(file.mid(offset, length), "PNG");
        ASSERT_EQ(decoded.size(), QSize(size, size));
        // The corner stays clear and the middle below the letter purple, in every size.
        EXPECT_EQ(decoded.pixelColor(0, 0).alpha(), 0);
        const QColor below = decoded.pixelColor(size / 2, size * 57 / 64);
        EXPECT_NEAR(below.red(), 0x7C, 12);
        EXPECT_NEAR(below.green(), 0x2D, 12);
        EXPECT_NEAR(below.blue(), 0xD6, 12);
        if (size == image.width()) {
            EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32), image)
                << "the full size is the drawing itself";
        }
    }
    EXPECT_EQ(end_of_previous, file.size());
}

} // namespace
} // namespace tolvane
