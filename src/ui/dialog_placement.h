#pragma once
// Where a dialog opens: centred across its parent, a third of the way down.
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tolvane::ui {

// The top-left corner for a dialog of `size` over a parent at `parent` (its frame on screen);
// (200, 200) when the parent's geometry is unknown (an empty rectangle).
QPoint centred_position(const QRect& parent, const QSize& size);

// Moves `dialog` there, at its natural size, without resizing it.
void centre_over(QWidget* dialog, QWidget* parent);

} // namespace tolvane::ui
