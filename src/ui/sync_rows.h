#pragma once
// The Sync table's rules, kept apart from the widgets so they are checked without a window: the
// status texts and colours, the crate names a plan warning speaks of, the order of a sorted
// column and the search's match.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane::ui {

// One row of the table: a crate file, its track count, its status key and the note.
struct CrateRow {
    std::string fname;
    int tracks = 0;
    std::string status;
    std::string note;
};

// The table's columns, in order; their saved names are COLUMN_NAMES.
enum class Column { name, tracks, status, note };
inline constexpr int COLUMN_COUNT = 4;
inline constexpr const char* COLUMN_NAMES[COLUMN_COUNT] = {"name", "tracks", "status", "note"};
// The column of a saved name; none for a name that is not one of the four.
int column_index(std::string_view name);

// "Will create", "Created", ...; a status outside the table is shown as itself.
std::string status_text(std::string_view status);
// The row colour (#rrggbb) of a status; empty for one without a colour tag.
std::string_view status_colour(std::string_view status);

// The crate file names a warning names: its blank-separated words that end in ".crate", exactly.
std::vector<std::string> parse_warning(std::string_view warning);
// Crate file name -> the warnings that name it, in order, joined by one blank; a warning that
// names a crate twice is in its note once.
std::unordered_map<std::string, std::string>
warning_notes(const std::vector<std::string>& warnings);

// "2 removed tracks left out": the note of a crate that the tracks the DJ removed from it are
// kept out of.
std::string removed_tracks_note(int count);
// The notes of a plan's rows: those of its warnings, then, for each (crate file, count) of
// `removed`, the crate's removed-tracks note after them.
std::unordered_map<std::string, std::string>
plan_notes(const std::vector<std::string>& warnings,
           const std::vector<std::pair<std::string, int>>& removed);

// The text a row shows in a column.
std::string cell_text(const CrateRow& row, Column column);

// The key a row sorts by in one column: numbers (only the digits 0 to 9) before texts, numbers
// by value, texts lower-cased, ties by the lower-cased file name.
struct SortKey {
    bool text = false;
    std::string value;       // a number's digits without leading zeros, or the lower-cased text
    std::string fname_lower; // the tie-break
};
SortKey sort_key(const CrateRow& row, Column column);
bool operator<(const SortKey& a, const SortKey& b);

// The search's query: the text without surrounding blanks, lower-cased.
std::string search_query(std::string_view text);
// What a query is looked for in: the four cells joined by single blanks, lower-cased (the
// lower-cased file name is part of it).
std::string search_text(const CrateRow& row);

} // namespace tolvane::ui
