#pragma once
// The grey line that explains a control, drawn the same on every page.
#include <QLabel>
#include <QString>

namespace tolvane::ui {

inline QLabel* hint_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet("color: #666666;");
    return label;
}

} // namespace tolvane::ui
