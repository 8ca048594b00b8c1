/*
 * Turns a scan's groups of duplicate tracks into a two-level tree where one track per group is
 * chosen to be kept, and hands the others to the controller for removal. A scan result replaces
 * groups_ and keep_, which run in parallel by group index, and render_duplicates passes both to
 * the model, which reads them in place. Toggling changes one entry of keep_ and has the model
 * repaint that group; removal is worked out from the same two lists. A second panel lists the
 * removed tracks and sends the selected ones back to the controller.
 */
#include "ui/duplicates_tab.h"

#include "base/text.h"
#include "engine/crates.h"
#include "ui/qt_text.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace tolvane::ui {

namespace {

// Stands in the hint until the first scan result arrives; from then on render_duplicates clears
// the hint or sets NO_DUPLICATES.
constexpr const char* NO_SCAN = "No scan yet. Click 'Scan for duplicates'.";
constexpr const char* NO_DUPLICATES = "No duplicates found in the current crates.";
constexpr const char* KEEP_COLOUR = "#1e7a34";
constexpr const char* REMOVE_COLOUR = "#666666";
constexpr const char* REMOVED_EXPLAINED =
    "Tracks removed from Tolvane's crates stay out of them at every sync. Restore puts the "
    "selected tracks back at the next sync.";
constexpr const char* NO_REMOVED = "No removed tracks.";

struct GroupColumn {
    const char* heading;
    int width;
};
// The order gives the column numbers in the model's data() their meaning, so moving an entry here
// means changing the cases there. GROUP_COLUMN_COUNT must equal the number of entries, since the
// table is indexed up to it.
constexpr GroupColumn GROUP_COLUMNS[] = {
    {"Group", 180}, {"Track", 340}, {"Crate", 200}, {"Status", 80}};
constexpr int GROUP_COLUMN_COUNT = 4;

// Accepts a text only when all of it is one decimal number. from_chars stops at the first
// character it cannot use, so comparing ptr with the end rejects "12x"; ec rejects a sign, a
// leading space and a number too large for size_t.
std::optional<std::size_t> read_number(std::string_view text) {
    std::size_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// The first track becomes the best even without a size, so a group with tracks always yields an
// index. A later one must be strictly greater to replace it: sizes (none, 5, 9, 9) give index 2.
std::optional<std::size_t> largest_track(const DuplicateGroup& group) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < group.tracks.size(); ++i) {
        const auto& size = group.tracks[i].size;
        if (!best) {
            best = i;
        } else if (size && (!group.tracks[*best].size || *size > *group.tracks[*best].size)) {
            best = i;
        }
    }
    return best;
}

KeepChoice default_keep(const DuplicateGroup& group) {
    const auto& m = group.matchers;
    // Either matcher is enough, whatever others the group carries: "filename" with "content" gives
    // a default, "filename" alone gives none.
    const bool same_file = std::find(m.begin(), m.end(), "filename_size") != m.end() ||
                           std::find(m.begin(), m.end(), "content") != m.end();
    const auto best = largest_track(group);
    if (!same_file || !best) {
        return std::nullopt;
    }
    // The choice is stored as crate and path, not as an index, and is compared by value later, so
    // two entries with the same crate and path both count as kept.
    const TrackRef& track = group.tracks[*best];
    return KeepPair{track.crate, track.path};
}

