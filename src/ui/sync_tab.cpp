/*
 * Builds the sync table's widgets and turns plans, crate statuses and clicks into rows, an order,
 * a caption and a bar. A plan replaces the rows, each later status updates its crate's row, and
 * controls reach the controller or the window through its hooks, which may be empty. Changes to
 * the rows or the search end in refresh_empty, and the order and its heading arrow both follow
 * sort_column_ and sort_ascending_. Progress is stored first and drawn later by a zero-delay
 * timer, so the bar lags the caption slightly.
 */
#include "ui/sync_tab.h"

#include "base/text.h"
#include "ui/char_width.h"
#include "ui/qt_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane::ui {

namespace {

// Pixels, in the order of Column. The last one is only a starting width, because the note column
// stretches to fill the table.
constexpr int COLUMN_WIDTHS[COLUMN_COUNT] = {320, 80, 140, 240};
const char* const BANNER_COLOUR = "#1a5276";

} // namespace

// The handlers use table_, caption_ and empty_line_, which are created further down; that works
// because they run on later signals, not while the widgets are being built. The closing
// refresh_empty needs both search_ and empty_line_ to exist.
SyncTab::SyncTab(Controller& controller, SyncTabHooks hooks, QWidget* parent)
    : QWidget(parent), controller_(controller), hooks_(std::move(hooks)) {
    setObjectName("sync_tab");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(6, 6, 6, 6);
    layout_->setSpacing(6);

    auto* search_row = new QHBoxLayout;
    search_row->setSpacing(4);
    auto* search_label = new QLabel("Search:");
    search_ = new QLineEdit;
    search_->setFixedWidth(chars_wide(search_, 36));
    search_label->setBuddy(search_);
    clear_button_ = new QPushButton("Clear");
    clear_button_->setAutoDefault(false);
    search_row->addWidget(search_label);
    search_row->addWidget(search_);
    search_row->addWidget(clear_button_);
    search_row->addStretch(1);
    layout_->addLayout(search_row);
    connect(search_, &QLineEdit::textChanged, this, [this] { apply_filter(); });
    connect(clear_button_, &QPushButton::clicked, this, [this] { clear_search(); });

    preview_banner_ = make_banner("Preview - nothing has been written yet.");
    apply_button_ = new QPushButton("Apply now");
    discard_button_ = new QPushButton("Discard");
    // layout() returns the base type; the cast holds because make_banner installs a QHBoxLayout.
    // Its spacing is 0, so each gap is added by hand.
    auto* preview_row = static_cast<QHBoxLayout*>(preview_banner_->layout());
    preview_row->addSpacing(8);
    preview_row->addWidget(apply_button_);
    preview_row->addSpacing(4);
    preview_row->addWidget(discard_button_);
    preview_row->addStretch(1);
    connect(apply_button_, &QPushButton::clicked, this, [this] { apply_now(); });
    connect(discard_button_, &QPushButton::clicked, this, [this] { discard(); });

    changes_banner_ = make_banner("Changes detected - Sync now?");
    changes_sync_button_ = new QPushButton("Sync now");
    auto* changes_row = static_cast<QHBoxLayout*>(changes_banner_->layout());
    changes_row->addSpacing(8);
    changes_row->addWidget(changes_sync_button_);
    changes_row->addStretch(1);
    // The banner stays up after the click; populate hides it when the next plan arrives. Calling
    // an empty std::function would throw, hence the test.
    connect(changes_sync_button_, &QPushButton::clicked, this, [this] {
        if (hooks_.sync_now) {
            hooks_.sync_now();
        }
    });

    table_ = new QTableView;
    table_->setObjectName("crate_table");
    table_->setModel(&model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setSortingEnabled(false); // the tab orders the rows itself
    table_->verticalHeader()->hide();
    // Rows of one height, so 20,000 of them lay out without measuring each.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
    QHeaderView* header = table_->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setStretchLastSection(true);
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        // The header has sections only once the table has its model, so setModel must come before
        // this loop; resizing a section that does not exist does nothing.
        header->resizeSection(c, COLUMN_WIDTHS[c]);
    }
    connect(header, &QHeaderView::sectionClicked, this, [this](int section) {
        if (static_cast<Column>(section) != Column::note) {
            sort(static_cast<Column>(section));
        }
        // The heading moves its own arrow on a click; it shows the table's order instead.
        show_sort_indicator();
    });
    layout_->addWidget(table_, 1);

    caption_ = new QLabel;
    layout_->addWidget(caption_);
    progress_ = new QProgressBar;
    // A placeholder range, kept until set_progress first gets a total above 0.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    layout_->addWidget(progress_);
    empty_line_ = new QLabel;
    empty_line_->setStyleSheet("color: #666666;");
    layout_->addWidget(empty_line_);
    bar_timer_.setSingleShot(true);
    connect(&bar_timer_, &QTimer::timeout, this, [this] { show_progress(); });
    refresh_empty();
}

