#include "ui/icon_image.h"

#include "app/cli_args.h"
#include "platform/fonts.h"

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QtEndian>

#include <map>
#include <mutex>
#include <vector>

namespace tolvane::ui {

namespace {

// The family a font file adds, or nothing when it does not load. Each file is added once.
std::optional<QString> family_of(const std::string& font_file) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<QString>> loaded;
    std::lock_guard lock(mutex);
    if (auto it = loaded.find(font_file); it != loaded.end()) {
        return it->second;
    }
    std::optional<QString> family;
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(font_file));
    if (id >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) {
            family = families.front();
        }
    }
    loaded.emplace(font_file, family);
    return family;
}

void put16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QImage make_icon(int side) {
    return make_icon(platform::system_font_file("arialbd.ttf"), side);
}

QImage make_icon(const std::optional<std::string>& font_file, int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Drawn in the 64-pixel square's own units.
    p.scale(side / 64.0, side / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x7C, 0x2D, 0xD6));
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
    QFont font;
    if (const auto family = font_file ? family_of(*font_file) : std::nullopt) {
        font = QFont(*family);
    } else if (QFontDatabase::families().contains("Arial")) {
        font = QFont("Arial");
    }
    font.setBold(true);
    font.setPixelSize(40);
    p.setFont(font);
    p.setPen(Qt::white);
    // The letter's left edge at x 14, the top of its line box at y 10.
    const QFontMetrics metrics(font);
    const QString initial = QString(PROGRAM_TITLE).left(1).toUpper();
    p.drawText(QPointF(14, 10 + metrics.ascent()), initial);
    p.end();
    return image;
}

QImage greyed(const QImage& image) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Lighter than the plain grey value, so the paused icon reads as switched off.
            const int grey = 96 + qGray(line[x]) * 5 / 8;
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]));
        }
    }
    return out;
}

QByteArray ico_file(const QImage& image) {
    std::vector<QByteArray> entries;
    for (int size : ICON_FILE_SIZES) {
        const QImage scaled =
            image.size() == QSize(size, size)
                ? image
                : image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        scaled.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
        entries.push_back(png);
    }
    // The header, one 16-byte directory entry per image, then the images.
    const int count = static_cast<int>(entries.size());
    QByteArray out;
    put16(out, 0); // reserved
    put16(out, 1); // an icon, not a cursor
    put16(out, static_cast<quint16>(count));
    quint32 offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        const int size = ICON_FILE_SIZES[i];
        out.append(static_cast<char>(size >= 256 ? 0 : size)); // width; 0 means 256
        out.append(static_cast<char>(size >= 256 ? 0 : size)); // height
        out.append('\0');                                      // no palette
        out.append('\0');                                      // reserved
        put16(out, 1);                                         // colour planes
        put16(out, 32);                                        // bits per pixel
        put32(out, static_cast<quint32>(entries[i].size()));
        put32(out, offset);
        offset += static_cast<quint32>(entries[i].size());
    }
    for (const QByteArray& entry : entries) {
        out.append(entry);
    }
    return out;
}

} // namespace tolvane::ui