std::string duplicate_group_text(const DuplicateGroup& group) {
    std::string name = "?";
    if (!group.tracks.empty()) {
        const std::string& path = group.tracks.front().path;
        // Both separators count, so "C:\Music\a.mp3" and "Music/a.mp3" both give "a.mp3". A path
        // with neither is shown whole, and a group without tracks keeps the "?".
        const auto slash = path.find_last_of("/\\");
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return std::to_string(group.tracks.size()) + " tracks - " + name + "  [" +
           text::join(group.matchers, ", ") + "]";
}

Removals duplicate_removals(const std::vector<DuplicateGroup>& groups,
                            const std::vector<KeepChoice>& keep) {
    Removals removals;
    // Stops at the end of the shorter list, so a group without an entry in `keep` loses nothing.
    // With tracks (A, x), (B, x), (B, y) and (A, x) kept, B gets x and y.
    for (std::size_t g = 0; g < groups.size() && g < keep.size(); ++g) {
        if (!keep[g]) {
            continue;
        }
        for (const auto& track : groups[g].tracks) {
            if (*keep[g] == KeepPair{track.crate, track.path}) {
                continue;
            }
            removals[track.crate].push_back(track.path);
        }
    }
    return removals;
}

std::string duplicate_item_id(std::size_t group, std::optional<std::size_t> track) {
    std::string id = "dup-g" + std::to_string(group);
    if (track) {
        id += "-t" + std::to_string(*track);
    }
    return id;
}

std::optional<std::pair<std::size_t, std::optional<std::size_t>>>
parse_duplicate_item_id(const std::string& id) {
    constexpr std::string_view prefix = "dup-g";
    if (id.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    // For "dup-g3-t1" the rest is "3-t1" and dash is 1, so the group is read from "3" and the
    // track from what follows "-t". Without a dash, substr takes the whole rest as the group.
    const std::string_view rest = std::string_view(id).substr(prefix.size());
    const auto dash = rest.find("-t");
    const auto group = read_number(rest.substr(0, dash));
    if (!group) {
        return std::nullopt;
    }
    if (dash == std::string_view::npos) {
        return std::pair{*group, std::optional<std::size_t>()};
    }
    // A "-t" without a number after it makes the whole id invalid: "dup-g3-t" does not pass for
    // group 3.
    const auto track = read_number(rest.substr(dash + 2));
    if (!track) {
        return std::nullopt;
    }
    return std::pair{*group, std::optional<std::size_t>(*track)};
}

// The groups as a two-level tree: a group's rows carry internal id 0, a track's row its group's
// index plus one, so the tree is read straight from the scan's list without copying it.
class DuplicatesModel final : public QAbstractItemModel {
public:
    explicit DuplicatesModel(QObject* parent) : QAbstractItemModel(parent) {}

    // The groups are shared and stay alive through the model's own pointer, but the keep list is
    // only borrowed: it must stay at the same address while the model uses it. The tab passes its
    // member keep_ and later edits it in place. Both pointers change inside the reset, because
    // indexes the view already holds refer to rows of the previous list.
    void show(std::shared_ptr<const std::vector<DuplicateGroup>> groups,
              const std::vector<KeepChoice>* keep) {
        beginResetModel();
        groups_ = std::move(groups);
        keep_ = keep;
        endResetModel();
    }

    // The keep choice of group g changed: its tracks' status and colour follow.
    void group_changed(std::size_t g) {
        const QModelIndex parent = createIndex(static_cast<int>(g), 0, quintptr(0));
        // A group without tracks would make the last row -1, which is no range to report, so
        // nothing is emitted for it.
        const int last = rowCount(parent) - 1;
        if (last >= 0) {
            emit dataChanged(index(0, 0, parent), index(last, GROUP_COLUMN_COUNT - 1, parent));
        }
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        if (row < 0 || column < 0 || column >= GROUP_COLUMN_COUNT) {
            return {};
        }
        if (!parent.isValid()) {
            return row < group_count() ? createIndex(row, column, quintptr(0)) : QModelIndex();
        }
        // Tracks have no children, and a group has them under its column 0 only; rowCount keeps to
        // the same rule, and the two must agree.
        if (parent.internalId() != 0 || parent.column() != 0 || row >= rowCount(parent)) {
            return {};
        }
        // The tracks of group 2 carry id 3, from which parent() takes one off to find row 2.
        // Without the added one, the tracks of group 0 would look like group rows.
        return createIndex(row, column, quintptr(parent.row()) + 1);
    }

    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid() || child.internalId() == 0) {
            return {};
        }
        // Must equal the index that index() makes for the group's first column, as Qt compares
        // indexes by row, column and id.
        return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        if (!parent.isValid()) {
            return group_count();
        }
        if (parent.internalId() != 0 || parent.column() != 0) {
            return 0;
        }
        return static_cast<int>(group(parent.row()).tracks.size());
    }

    int columnCount(const QModelIndex& = {}) const override { return GROUP_COLUMN_COUNT; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) {
            return {};
        }
        // A group's text is given in column 0 only, since the view spans that cell over the row;
        // its identifier is answered in every column.
        if (index.internalId() == 0) {
            const auto g = static_cast<std::size_t>(index.row());
            if (role == Qt::DisplayRole && index.column() == 0) {
                return q(duplicate_group_text(group(index.row())));
            }
            if (role == DuplicatesTab::ID_ROLE) {
                return q(duplicate_item_id(g));
            }
            return {};
        }
        const auto g = static_cast<std::size_t>(index.internalId() - 1);
        const auto t = static_cast<std::size_t>(index.row());
        const TrackRef& track = group(static_cast<int>(g)).tracks[t];
        // Without a choice for the group every track reads "keep", in line with
        // duplicate_removals, which takes nothing from such a group. The status is worked out at
        // each call, so an edit of keep_ shows once group_changed has the view ask again.
        const bool kept = keep_ != nullptr && g < keep_->size() &&
                          (!(*keep_)[g] || *(*keep_)[g] == KeepPair{track.crate, track.path});
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            case 1:
                return q(track.path);
            case 2:
                return q(track.crate);
            case 3:
                return kept ? QString("keep") : QString("remove");
            default:
                return {};
            }
        case Qt::ForegroundRole:
            return QColor(kept ? KEEP_COLOUR : REMOVE_COLOUR);
        case DuplicatesTab::ID_ROLE:
            return q(duplicate_item_id(g, t));
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < GROUP_COLUMN_COUNT) {
            return QString(GROUP_COLUMNS[section].heading);
        }
        return {};
    }