// Returns a hidden banner that is not yet in the tab's layout; show_banner places it. The row
// layout belongs to the banner, so widgets added to it, here or by the caller, become the banner's
// children and are deleted with it.
QFrame* SyncTab::make_banner(const QString& text) {
    auto* banner = new QFrame(this); // owned by the tab also while it is not laid out
    banner->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(0);
    auto* label = new QLabel(text);
    label->setStyleSheet(QString("color: %1;").arg(BANNER_COLOUR));
    row->addWidget(label);
    banner->hide();
    return banner;
}

void SyncTab::show_banner(QFrame* banner) {
    // Directly above the table, so the banner shown last sits next to it.
    layout_->removeWidget(banner);
    // The table's index is looked up after the removal, because taking out a banner above the
    // table shifts it. With the search row at 0, this banner at 1 and the table at 2, the removal
    // moves the table to 1 and the banner goes back in at 1; the old index 2 would put it below
    // the table.
    layout_->insertWidget(layout_->indexOf(table_), banner);
    banner->show();
}

void SyncTab::show_changes_banner() {
    show_banner(changes_banner_);
}

// ---- the plan and the running sync ----

void SyncTab::populate(const PlanReady& plan) {
    clear_table();
    changes_banner_->hide();
    // A named empty list lets the conditional below yield a reference to either list, without
    // copying the warnings.
    static const std::vector<std::string> no_warnings;
    const auto notes = plan_notes(plan.warnings ? *plan.warnings : no_warnings,
                                  plan.report ? plan.report->removed_left_out
                                              : std::vector<std::pair<std::string, int>>());
    // What the DJ removed stays out through the sync: its note outlasts the crate's status.
    removed_notes_.clear();
    if (plan.report) {
        for (const auto& [fname, count] : plan.report->removed_left_out) {
            removed_notes_[fname] = removed_tracks_note(count);
        }
    }
    auto note_of = [&](const std::string& fname) {
        const auto it = notes.find(fname);
        return it == notes.end() ? std::string() : it->second;
    };
    std::vector<CrateRow> rows;
    if (plan.report) {
        const PlanReport& report = *plan.report;
        rows.reserve(report.create.size() + report.update.size() + report.skip.size() +
                     report.delete_.size() + report.kept.size());
        // Pointers, so the lists are not copied. These three share the (file, track count) shape;
        // deleted and kept crates carry no count and get 0 below.
        const std::pair<const std::vector<std::pair<std::string, int>>*, const char*> groups[] = {
            {&report.create, "pending"},
            {&report.update, "pending_update"},
            {&report.skip, "pending_skip"}};
        for (const auto& [list, status] : groups) {
            for (const auto& [fname, tracks] : *list) {
                rows.push_back(CrateRow{fname, tracks, status, note_of(fname)});
            }
        }
        for (const auto& fname : report.delete_) {
            rows.push_back(CrateRow{fname, 0, "pending_delete", note_of(fname)});
        }
        // The note here is the report's own reason; note_of is not asked, so a warning that names
        // a kept crate does not show in this row.
        for (const auto& [fname, why] : report.kept) {
            rows.push_back(CrateRow{fname, 0, "kept", why});
        }
    }
    model_.append(std::move(rows));
    bool confirm = false;
    if (plan.source == "preview") {
        show_banner(preview_banner_);
        set_progress(0, 0);
        // Asking uses up the pending request, so it is done once and only for a preview; a plan
        // from another source leaves the request waiting.
        confirm = hooks_.take_pending_sync && hooks_.take_pending_sync();
    } else {
        preview_banner_->hide();
        set_progress(0, plan.plan ? static_cast<int>(plan.plan->size()) : 0);
    }
    apply_sort();
    refresh_empty();
    // Asked last, so the table behind the question already shows the plan as it will stay.
    if (confirm) {
        confirm_sync_with_deletes(plan.report ? *plan.report : PlanReport{});
    }
}

void SyncTab::confirm_sync_with_deletes(const PlanReport& report) {
    if (!report.delete_.empty()) {
        // A sorted copy, as the report is const. Deletes of b.crate and a.crate are listed as
        // a.crate, then b.crate, one per line. With nothing to delete the sync starts without a
        // question.
        std::vector<std::string> names = report.delete_;
        std::sort(names.begin(), names.end());
        std::string listed;
        for (const auto& name : names) {
            if (!listed.empty()) {
                listed += '\n';
            }
            listed += name;
        }
        const std::string text = "This sync deletes " + std::to_string(names.size()) +
                                 " crate(s) no longer in your music folders:\n\n" + listed +
                                 "\n\nRun the sync now?";
        // Without a hook to ask, the answer counts as no. A no hides the banner but leaves the
        // plan's rows in the table.
        if (!hooks_.ask_yes_no || !hooks_.ask_yes_no("Confirm sync", q(text))) {
            preview_banner_->hide();
            return;
        }
    }
    controller_.apply_preview();
}

