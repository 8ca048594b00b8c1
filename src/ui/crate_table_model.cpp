/*
 * Serves crate rows to a Qt table view by way of positions in entries_, which grows at its end and
 * shrinks only in clear, so positions held elsewhere stay valid. view_ maps a shown row to its
 * entry and view_row_ maps back, and the two have to agree. filter and sort_view compute a new
 * list of positions and pass it to set_view, which resets the model, while append and update
 * announce just the rows they touch.
 */
#include "ui/crate_table_model.h"

#include "ui/qt_text.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <utility>

namespace tolvane::ui {

namespace {

const char* const HEADINGS[COLUMN_COUNT] = {"Name", "Tracks", "Status", "Note"};

} // namespace

// The table is flat: a valid parent is a cell, and cells have no children.
int CrateTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown();
}

int CrateTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant CrateTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown()) {
        return {};
    }
    const CrateRow& row = shown_row(index.row());
    const auto column = static_cast<Column>(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return q(cell_text(row, column));
    case Qt::ToolTipRole:
        // A long note is cut at the column's edge; its whole text is one hover away.
        return column == Column::note && !row.note.empty() ? QVariant(q(row.note)) : QVariant();
    case Qt::ForegroundRole: {
        const auto colour = status_colour(row.status);
        // No colour for a status leaves the text in the view's own colour.
        return colour.empty() ? QVariant() : QVariant(QBrush(QColor(QLatin1String(colour))));
    }
    case Qt::TextAlignmentRole:
        return column == Column::tracks ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant CrateTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString(HEADINGS[section]);
    }
    if (role == Qt::TextAlignmentRole) {
        return static_cast<Column>(section) == Column::tracks
                   ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                   : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

const CrateRow* CrateTableModel::find(const std::string& fname) const {
    const auto it = index_.find(fname);
    return it == index_.end() ? nullptr : &entries_[it->second].row;
}

// The text is built at the first search that needs it and kept; update() clears search_made so
// that a changed row is searched by its new values.
const std::string& CrateTableModel::search_of(const Entry& entry) const {
    if (!entry.search_made) {
        entry.search = search_text(entry.row);
        entry.search_made = true;
    }
    return entry.search;
}

void CrateTableModel::clear() {
    beginResetModel();
    entries_.clear();
    index_.clear();
    view_.clear();
    view_row_.clear();
    endResetModel();
}

// Callers announce the insertion first. The name is indexed before the row is moved away, and
// view_row_ grows in step with entries_. With five entries of which two are shown, the new one
// becomes entry 5 at row 2.
void CrateTableModel::push_entry(CrateRow row) {
    const std::size_t at = entries_.size();
    index_[row.fname] = at;
    entries_.push_back(Entry{std::move(row), {}, false});
    view_row_.push_back(static_cast<int>(view_.size()));
    view_.push_back(at);
}

void CrateTableModel::append(std::vector<CrateRow> rows) {
    if (rows.empty()) {
        return;
    }
    // Qt takes the last row inclusively: three rows shown and two new ones give 3 to 4. An empty
    // batch would give an end before its start, hence the early return.
    beginInsertRows(QModelIndex(), shown(), shown() + static_cast<int>(rows.size()) - 1);
    entries_.reserve(entries_.size() + rows.size());
    for (auto& row : rows) {
        push_entry(std::move(row));
    }
    endInsertRows();
}

void CrateTableModel::update(CrateRow row) {
    const auto it = index_.find(row.fname);
    if (it == index_.end()) {
        std::vector<CrateRow> one;
        one.push_back(std::move(row));
        append(std::move(one));
        return;
    }
    Entry& entry = entries_[it->second];
    entry.row = std::move(row);
    entry.search_made = false;
    // A hidden row has -1 here and needs no signal; its new values are read when it is next shown.
    if (const int at = view_row_[it->second]; at >= 0) {
        emit dataChanged(index(at, 0), index(at, COLUMN_COUNT - 1));
    }
}

// Each entry is first marked hidden, then those in the list get their row. With five entries, the
// list {4, 1} makes view_row_ {-1, 1, -1, -1, 0}.
void CrateTableModel::set_view(std::vector<std::size_t> view) {
    beginResetModel();
    view_ = std::move(view);
    std::fill(view_row_.begin(), view_row_.end(), -1);
    for (std::size_t r = 0; r < view_.size(); ++r) {
        view_row_[view_[r]] = static_cast<int>(r);
    }
    endResetModel();
}

void CrateTableModel::filter(const std::string& query) {
    std::vector<std::size_t> view;
    view.reserve(index_.size());
    // The index has no useful order, so the matches are sorted below; its names are unique, so
    // there are no ties. The query is compared byte for byte with the search text.
    for (const auto& [name, at] : index_) {
        if (query.empty() || search_of(entries_[at]).find(query) != std::string::npos) {
            view.push_back(at);
        }
    }
    // Code-point order: UTF-8 bytes compared unsigned, as std::string does.
    std::sort(view.begin(), view.end(), [this](std::size_t a, std::size_t b) {
        return entries_[a].row.fname < entries_[b].row.fname;
    });
    set_view(std::move(view));
}

void CrateTableModel::sort_view(Column column, bool ascending) {
    // Each key is computed once per row here, not again at each comparison. Rows A, B and C with
    // keys 2, 1 and 2 come out as B, A, C ascending and A, C, B descending.
    std::vector<std::pair<SortKey, std::size_t>> keyed;
    keyed.reserve(view_.size());
    for (const std::size_t at : view_) {
        keyed.emplace_back(sort_key(entries_[at].row, column), at);
    }
    // Descending is the whole comparison turned round; the stable sort keeps equal keys in the
    // order they had either way.
    if (ascending) {
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return b.first < a.first; });
    }
    std::vector<std::size_t> view;
    view.reserve(keyed.size());
    for (const auto& [key, at] : keyed) {
        view.push_back(at);
    }
    set_view(std::move(view));
}

} // namespace tolvane::ui
