#pragma once
// The list of saved snapshots, newest first, from which the user picks one to restore.
#include "engine/snapshots.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QListWidget;
class QTimer;

namespace tolvane::ui {

struct RestoreChoice {
    SnapshotEntry entry;
    std::optional<std::pair<int, int>> counts; // crates, tracks; absent when both were 0
    // A build of a mirrored drive: its key, and what the line calls it; "" for the library's.
    std::string drive_key;
    std::string drive_label;
};

// "build 0007  <stamp>   1 crate, 1 track": one line of the list; a drive's build begins
// "Drive <label>: ".
QString restore_line(const RestoreChoice& choice);

class RestoreDialog : public QDialog {
    Q_OBJECT
public:
    using PickCallback = std::function<void(const std::optional<RestoreChoice>&)>;

    // Builds and shows the dialog, modal for the application, the first line selected.
    RestoreDialog(QWidget* parent, std::vector<RestoreChoice> entries, PickCallback on_pick);

    ~RestoreDialog() override;

    QListWidget* list() const { return list_; }
    // Counts the entries listed without counts (snapshots an older version took) on a thread
    // of their own, so the dialog is usable at once; each line gains its counts as they come.
    void count_missing_in_background();
    void show_counts(std::size_t row, std::pair<int, int> counts);
    // Restore: the selected entry (nothing happens without one); Cancel: absent.
    void restore_selected();
    void cancel();

protected:
    void reject() override;                       // Escape
    void closeEvent(QCloseEvent* event) override; // the close button: no answer at all

private:
    void finish(const std::optional<RestoreChoice>& picked, bool report);
    // Shows the counts the counting thread has found since the last look; on the UI thread.
    void take_counts();

    std::vector<RestoreChoice> entries_;
    PickCallback on_pick_;
    QListWidget* list_ = nullptr;
    bool finished_ = false;
    // The counting thread hands its counts over through the lock; the UI thread looks for them
    // on a timer, so no call crosses from that thread into Qt.
    std::mutex counted_mutex_;
    std::vector<std::pair<std::size_t, std::pair<int, int>>> counted_; // guarded by counted_mutex_
    bool counting_done_ = false;                                       // guarded by counted_mutex_
    QTimer* count_poll_ = nullptr;
    std::atomic<bool> gone_{
        false};           // the dialog closes: the counting thread stops at its next entry
    std::thread counter_; // joined when the dialog goes
};

} // namespace tolvane::ui
