#pragma once
// Field widths given in characters, as the field's own font measures them.
#include <QChar>
#include <QFontMetrics>
#include <QWidget>

namespace tolvane::ui {

// Room for `chars` average characters, and for the field's frame around them.
inline int chars_wide(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

} // namespace tolvane::ui
