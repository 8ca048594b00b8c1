#pragma once
// The Log tab: the program's log lines as they happen, coloured by severity, newest at the
// bottom, the latest 500 kept however long the program runs.
#include "app/events.h"

#include <QTimer>
#include <QWidget>

#include <array>
#include <deque>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tolvane::ui {

struct LogTag {
    std::string_view level;
    std::string_view tag;
    std::string_view colour;
    bool bold;
};
inline constexpr std::array<LogTag, 3> LOG_TAG{{
    {"WARNING", "warning", "#b8860b", false},
    {"ERROR", "error", "#b22222", false},
    {"CRITICAL", "critical", "#8b0000", true},
}};
// The tag of a level name; nothing for the uncoloured levels (INFO).
const LogTag* log_tag(std::string_view level);

inline constexpr int LOG_CAP = 500;

// "[14:02:07] INFO settings saved."
QString log_line_text(const LogLine& line);

class LogTab : public QWidget {
    Q_OBJECT
public:
    explicit LogTab(QWidget* parent = nullptr);

    // The line shows at the end of the pump's tick (flush), or on the next turn of the event
    // loop when it came some other way.
    void append_log(const LogLine& line);
    void clear_log();
    // Writes the lines that arrived since the last flush in one edit. The window calls it once
    // its drain of the bus is handled.
    void flush();

    QPlainTextEdit* view() const { return view_; }
    QLabel* hint() const { return hint_; }
    QPushButton* clear_button() const { return clear_; }

private:
    QPlainTextEdit* view_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* clear_ = nullptr;
    // Of a burst only the latest 500 can stay, so no more than that wait and are laid out.
    std::deque<LogLine> pending_;
    QTimer flush_later_;
};

} // namespace tolvane::ui
