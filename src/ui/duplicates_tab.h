#pragma once
// The Duplicates tab: scans the crates for tracks that several crates reference, shows the
// groups with the one reference to keep in each, and asks the controller to drop the others from
// their crates. Music files are never touched; only crate files are rewritten. The tracks removed
// from the program's crates stay out of them at every sync; the tab lists them and restores them.
#include "app/controller.h"
#include "app/events.h"
#include "engine/duplicates.h"

#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;
class QTreeView;
class QTreeWidget;

namespace tolvane::ui {

// (crate, path) of a track reference.
using KeepPair = std::pair<std::string, std::string>;
// A group's one reference to keep, every other marked for removal; nothing: none is marked.
using KeepChoice = std::optional<KeepPair>;

// The default track to keep: the greatest size, tracks without one below every track with one,
// the first in the group's order on a tie. Nothing for a group without tracks.
std::optional<std::size_t> largest_track(const DuplicateGroup& group);
// Only a group that the same name and size, or the same content, links is marked by default (its
// largest track kept); one that only a name links, however alike, may hold different songs
// ("Track 01.mp3" of every album), so nothing of it is marked until the DJ picks a track.
KeepChoice default_keep(const DuplicateGroup& group);

// "3 tracks - a.mp3  [filename, normalized]".
std::string duplicate_group_text(const DuplicateGroup& group);

// Every track that is not its group's kept one, listed under its crate; crates in the order in
// which they are first met. A group without a kept track loses none.
Removals duplicate_removals(const std::vector<DuplicateGroup>& groups,
                            const std::vector<KeepChoice>& keep);

// "dup-g3" and "dup-g3-t1", and back: (group, track), the track absent for a group's id.
std::string duplicate_item_id(std::size_t group, std::optional<std::size_t> track = {});
std::optional<std::pair<std::size_t, std::optional<std::size_t>>>
parse_duplicate_item_id(const std::string& id);

// The message boxes, answered by the window (which tests answer in its place).
struct TabPrompts {
    std::function<void(const QString& title, const QString& text)> inform;
    std::function<bool(const QString& title, const QString& text)> ask_yes_no;
};

class DuplicatesModel;

class DuplicatesTab : public QWidget {
    Q_OBJECT
public:
    // The role under which every item of the view carries its identifier.
    static constexpr int ID_ROLE = Qt::UserRole + 1;

    DuplicatesTab(Controller& controller, TabPrompts prompts, QWidget* parent = nullptr);

    void on_duplicates_scanned(const DuplicatesScanned& event);
    void on_scan_duplicates();
    void on_toggle_duplicate();
    void on_remove_duplicates();
    void render_duplicates();
    // The removed tracks: shown with "Show removed tracks", refreshed from the controller or by
    // the event; after a removal the crates are scanned again.
    void on_removed_tracks_changed(const RemovedTracksChanged& event);
    void refresh_removed_tracks();
    void on_restore_removed();

    const std::vector<DuplicateGroup>& groups() const;
    const std::vector<KeepChoice>& keep() const { return keep_; }
    QTreeView* view() const { return view_; }
    QLabel* hint() const { return hint_; }
    QLabel* note() const { return note_; }
    QPushButton* scan_button() const { return scan_; }
    QCheckBox* deep_check() const { return deep_; }
    QPushButton* toggle_button() const { return toggle_; }
    QPushButton* remove_button() const { return remove_; }
    QPushButton* show_removed_button() const { return show_removed_; }
    QFrame* removed_panel() const { return removed_panel_; }
    QTreeWidget* removed_list() const { return removed_list_; }
    QLabel* removed_hint() const { return removed_hint_; }
    QPushButton* restore_removed_button() const { return restore_removed_; }

private:
    Controller& controller_;
    TabPrompts prompts_;
    std::shared_ptr<const std::vector<DuplicateGroup>> groups_; // read-only, shared with the scan
    std::vector<KeepChoice> keep_;                              // by group index
    DuplicatesModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* scan_ = nullptr;
    QCheckBox* deep_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* show_removed_ = nullptr;
    QFrame* removed_panel_ = nullptr;
    QTreeWidget* removed_list_ = nullptr;
    QLabel* removed_hint_ = nullptr;
    QPushButton* restore_removed_ = nullptr;
};

} // namespace tolvane::ui
