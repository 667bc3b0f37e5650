// Pieces shared by the files of the extras layer and tested on their own:
// key names and actions (keys.cpp), the editing helpers (editing.cpp),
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
constexpr std::int32_t ctrl_s = 19;
}  // namespace key

// ---- keys and their bindings (keys.cpp) -----------------------------------
//
// A key as bindings name it: a code point (Ctrl-A is 1) or a named key,
// with modifiers in the bits above. The modifier bits are those of xterm's
// key parameter less one.
using KeyId = std::int64_t;
namespace mods {
constexpr std::int32_t shift = 1;
constexpr std::int32_t alt = 2;
constexpr std::int32_t ctrl = 4;
}  // namespace mods
namespace named {
constexpr std::int32_t first = 0x110000;  // above every code point
constexpr std::int32_t up = first;
constexpr std::int32_t down = first + 1;
constexpr std::int32_t right = first + 2;
constexpr std::int32_t left = first + 3;
constexpr std::int32_t home = first + 4;
constexpr std::int32_t end = first + 5;
constexpr std::int32_t insert = first + 6;
constexpr std::int32_t del = first + 7;
constexpr std::int32_t page_up = first + 8;
constexpr std::int32_t page_down = first + 9;
constexpr std::int32_t escape = first + 10;
constexpr std::int32_t f1 = first + 11;       // to F12 at f1 + 11
constexpr std::int32_t unknown = first + 40;  // a key no binding names
}  // namespace named
constexpr KeyId key_of(std::int32_t code, std::int32_t modifiers = 0) {
  return static_cast<KeyId>(code) | (static_cast<KeyId>(modifiers) << 32);
}

// The key a decoded key is, in either grammar.
KeyId key_id(const Key& key);

// The keys of a name such as "C-x C-u" (one key or two); false, and nothing
// set, for a name that is none.
bool parse_keys(String names, KeyId& first, KeyId& second);

// The named actions a key may be bound to. The first ones are the record's
// own; the others the layer's.
enum class Command : std::uint8_t {
  none = 0,
  accept_line,           // Enter: ends the line (multi-line: when complete)
  end_of_file,           // Ctrl-D: ends the line without its "\n"
  interrupt,             // Ctrl-C: ends the line, as interrupted
  backward_delete_char,  // Backspace
  delete_char,           // Delete
  unix_word_rubout,      // Ctrl-W
  kill_whole_line,       // Ctrl-U
  backward_char,         // Left
  forward_char,          // Right
  beginning_of_line,     // Home
  end_of_line,           // End
  backward_word,         // Ctrl-Left
  forward_word,          // Ctrl-Right
  previous_history,      // Up (multi-line: the line above first)
  next_history,          // Down (multi-line: the line below first)
  overwrite_mode,        // Insert
  clear_screen,          // Ctrl-L
  suspend,               // Ctrl-Z
  kill_line,             // Ctrl-K
  yank,                  // Ctrl-Y
  yank_pop,              // Alt-Y
  kill_word,             // Alt-D
  backward_kill_word,    // Alt-Backspace
  transpose_chars,       // Ctrl-T
  undo,                  // Ctrl-_, Ctrl-X Ctrl-U
  redo,                  // Alt-_
  reverse_search,        // Ctrl-R
  forward_search,        // Ctrl-S
  complete,              // Tab
  insert_line_feed,      // Alt-Enter
  count,                 // how many there are
};
// The action of a name ("kill-line"); none for a name that is no action.
Command command_named(String name);
// The name of an action.
const char* command_name(Command command);

// ---- editing (editing.cpp) --------------------------------------------------

// The grapheme cluster boundaries around at (libutf8proc's rules: a letter
// with its marks, an emoji sequence, a pair of regional indicators): the
// last one before at, and the first one after it (0 and len at the ends).
std::int32_t cluster_before(const Runes& text, std::int32_t at);
std::int32_t cluster_after(const Runes& text, std::int32_t at);

// Where the word moves of the record (Ctrl-Left, Ctrl-Right) would go from
// at, by its break characters: the word kills take the same words.
std::int32_t word_start(const Readline& r, const Runes& text, std::int32_t at);
std::int32_t word_end(const Readline& r, const Runes& text, std::int32_t at);

// The lines of a multi-line input: the start of the line that holds index
// at, and its end (the index of its "\n", or the text's length).
std::int32_t line_start(const Runes& text, std::int32_t at);
std::int32_t line_end(const Runes& text, std::int32_t at);
// In the line from `from` to `to`: the index whose columns from `from` come
// nearest to `columns` without passing them.
std::int32_t index_at_columns(const Runes& text, std::int32_t from, std::int32_t to,
                              std::int32_t columns);

// Pasted text as it goes into the line: a carriage return, or one followed
// by a line feed, is a line feed.
Runes pasted_text(const std::int32_t* text, std::int32_t len);

// The program's spans in drawing order: sorted by start, cut to the line
// (len code points) and to each other, empty ones left out, parameters kept
// to digits, ";" and ":".
Array<Span> ordered_spans(const Array<Span>& spans, std::int32_t len);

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
