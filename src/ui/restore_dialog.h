#pragma once
// The list of saved snapshots, newest first, from which the user picks one to restore.
#include "engine/snapshots.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QListWidget;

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

    std::vector<RestoreChoice> entries_;
    PickCallback on_pick_;
    QListWidget* list_ = nullptr;
    bool finished_ = false;
    // Tells the counting thread that nobody waits for its counts any more.
    std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace tolvane::ui
