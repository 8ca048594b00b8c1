/*
 * Shows the snapshots, lets the user pick one and reports the answer through a callback at most
 * once. Row i of the list always stands for entries_[i], which is how a selection or a late count
 * finds its entry. Restore, a double click, Cancel and Escape all end in finish(), while the close
 * button ends the dialog without a report. Missing counts are worked out on a second thread that
 * only fills counted_; a timer on the UI thread collects them and rewrites the lines.
 */
#include "ui/restore_dialog.h"

#include "ui/dialog_placement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace tolvane::ui {

// Uses the counts of the choice, not those inside its entry. Label "E", build 7 and counts {1, 12}
// give "Drive E: build 0007  <stamp>   1 crate, 12 tracks"; without counts the line ends at the
// stamp.
QString restore_line(const RestoreChoice& choice) {
    std::string line = choice.drive_label.empty() ? "" : "Drive " + choice.drive_label + ": ";
    line += "build " + build_label(choice.entry.build) + "  " + choice.entry.stamp;
    if (choice.counts) {
        const auto [crates, tracks] = *choice.counts;
        line += "   " + std::to_string(crates) + (crates == 1 ? " crate" : " crates") + ", " +
                std::to_string(tracks) + (tracks == 1 ? " track" : " tracks");
    }
    return QString::fromStdString(line);
}

RestoreDialog::RestoreDialog(QWidget* parent, std::vector<RestoreChoice> entries,
                             PickCallback on_pick)
    : QDialog(parent), entries_(std::move(entries)), on_pick_(std::move(on_pick)) {
    // The dialog deletes itself, here and through deleteLater(), so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Restore previous version");
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);

    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel("Choose a snapshot to restore:"));
    list_ = new QListWidget;
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const QFontMetrics metrics = list_->fontMetrics();
    list_->setMinimumWidth(metrics.averageCharWidth() * 72);
    list_->setMinimumHeight(metrics.lineSpacing() * 12 + 2 * list_->frameWidth());
    for (const auto& e : entries_) {
        list_->addItem(restore_line(e));
    }
    if (!entries_.empty()) {
        list_->setCurrentRow(0);
    }
    column->addWidget(list_, 1);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { restore_selected(); });

    auto* row = new QHBoxLayout;
    auto* restore = new QPushButton("Restore");
    auto* cancel_button = new QPushButton("Cancel");
    restore->setDefault(true);
    row->addWidget(restore);
    row->addWidget(cancel_button);
    row->addStretch(1);
    column->addLayout(row);
    connect(restore, &QPushButton::clicked, this, [this] { restore_selected(); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel(); });

    centre_over(this, parent);
    show();
    raise();
    activateWindow();
}

RestoreDialog::~RestoreDialog() {
    // Set before the join, so the thread stops after the snapshot it is on and the wait lasts no
    // longer than that one. Destroying a thread that is still joinable would end the program.
    gone_ = true;
    if (counter_.joinable()) {
        counter_.join();
    }
}

void RestoreDialog::count_missing_in_background() {
    if (counter_.joinable()) {
        return; // counting already
    }
    std::vector<std::pair<std::size_t, std::string>> missing;
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        // An entry with counts of its own is passed over even if the choice has none: it was
        // counted already and came to 0 and 0.
        if (!entries_[row].counts && !entries_[row].entry.counts) {
            missing.emplace_back(row, entries_[row].entry.path);
        }
    }
    if (missing.empty()) {
        return;
    }
    // The thread works on its own copy of rows and paths, because the UI thread writes to entries_
    // meanwhile. Counting happens outside the lock, so the timer never waits for a whole snapshot
    // to be read.
    counter_ = std::thread([this, missing = std::move(missing)] {
        for (const auto& item : missing) {
            if (gone_) {
                return;
            }
            const auto counts = snapshot_counts(item.second);
            std::lock_guard lock(counted_mutex_);
            counted_.emplace_back(item.first, counts);
        }
        std::lock_guard lock(counted_mutex_);
        counting_done_ = true;
    });
    count_poll_ = new QTimer(this);
    count_poll_->setInterval(std::chrono::milliseconds(50));
    connect(count_poll_, &QTimer::timeout, this, [this] { take_counts(); });
    count_poll_->start();
}

void RestoreDialog::take_counts() {
    std::vector<std::pair<std::size_t, std::pair<int, int>>> counted;
    bool done = false;
    {
        // The counts and the done flag are taken under one lock. The flag is set after the last
        // count was added, so once it is seen no count can be left behind when the timer stops.
        std::lock_guard lock(counted_mutex_);
        counted.swap(counted_);
        done = counting_done_;
    }
    for (const auto& [row, counts] : counted) {
        show_counts(row, counts);
    }
    if (done) {
        count_poll_->stop();
    }
}

void RestoreDialog::show_counts(std::size_t row, std::pair<int, int> counts) {
    if (row >= entries_.size() || (counts.first == 0 && counts.second == 0)) {
        return; // an archive that cannot be read shows no counts
    }
    entries_[row].counts = counts;
    if (auto* item = list_->item(static_cast<int>(row))) {
        item->setText(restore_line(entries_[row]));
    }
}

void RestoreDialog::restore_selected() {
    const auto selected = list_->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    const int row = list_->row(selected.front());
    if (row < 0 || row >= static_cast<int>(entries_.size())) {
        return;
    }
    finish(entries_[static_cast<std::size_t>(row)], true);
}

void RestoreDialog::cancel() {
    finish(std::nullopt, true);
}

void RestoreDialog::reject() {
    cancel();
}

void RestoreDialog::closeEvent(QCloseEvent* event) {
    // The base class would call reject() here, which would report a cancel. Setting finished_ also
    // keeps a later finish() from reporting.
    if (!finished_) {
        finished_ = true;
        deleteLater();
    }
    event->accept();
}

void RestoreDialog::finish(const std::optional<RestoreChoice>& picked, bool report) {
    if (finished_) {
        return;
    }
    // Set before hiding and calling back, so a second click or an Escape during either finds the
    // dialog finished.
    finished_ = true;
    const auto callback = on_pick_;
    hide();
    deleteLater();
    if (report && callback) {
        callback(picked);
    }
}

} // namespace tolvane::ui
