#pragma once
// The Log tab: the program's log lines as they happen, coloured by severity, newest at the
// bottom, the latest 500 kept however long the program runs.
#include <array>
#include <string_view>

#include <QWidget>

#include "app/events.h"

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

    void _append_log(const LogLine& line);
    void _clear_log();

    QPlainTextEdit* view() const { return view_; }
    QLabel* hint() const { return hint_; }
    QPushButton* clear_button() const { return clear_; }

private:
    QPlainTextEdit* view_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* clear_ = nullptr;
};

} // namespace tolvane::ui
