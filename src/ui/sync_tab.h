#pragma once
// The Sync tab: one row per crate of the latest plan, first as a preview of what a sync would do
// and then, while a sync runs, each crate's outcome with the progress. It shows the preview and
// changes banners, filters by a search text, sorts by the clicked heading, and finishes the
// window's Sync now once its preview arrives.
#include "app/controller.h"
#include "app/events.h"
#include "ui/crate_table_model.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QVBoxLayout;

namespace tolvane::ui {

// What the tab needs of the window around it.
struct SyncTabHooks {
    std::function<void()> sync_now;          // the window's Sync now command
    std::function<bool()> take_pending_sync; // true once after Sync now asked for a preview
    std::function<void()> sort_changed;      // a heading was clicked: keep the preferences
    std::function<bool(const QString& title, const QString& text)> ask_yes_no;
};

class SyncTab : public QWidget {
    Q_OBJECT
public:
    SyncTab(Controller& controller, SyncTabHooks hooks, QWidget* parent = nullptr);

    // The dispatcher's entry points.
    void populate(const PlanReady& plan);
    void set_progress(int value, int total);
    void on_crate_status(const CrateStatus& status);
    void show_changes_banner();

    // A click on a sortable heading: the same column turns the direction round.
    void sort(Column column);
    // The saved sort, taken at start without writing the preferences.
    void set_sort(const std::optional<std::string>& column, bool ascending);
    const std::optional<std::string>& sort_column() const { return sort_column_; }
    bool sort_ascending() const { return sort_ascending_; }

    // The buttons.
    void apply_now();
    void discard();
    void clear_search();

    // What tests and screenshots look at.
    QTableView* table() const { return table_; }
    const CrateTableModel& model() const { return model_; }
    QLineEdit* search() const { return search_; }
    QPushButton* clear_button() const { return clear_button_; }
    QFrame* preview_banner() const { return preview_banner_; }
    QFrame* changes_banner() const { return changes_banner_; }
    QPushButton* apply_button() const { return apply_button_; }
    QPushButton* discard_button() const { return discard_button_; }
    QPushButton* changes_sync_button() const { return changes_sync_button_; }
    QLabel* caption() const { return caption_; }
    // The bar moves to the latest progress once the events at hand are handled.
    QProgressBar* progress() const { return progress_; }
    QLabel* empty_line() const { return empty_line_; }

private:
    void apply_filter();
    void apply_sort();
    void clear_table();
    void refresh_empty();
    void confirm_sync_with_deletes(const PlanReport& report);
    void show_banner(QFrame* banner);
    void show_sort_indicator();
    void show_progress();
    QFrame* make_banner(const QString& text);

    Controller& controller_;
    SyncTabHooks hooks_;
    CrateTableModel model_;
    std::optional<std::string> sort_column_;
    bool sort_ascending_ = true;

    QVBoxLayout* layout_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QFrame* preview_banner_ = nullptr;
    QFrame* changes_banner_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QPushButton* discard_button_ = nullptr;
    QPushButton* changes_sync_button_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* caption_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* empty_line_ = nullptr;
    int bar_value_ = 0;
    int bar_total_ = 0; // none yet: the bar keeps its range
    // Crate file -> its removed-tracks note in the last plan.
    std::unordered_map<std::string, std::string> removed_notes_;
    QTimer bar_timer_;
};

} // namespace tolvane::ui
