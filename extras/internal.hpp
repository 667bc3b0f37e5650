// Pieces shared by the files of the extras layer and tested on their own:
// widths of the program's text (layout.cpp, on the editor's own), the
// completion list (layout.cpp, editor.cpp), search matching (search.cpp) and
// the history file's format and I/O (history_file.cpp).
#pragma once

#include <cstdint>
#include <optional>

#include "editor/readline.hpp"
#include "extras/extras.hpp"

namespace readline::extras::detail {

// The keys the layer looks at before the record's own classification.
namespace key {
constexpr std::int32_t ctrl_g = 7;
constexpr std::int32_t tab = 9;
constexpr std::int32_t ctrl_r = 18;
}  // namespace key

// Appends the UTF-8 form of text to out (the editor's own encoder, a code
// point at a time).
inline void append_utf8(Array<char>& out, const Runes& text) {
  for (std::int32_t c : text) {
    char bytes[4];
    out.append(bytes, utf32_decode_to_buffer(c, bytes));
  }
}

// ---- widths and layout -----------------------------------------------------

// Columns the terminal gives code point c: 0, 1 or 2, as the editor's redraw
// counts them (the editor's own width function).
std::int32_t column_width(std::int32_t c);

// Columns of the code points side by side.
std::int32_t text_columns(const Runes& text);

// The text cut to at most max_columns columns, ending in "…" when cut.
Runes clip_to_columns(const Runes& text, std::int32_t max_columns);

// Code points of UTF-8 text from a program; bytes that are no UTF-8 become
// U+FFFD. With drop_controls, C0 and C1 control characters and DEL are left
// out, so that what is drawn has the width the layout gives it.
Runes decode_utf8(String text, bool drop_controls);

// ---- completion ------------------------------------------------------------

// The longest run of code points every candidate starts with.
Runes longest_common_prefix(const Array<Runes>& candidates);

// Gap between the columns of the completion list.
inline constexpr std::int32_t kListGap = 2;

// The completion list's shape: candidates run down the columns, each column
// cell_columns wide plus the gap. When all rows would not fit in max_rows,
// the list shows `shown` candidates in max_rows - 1 rows and one more row
// counts the rest.
struct ListLayout {
  std::int32_t columns;       // columns of candidates
  std::int32_t rows;          // rows of candidates
  std::int32_t cell_columns;  // width of a cell, without the gap
  std::int32_t shown;         // candidates shown; the rest are counted
  bool operator==(const ListLayout&) const = default;
};
ListLayout layout_list(const Array<std::int32_t>& widths, std::int32_t screen_columns,
                       std::int32_t max_rows);

// The rows of the terminal on standard output; 24 when it cannot be asked.
std::int32_t screen_rows();

// ---- search ----------------------------------------------------------------

// Index of the first occurrence of query in entry, by code points; -1 when
// there is none. The empty query occurs nowhere.
std::int32_t find_in(const Runes& entry, const Runes& query);

// The newest history slot, from slot `from` on (slot 1 is the newest entry;
// the last slot is never searched), whose entry holds query; with
// skip_text, entries equal to it are passed over. 0 when there is none.
std::int32_t find_slot(const Array<Runes>& history, const Runes& query, std::int32_t from,
                       const Runes* skip_text);

// ---- the history file ------------------------------------------------------
//
// One entry per line, oldest first, in UTF-8; a "\n" inside an entry is
// written "\\n" and a "\\" as "\\\\". Empty lines are passed over.

// Appends the entry's line (without its "\n") to out; false, and nothing
// appended, for an entry that has no place in the file: one holding a value
// that is no Unicode scalar value or a NUL, or one whose line would pass
// kHistoryLineMaxBytes.
bool escape_entry(const Runes& entry, Array<char>& out);
// The entry of one line (without its "\n"); an error naming what is wrong.
Result<Runes> unescape_line(const char* bytes, std::int32_t len);

// The file's newest max_entries entries, newest first; a missing file is an
// empty list.
Result<Array<Runes>> read_history_file(String path, std::int32_t max_entries);
// Writes the entries (newest first; at most max_entries of the newest) in a
// new file beside path and renames it over path. Gives the number written.
Result<std::int32_t> write_history_file(String path, const Array<Runes>& newest_first,
                                        std::int32_t max_entries);
// Appends one entry to the file, creating it when missing.
std::optional<Error> append_history_entry(String path, const Runes& entry);

}  // namespace readline::extras::detail
