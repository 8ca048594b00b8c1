#pragma once
// The Sync table's rows behind the view. It keeps every row of the latest plan, the index of
// rows by crate file name, and which rows are in view in which order: the search takes rows out
// of view and puts them back in file-name order, a sort orders only the rows in view, and a
// changed row keeps its place, so a running sync never re-sorts or re-filters the table.
#include "ui/sync_rows.h"

#include <QAbstractTableModel>

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace tolvane::ui {

class CrateTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Every row gone, also those the search hides.
    void clear();
    // Rows at the end of the view, each indexed under its file name; a row of a name indexed
    // before stays in view but leaves the index (the search then leaves it out).
    void append(std::vector<CrateRow> rows);
    // The row indexed under `row.fname` takes the new values where it is (in view or hidden);
    // a name without a row gets a new row at the end of the view.
    void update(CrateRow row);
    // Takes every row out of view, then puts back the indexed rows whose search text holds
    // `query` (every one when it is empty) in file-name order.
    void filter(const std::string& query);
    // Orders the rows in view by the column's sort key; equal keys keep their order.
    void sort_view(Column column, bool ascending);

    int shown() const { return static_cast<int>(view_.size()); }
    const CrateRow& shown_row(int row) const { return entries_[view_[row]].row; }
    const CrateRow* find(const std::string& fname) const;
    std::size_t indexed() const { return index_.size(); }

private:
    struct Entry {
        CrateRow row;
        mutable std::string search; // search_text(row), made when first needed
        mutable bool search_made = false;
    };
    const std::string& search_of(const Entry& entry) const;
    void set_view(std::vector<std::size_t> view);
    void push_entry(CrateRow row);

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_; // file name -> entry
    std::vector<std::size_t> view_;                      // entries in view, top to bottom
    std::vector<int> view_row_;                          // entry -> its row in view, or -1
};

} // namespace tolvane::ui
