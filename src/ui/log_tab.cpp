#include "ui/log_tab.h"

#include "ui/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

namespace tolvane::ui {

namespace {

constexpr const char* NO_ENTRIES = "No log entries yet.";

} // namespace

const LogTag* log_tag(std::string_view level) {
    for (const auto& tag : LOG_TAG) {
        if (tag.level == level) {
            return &tag;
        }
    }
    return nullptr;
}

QString log_line_text(const LogLine& line) {
    return "[" + q(line.timestamp) + "] " + q(line.level) + " " + q(line.message);
}

LogTab::LogTab(QWidget* parent) : QWidget(parent) {
    setObjectName("log_tab");
    auto* column = new QVBoxLayout(this);

    auto* header = new QHBoxLayout;
    hint_ = new QLabel(NO_ENTRIES);
    hint_->setStyleSheet("color: #666666;");
    clear_ = new QPushButton("Clear log");
    header->addWidget(hint_, 1);
    header->addWidget(clear_);
    column->addLayout(header);

    view_ = new QPlainTextEdit;
    view_->setReadOnly(true);
    view_->setUndoRedoEnabled(false);
    view_->setWordWrapMode(QTextOption::WordWrap);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The document drops its oldest lines itself once the cap is passed, so the view never
    // holds more than the latest 500.
    view_->setMaximumBlockCount(LOG_CAP);
    column->addWidget(view_, 1);

    connect(clear_, &QPushButton::clicked, this, [this] { clear_log(); });
    flush_later_.setSingleShot(true);
    flush_later_.setInterval(0);
    connect(&flush_later_, &QTimer::timeout, this, [this] { flush(); });
}

void LogTab::append_log(const LogLine& line) {
    pending_.push_back(line);
    if (pending_.size() > static_cast<std::size_t>(LOG_CAP)) {
        pending_.pop_front();
    }
    hint_->clear();
    if (!flush_later_.isActive()) {
        flush_later_.start();
    }
}

void LogTab::flush() {
    flush_later_.stop();
    if (pending_.empty()) {
        return;
    }
    QTextDocument* doc = view_->document();
    // The new lines alone fill the view: everything in it now would be dropped anyway.
    if (pending_.size() >= static_cast<std::size_t>(LOG_CAP)) {
        view_->clear();
    }
    // A cursor of its own, so a selection the user made stays as it is.
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (const LogLine& line : pending_) {
        QTextCharFormat format;
        if (const LogTag* tag = log_tag(line.level)) {
            format.setForeground(QColor(q(tag->colour)));
            if (tag->bold) {
                format.setFontWeight(QFont::Bold);
            }
        }
        if (!doc->isEmpty()) {
            cursor.insertBlock(QTextBlockFormat(), format);
        }
        cursor.insertText(log_line_text(line), format);
    }
    // The document drops its oldest lines here, once the edit is complete.
    cursor.endEditBlock();
    pending_.clear();
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogTab::clear_log() {
    pending_.clear();
    flush_later_.stop();
    view_->clear();
    hint_->setText(NO_ENTRIES);
}

} // namespace tolvane::ui