void SyncTab::set_progress(int value, int total) {
    if (total != 0) {
        // The total is raised to at least 0 first, since std::clamp needs its lower bound not
        // above its upper one. A value of 15 with a total of 12 fills the bar at 12, while the
        // caption still reads "15 / 12 crates".
        bar_total_ = std::max(total, 0);
        bar_value_ = std::clamp(value, 0, bar_total_);
        caption_->setText(QString("%1 / %2 crates").arg(value).arg(total));
    } else {
        // A total of 0 means no progress to show. bar_total_ is kept, so after 3 of 12 the bar
        // returns to 0 on a range that still ends at 12.
        bar_value_ = 0;
        caption_->clear();
    }
    // A step of the bar costs more than a crate's row; a burst of statuses moves it once, when
    // the burst has been handled.
    if (!bar_timer_.isActive()) {
        bar_timer_.start(0);
    }
}

void SyncTab::show_progress() {
    // The range goes first, because QProgressBar ignores a value outside its range. A total of 0
    // is skipped: a range of 0 to 0 would turn the bar into a busy indicator.
    if (bar_total_ > 0) {
        progress_->setRange(0, bar_total_);
    }
    progress_->setValue(bar_value_);
}

void SyncTab::on_crate_status(const CrateStatus& status) {
    // The status's own message wins; the removed-tracks note only fills in for an empty one. Notes
    // that came from plan warnings are not kept for this step.
    std::string note = status.message;
    if (const auto removed = removed_notes_.find(status.fname);
        note.empty() && removed != removed_notes_.end()) {
        note = removed->second;
    }
    model_.update(CrateRow{status.fname, status.tracks, status.action, std::move(note)});
    // An index or total of 0 carries no progress, so the caption and bar stay as they are.
    if (status.index != 0 && status.total != 0) {
        set_progress(status.index, status.total);
    }
    refresh_empty();
}

// ---- the buttons ----

void SyncTab::apply_now() {
    preview_banner_->hide();
    controller_.apply_preview();
}

void SyncTab::discard() {
    // Only the tab is reset; the controller is not told. The search text and the sort stay.
    preview_banner_->hide();
    clear_table();
    set_progress(0, 0);
}

void SyncTab::clear_search() {
    // Clearing an empty field still shows every row in file-name order.
    if (search_->text().isEmpty()) {
        apply_filter();
    } else {
        // The field's change signal runs apply_filter, so it is not called here as well. An
        // already empty field sends no signal, which is why that case calls it directly.
        search_->clear();
    }
}

// ---- search and order ----

void SyncTab::clear_table() {
    model_.clear();
    refresh_empty();
}

void SyncTab::apply_filter() {
    model_.filter(search_query(search_->text().toStdString()));
    apply_sort();
    refresh_empty();
}

void SyncTab::sort(Column column) {
    const std::string name = COLUMN_NAMES[static_cast<int>(column)];
    // An empty sort_column_ equals no name, so a first click sorts ascending. Clicking name, name,
    // tracks gives name ascending, name descending, tracks ascending.
    if (sort_column_ == name) {
        sort_ascending_ = !sort_ascending_;
    } else {
        sort_column_ = name;
        sort_ascending_ = true;
    }
    apply_sort();
    if (hooks_.sort_changed) {
        hooks_.sort_changed();
    }
}

void SyncTab::set_sort(const std::optional<std::string>& column, bool ascending) {
    // An unknown saved name becomes no sort, ascending. This keeps sort_column_ either empty or a
    // name column_index finds, which the casts in apply_sort and show_sort_indicator rely on.
    // Unlike sort, this does not call sort_changed.
    sort_column_ = column && column_index(*column) >= 0 ? column : std::nullopt;
    sort_ascending_ = sort_column_ ? ascending : true;
    apply_sort();
}

void SyncTab::apply_sort() {
    // Without a sort column the rows are left in the order they have; only the arrow is refreshed.
    if (sort_column_) {
        model_.sort_view(static_cast<Column>(column_index(*sort_column_)), sort_ascending_);
    }
    show_sort_indicator();
}

void SyncTab::show_sort_indicator() {
    QHeaderView* header = table_->horizontalHeader();
    if (sort_column_) {
        header->setSortIndicator(column_index(*sort_column_),
                                 sort_ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    } else {
        header->setSortIndicator(-1, Qt::AscendingOrder);
    }
}

void SyncTab::refresh_empty() {
    if (model_.shown() > 0) {
        empty_line_->hide();
        return;
    }
    // Trimmed as the query is, so a search of blanks alone counts as none. With a real search text
    // the second message shows even when no plan has been loaded.
    empty_line_->setText(text::trim(search_->text().toStdString()).empty()
                             ? "No plan yet. Press Test or Sync now."
                             : "No crates match your search.");
    empty_line_->show();
}

} // namespace tolvane::ui
