/*
 * Shows a question and sees to it that it ends at most once. The buttons, Enter in the text field
 * and a confirmed dismissal lead to choose, which reports through the callback; withdraw ends the
 * question without a report. Escape and the close button lead to dismiss, whose yes/no question
 * may run an event loop of its own, so a withdrawal can arrive in the middle of it. In that case
 * withdraw only sets the flags and closes the box, and dismiss removes the dialog afterwards.
 */
#include "ui/decision_dialog.h"

#include "ui/dialog_placement.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace tolvane::ui {

// Centres across and places a third of the spare height above the dialog. A 400 by 300 dialog over
// an 800 by 600 parent at (100, 100) goes to (300, 200). An empty parent gives a fixed place.
QPoint centred_position(const QRect& parent, const QSize& size) {
    if (parent.isEmpty()) {
        return {200, 200};
    }
    // Floor division, as the rule says "rounded down" also for a dialog wider than its parent.
    auto floor_div = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // For a dialog 5 wider than its parent this gives -3, where plain division would give -2.
    const int x = parent.x() + floor_div(parent.width() - size.width(), 2);
    const int y = parent.y() + floor_div(parent.height() - size.height(), 3);
    return {std::max(x, 0), std::max(y, 0)};
}

void centre_over(QWidget* dialog, QWidget* parent) {
    // The size has to be settled first, because the position is worked out from it.
    dialog->adjustSize();
    // A hidden parent has no place on screen worth following.
    const QRect frame =
        parent != nullptr && parent->isVisible() ? parent->frameGeometry() : QRect();
    dialog->move(centred_position(frame, dialog->size()));
}

namespace {

bool message_box_yes_no(QWidget* owner, const QString& title, const QString& text) {
    return QMessageBox::question(owner, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

} // namespace

DecisionDialog::DecisionDialog(QWidget* parent, std::shared_ptr<Decision> decision,
                               ResultCallback on_result, YesNo ask_yes_no)
    : QDialog(parent), decision_(std::move(decision)), on_result_(std::move(on_result)),
      ask_yes_no_(ask_yes_no ? std::move(ask_yes_no) : YesNo(message_box_yes_no)) {
    // From here on the parameter has been moved from, so the body reads decision_.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QString::fromStdString(decision_->title));

    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetFixedSize); // not resizable in either direction
    auto* message = new QLabel(QString::fromStdString(decision_->message));
    message->setWordWrap(true);
    message->setMaximumWidth(480);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(message);

    // Without an entry field_ stays null, and choose then reports an empty text.
    if (decision_->entry) {
        column->addSpacing(4);
        column->addWidget(new QLabel(QString::fromStdString(decision_->entry->first + ":")));
        field_ = new QLineEdit(QString::fromStdString(decision_->entry->second));
        field_->setMinimumWidth(field_->fontMetrics().averageCharWidth() * 44);
        column->addWidget(field_);
        connect(field_, &QLineEdit::returnPressed, this,
                [this] { choose(decision_->default_key); });
    }

    column->addSpacing(6);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (const auto& [key, label] : decision_->options) {
        auto* b = new QPushButton(QString::fromStdString(label));
        const bool is_default = key == decision_->default_key;
        // Push buttons in a dialog are auto-default, so a focused one would take over Enter; with
        // this off for the others, Enter keeps to the default option.
        b->setAutoDefault(is_default);
        b->setDefault(is_default);
        const std::string chosen = key;
        connect(b, &QPushButton::clicked, this, [this, chosen] { choose(chosen); });
        row->addWidget(b);
        buttons_.emplace_back(key, b);
    }
    column->addLayout(row);

    centre_over(this, parent);
    show();
    raise();
    activateWindow();
}

QPushButton* DecisionDialog::button(const std::string& key) const {
    for (const auto& [k, b] : buttons_) {
        if (k == key) {
            return b;
        }
    }
    return nullptr;
}

// The flag is set before anything else, so a call made from within the callback returns at once.
// The text is read while the field surely exists, and the local copies keep the decision and the
// callback alive even if the callback destroys the dialog.
void DecisionDialog::choose(const std::string& key) {
    if (answered_) {
        return;
    }
    answered_ = true;
    const std::string value = field_ != nullptr ? field_->text().toStdString() : std::string();
    const auto decision = decision_;
    const auto callback = on_result_;
    hide();
    deleteLater();
    if (callback) {
        callback(decision, key, value);
    }
}

QString DecisionDialog::dismiss_text(const Decision& decision) {
    // A default key that matches no option is shown as the key itself.
    std::string label = decision.default_key;
    for (const auto& [key, option_label] : decision.options) {
        if (key == decision.default_key) {
            label = option_label;
            break;
        }
    }
    return QString::fromStdString("No choice was made.\n\nApply the default (\"" + label + "\")?");
}

void DecisionDialog::dismiss() {
    if (answered_ || asking_dismiss_) {
        return;
    }
    // Set while the yes/no question is open, so another Escape or close does not stack a second
    // one, and withdraw knows that this call is still on the stack.
    asking_dismiss_ = true;
    const bool yes =
        ask_yes_no_(this, QString::fromStdString(decision_->title), dismiss_text(*decision_));
    asking_dismiss_ = false;
    if (withdrawn_) {
        // Withdrawn while the question was open: the dialog goes now, from the loop that called
        // dismiss, which is not running inside this dialog.
        hide();
        deleteLater();
        return;
    }
    if (yes) {
        choose(decision_->default_key);
    }
    // No: the dialog stays open, so the question still ends in an answer or its time-out.
}

void DecisionDialog::withdraw() {
    if (withdrawn_ || answered_) {
        return;
    }
    withdrawn_ = true;
    // Counting as answered makes a later choose do nothing, so no result is reported after a
    // withdrawal.
    answered_ = true;
    if (asking_dismiss_) {
        // Deleting the dialog now would delete the open message box under its own event loop.
        for (QDialog* box : findChildren<QDialog*>()) {
            // Ending the box lets ask_yes_no_ return in dismiss, which then finds withdrawn_ set,
            // whatever the answer was.
            if (box->isVisible()) {
                box->done(QDialog::Rejected);
            }
        }
        return;
    }
    hide();
    deleteLater();
}

// QDialog calls this for Escape; its own version would hide the dialog with the question still
// unanswered.
void DecisionDialog::reject() {
    dismiss();
}

void DecisionDialog::closeEvent(QCloseEvent* event) {
    if (answered_) {
        event->accept();
        return;
    }
    // Refused before asking, so a No leaves the dialog open; a Yes hides and deletes it through
    // choose, not through this event.
    event->ignore();
    dismiss();
}

} // namespace tolvane::ui
