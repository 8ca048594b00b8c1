/*
 * Turns crate rows and plan warnings into what a sync table shows, sorts and searches, without any
 * use of Qt. Status words map to a text and a colour through one table, and warnings are gathered
 * into a note per crate file. cell_text() is the common base: both the sort key and the search
 * text are made from it, so sorting and searching follow what the cell displays and not the raw
 * status.
 */
#include "ui/sync_rows.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>

namespace tolvane::ui {

namespace {

struct StatusLook {
    std::string_view status;
    std::string_view text;
    std::string_view colour;
};

constexpr std::string_view PENDING = "#666666";
constexpr std::string_view DONE = "#1e7a34";
constexpr std::string_view SKIPPED = "#2471a3";
constexpr std::string_view DELETED = "#b9770e";
constexpr std::string_view FAILED = "#b22222";

constexpr std::array<StatusLook, 10> STATUS_TEXT = {{
    {"pending", "Will create", PENDING},
    {"pending_update", "Will update", PENDING},
    {"pending_skip", "Will skip", PENDING},
    {"pending_delete", "Will delete", PENDING},
    {"create", "Created", DONE},
    {"update", "Updated", DONE},
    {"skip", "Skipped", SKIPPED},
    {"delete", "Deleted", DELETED},
    {"error", "Error", FAILED},
    // A stale crate left in place because a music folder is missing or cannot be read.
    {"kept", "Kept", DONE},
}};

// Returns a pointer into the constant table, valid for the whole run, or null for a status the
// table does not have.
const StatusLook* look(std::string_view status) {
    for (const auto& l : STATUS_TEXT) {
        if (l.status == status) {
            return &l;
        }
    }
    return nullptr;
}

// An empty text is not a number, and neither is one with a sign, a space or a decimal point.
bool only_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

int column_index(std::string_view name) {
    for (int i = 0; i < COLUMN_COUNT; ++i) {
        if (name == COLUMN_NAMES[i]) {
            return i;
        }
    }
    return -1;
}

// A status without an entry is shown as it came; status_colour() gives an empty colour for it.
std::string status_text(std::string_view status) {
    const StatusLook* l = look(status);
    return std::string(l != nullptr ? l->text : status);
}

std::string_view status_colour(std::string_view status) {
    const StatusLook* l = look(status);
    return l != nullptr ? l->colour : std::string_view();
}

// Collects the words that end in ".crate", in order and with repeats. "left A.crate and B.crate"
// gives A.crate and B.crate. The ending must match in case and be the last thing in the word.
std::vector<std::string> parse_warning(std::string_view warning) {
    static constexpr std::string_view suffix = ".crate";
    std::vector<std::string> names;
    std::size_t word_start = std::string_view::npos;
    auto end_word = [&](std::size_t end) {
        if (word_start == std::string_view::npos) {
            return;
        }
        const std::string_view word = warning.substr(word_start, end - word_start);
        if (word.size() >= suffix.size() && word.substr(word.size() - suffix.size()) == suffix) {
            names.emplace_back(word);
        }
        word_start = std::string_view::npos;
    };
    // next_code_point() moves pos forward, so the loop has no step of its own. start keeps the
    // first byte of the character, which is where a word begins or, at a space, where it ends.
    for (std::size_t pos = 0; pos < warning.size();) {
        const std::size_t start = pos;
        if (text::is_space(text::next_code_point(warning, pos))) {
            end_word(start);
        } else if (word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    // The last word has no space after it to close it.
    end_word(warning.size());
    return names;
}

// A warning that names several crates goes into the note of each. Notes from several warnings are
// joined with a space in the order given.
std::unordered_map<std::string, std::string>
warning_notes(const std::vector<std::string>& warnings) {
    std::unordered_map<std::string, std::string> notes;
    for (const auto& warning : warnings) {
        std::vector<std::string> names = parse_warning(warning);
        // unique() drops only neighbours, hence the sort; without both, a warning that names a
        // crate twice would appear twice in its note.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const auto& name : names) {
            std::string& note = notes[name];
            if (!note.empty()) {
                note += ' ';
            }
            note += warning;
        }
    }
    return notes;
}

std::string removed_tracks_note(int count) {
    return std::to_string(count) + (count == 1 ? " removed track" : " removed tracks") +
           " left out";
}

// Adds the removed tracks after any warnings, and creates a note for a file that had none. A count
// of 2 on a file with a warning gives the warning, a space and "2 removed tracks left out".
std::unordered_map<std::string, std::string>
plan_notes(const std::vector<std::string>& warnings,
           const std::vector<std::pair<std::string, int>>& removed) {
    auto notes = warning_notes(warnings);
    for (const auto& [file, count] : removed) {
        std::string& note = notes[file];
        note += (note.empty() ? "" : " ") + removed_tracks_note(count);
    }
    return notes;
}

std::string cell_text(const CrateRow& row, Column column) {
    switch (column) {
    case Column::name:
        return row.fname;
    case Column::tracks:
        return std::to_string(row.tracks);
    case Column::status:
        return status_text(row.status);
    case Column::note:
        return row.note;
    }
    return {};
}

// A cell made only of digits sorts as a number: "007" becomes "7" and "000" becomes "0". Anything
// else, an empty cell included, sorts as lower-case text.
SortKey sort_key(const CrateRow& row, Column column) {
    SortKey key;
    std::string cell = cell_text(row, column);
    if (only_digits(cell)) {
        // By value: without leading zeros, a longer number is the larger one.
        const auto first = cell.find_first_not_of('0');
        key.value = first == std::string::npos ? "0" : cell.substr(first);
    } else {
        key.text = true;
        key.value = text::lower(cell);
    }
    key.fname_lower = text::lower(row.fname);
    return key;
}

// Numbers come before text. Of two numbers the one with fewer digits is smaller, so 9 comes before
// 10, and equal lengths compare digit by digit; nothing is converted, so no length can overflow.
// Equal cells fall back to the file name.
bool operator<(const SortKey& a, const SortKey& b) {
    if (a.text != b.text) {
        return !a.text;
    }
    if (!a.text && a.value.size() != b.value.size()) {
        return a.value.size() < b.value.size();
    }
    return std::tie(a.value, a.fname_lower) < std::tie(b.value, b.fname_lower);
}

// Lowered in the same way as search_text(), so the two can be compared without regard to case.
std::string search_query(std::string_view text) {
    return text::lower(text::trim(text));
}

// The cells are joined in column order with one space between them, so a query can also match
// across two neighbouring cells.
std::string search_text(const CrateRow& row) {
    std::string joined;
    for (int c = 0; c < COLUMN_COUNT; ++c) {
        if (c > 0) {
            joined += ' ';
        }
        joined += cell_text(row, static_cast<Column>(c));
    }
    return text::lower(joined);
}

} // namespace tolvane::ui