private:
    int group_count() const { return groups_ ? static_cast<int>(groups_->size()) : 0; }
    // Does no range check: groups_ must be set and the row must come from an index into the
    // current list.
    const DuplicateGroup& group(int row) const { return (*groups_)[static_cast<std::size_t>(row)]; }

    std::shared_ptr<const std::vector<DuplicateGroup>> groups_;
    const std::vector<KeepChoice>* keep_ = nullptr;
};

// groups_ starts as an empty list, not a null pointer, so the handlers can dereference it before
// the first scan.
DuplicatesTab::DuplicatesTab(Controller& controller, TabPrompts prompts, QWidget* parent)
    : QWidget(parent), controller_(controller), prompts_(std::move(prompts)),
      groups_(std::make_shared<const std::vector<DuplicateGroup>>()) {
    setObjectName("duplicates_tab");
    auto* column = new QVBoxLayout(this);

    auto* buttons = new QHBoxLayout;
    scan_ = new QPushButton("Scan for duplicates");
    // Reading every file that shares its size with another takes far longer than names and
    // sizes, so it is the DJ's choice.
    deep_ = new QCheckBox("Compare contents");
    toggle_ = new QPushButton("Toggle keep/remove");
    remove_ = new QPushButton("Remove marked");
    show_removed_ = new QPushButton("Show removed tracks");
    show_removed_->setCheckable(true);
    note_ = new QLabel("Rewrites crates only - music files are never deleted.");
    note_->setStyleSheet("color: #666666;");
    buttons->addWidget(scan_);
    buttons->addWidget(deep_);
    buttons->addWidget(toggle_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    buttons->addWidget(note_);
    column->addLayout(buttons);

    model_ = new DuplicatesModel(this);
    view_ = new QTreeView;
    view_->setModel(model_);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Lets the view take one row's height for all of them instead of measuring each, which counts
    // on a large scan; it holds as long as every row is equally high.
    view_->setUniformRowHeights(true);
    view_->setAllColumnsShowFocus(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setTextElideMode(Qt::ElideMiddle);
    // The header gets its sections from the model, so the widths can be set only after setModel.
    for (int c = 0; c < GROUP_COLUMN_COUNT; ++c) {
        view_->header()->resizeSection(c, GROUP_COLUMNS[c].width);
    }
    column->addWidget(view_, 1);

    // The tracks removed from the program's crates, which no sync puts back until restored.
    removed_panel_ = new QFrame;
    auto* removed_column = new QVBoxLayout(removed_panel_);
    removed_column->setContentsMargins(0, 0, 0, 0);
    auto* removed_row = new QHBoxLayout;
    auto* explained = new QLabel(REMOVED_EXPLAINED);
    explained->setWordWrap(true);
    restore_removed_ = new QPushButton("Restore");
    removed_row->addWidget(explained, 1);
    removed_row->addWidget(restore_removed_);
    removed_column->addLayout(removed_row);
    removed_list_ = new QTreeWidget;
    removed_list_->setColumnCount(2);
    removed_list_->setHeaderLabels({"Crate", "Track"});
    removed_list_->setRootIsDecorated(false);
    removed_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    removed_list_->setTextElideMode(Qt::ElideMiddle);
    removed_list_->header()->resizeSection(0, GROUP_COLUMNS[2].width);
    removed_column->addWidget(removed_list_, 1);
    removed_hint_ = new QLabel(NO_REMOVED);
    removed_hint_->setStyleSheet("color: #666666;");
    removed_column->addWidget(removed_hint_);
    removed_panel_->hide();
    column->addWidget(removed_panel_, 1);

    // The hint, and at its right the way to the removed tracks.
    auto* bottom = new QHBoxLayout;
    hint_ = new QLabel(NO_SCAN);
    hint_->setStyleSheet("color: #666666;");
    bottom->addWidget(hint_, 1);
    bottom->addWidget(show_removed_);
    column->addLayout(bottom);

    connect(scan_, &QPushButton::clicked, this, [this] { on_scan_duplicates(); });
    connect(toggle_, &QPushButton::clicked, this, [this] { on_toggle_duplicate(); });
    connect(remove_, &QPushButton::clicked, this, [this] { on_remove_duplicates(); });
    // The list is fetched again each time the panel opens; hiding it leaves the rows as they are.
    connect(show_removed_, &QPushButton::toggled, this, [this](bool shown) {
        show_removed_->setText(shown ? "Hide removed tracks" : "Show removed tracks");
        removed_panel_->setVisible(shown);
        if (shown) {
            refresh_removed_tracks();
        }
    });
    connect(restore_removed_, &QPushButton::clicked, this, [this] { on_restore_removed(); });
}

const std::vector<DuplicateGroup>& DuplicatesTab::groups() const {
    return *groups_;
}

void DuplicatesTab::on_duplicates_scanned(const DuplicatesScanned& event) {
    // An event without a list counts as a scan that found nothing, which keeps groups_ from ever
    // being null.
    auto groups =
        event.groups ? event.groups : std::make_shared<const std::vector<DuplicateGroup>>();
    // Every group starts from its default again, so choices made on an earlier scan are dropped.
    std::vector<KeepChoice> keep;
    keep.reserve(groups->size());
    for (const auto& group : *groups) {
        keep.push_back(default_keep(group));
    }
    groups_ = std::move(groups);
    // Assigning to the member leaves its address as it was, so the model's pointer still holds.
    // The model has the old groups until render_duplicates hands it the new ones, so that call
    // must follow directly.
    keep_ = std::move(keep);
    render_duplicates();
}

void DuplicatesTab::render_duplicates() {
    // Comes before the test for an empty list, so that the old rows go when a scan finds nothing.
    // The reset also drops the view's expanded and spanned rows, which is why both are set again
    // below.
    model_->show(groups_, &keep_);
    if (groups_->empty()) {
        hint_->setText(NO_DUPLICATES);
        return;
    }
    hint_->clear();
    // Every group is expanded while the view's layout is still pending, so the rows are laid out
    // once (expandAll lays the whole tree out again and is several times slower on a large
    // scan). Spanning lays the view out, so it comes after.
    const int count = model_->rowCount();
    for (int g = 0; g < count; ++g) {
        view_->expand(model_->index(g, 0));
    }
    // A group's text reads across the empty cells of its row.
    for (int g = 0; g < count; ++g) {
        view_->setFirstColumnSpanned(g, QModelIndex(), true);
    }
}

void DuplicatesTab::on_scan_duplicates() {
    controller_.scan_duplicates(deep_->isChecked());
}

void DuplicatesTab::on_toggle_duplicate() {
    if (groups_->empty()) {
        return;
    }
    const QModelIndexList selected = view_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        prompts_.inform("Tolvane", "Select a duplicate track first.");
        return;
    }
    // A selected row yields one index per column, all of the same row, so the first one is enough.
    const QModelIndex item = selected.front().siblingAtColumn(0);
    if (!item.parent().isValid()) {
        return; // a group row
    }
    const auto id = parse_duplicate_item_id(item.data(ID_ROLE).toString().toStdString());
    if (!id || !id->second || id->first >= groups_->size() ||
        *id->second >= (*groups_)[id->first].tracks.size()) {
        return;
    }
    const std::size_t g = id->first;
    const TrackRef& track = (*groups_)[g].tracks[*id->second];
    const KeepPair key{track.crate, track.path};
    // Picking the track that is already kept puts the group's default back. In a group with
    // default A, picking B keeps B and marks A, and picking B again returns to A; in a group
    // linked by name only, the second pick leaves nothing marked.
    keep_[g] = keep_[g] == key ? default_keep((*groups_)[g]) : key;
    model_->group_changed(g);
    view_->clearSelection();
}

void DuplicatesTab::on_remove_duplicates() {
    if (groups_->empty()) {
        return;
    }
    const Removals removals = duplicate_removals(*groups_, keep_);
    if (removals.empty()) {
        prompts_.inform("Tolvane", "Nothing marked for removal.");
        return;
    }
    // The question counts references, not groups: one group with a track in each of crates A, B
    // and C, keeping A's, asks about 2 references from 2 crates.
    std::size_t paths = 0;
    for (const auto& [crate, tracks] : removals) {
        paths += tracks.size();
    }
    const QString question =
        QString("Remove %1 duplicate track reference(s) from %2 crate(s)?\n\nCrate files are "
                "rewritten; your music files are never touched.")
            .arg(paths)
            .arg(removals.size());
    // The rows stay as they are after a yes; they change when on_removed_tracks_changed reports
    // the removal and starts a new scan.
    if (prompts_.ask_yes_no("Remove duplicates", question)) {
        // The worker gets its own copy of the map.
        controller_.remove_duplicates(removals);
    }
}

namespace {

// Replaces the whole list, for the event and for refresh_removed_tracks alike. The items are
// gathered first and added in one call, which hands them over to the widget.
void show_removed(QTreeWidget& list, QLabel& hint, const std::vector<RemovedTrack>& removed) {
    list.clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(removed.size()));
    for (const auto& [file, track] : removed) {
        // The crate by its name, as the duplicate groups show it.
        const std::string crate = is_crate_file_name(file) ? file.substr(0, file.size() - 6) : file;
        auto* item = new QTreeWidgetItem(QStringList{q(crate), q(track)});
        // Column 0 may show a shortened name, so the full file name travels with the item;
        // on_restore_removed reads it from here.
        item->setData(0, DuplicatesTab::ID_ROLE, q(file));
        items.push_back(item);
    }
    list.addTopLevelItems(items);
    hint.setText(removed.empty() ? NO_REMOVED : "");
    hint.setVisible(removed.empty());
}

} // namespace

void DuplicatesTab::on_removed_tracks_changed(const RemovedTracksChanged& event) {
    // An event without a list leaves the rows alone. The list is filled even while the panel is
    // hidden.
    if (event.removed) {
        show_removed(*removed_list_, *removed_hint_, *event.removed);
    }
    // The groups on show still hold the references just removed. The new scan follows the "Compare
    // contents" box as it stands now.
    if (event.after_removal) {
        on_scan_duplicates();
    }
}

void DuplicatesTab::refresh_removed_tracks() {
    show_removed(*removed_list_, *removed_hint_, controller_.removed_tracks());
}

void DuplicatesTab::on_restore_removed() {
    std::vector<RemovedTrack> chosen;
    // Rebuilds each (file, track) pair from the item: the file name from its stored data, the
    // track from the text of column 1.
    for (auto* item : removed_list_->selectedItems()) {
        chosen.emplace_back(item->data(0, ID_ROLE).toString().toStdString(),
                            item->text(1).toStdString());
    }
    if (chosen.empty()) {
        prompts_.inform("Tolvane", "Select a removed track first.");
        return;
    }
    controller_.restore_removed_tracks(chosen);
}

} // namespace tolvane::ui
