// Pieces shared by the files of the extras layer and tested on their own:
// key names and actions (key_names.cpp, bindings.cpp), the editing helpers
// (editing.cpp), widths of the program's text (layout.cpp, on the editor's
// own), the completion list (layout.cpp, editor.cpp), search matching
// (search.cpp) and the history file: its format (history_format.cpp), its
// I/O (history_file.cpp, history_new_file.cpp) and a session's merge with
// others (history_session.cpp).
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "editor/layout.hpp"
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

// ---- keys and their bindings (key_names.cpp, bindings.cpp) ----------------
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

// Appends text to out as the redraw draws it: control characters in caret
// notation, never for the terminal to act on.
inline void append_drawn(Array<char>& out, const Runes& text) {
  for (std::int32_t c : text) {
    char bytes[readline::detail::kMaxDrawForm];
    out.append(bytes, readline::detail::draw_form(c, bytes));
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
// The same into out, whose storage it reuses.
void decode_utf8_into(String text, bool drop_controls, Runes& out);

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

// The rows a list is kept to when the terminal reports none.
inline constexpr std::int32_t kFallbackRows = 24;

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
// written "\\n" and a "\\" as "\\\\". Empty lines are passed over. A line that
// is no entry (bytes that are no UTF-8, a NUL, an unknown escape, longer than
// kHistoryLineMaxBytes, or the unfinished last line a torn append leaves) is
// skipped by a load and put back as it was by a rewrite.

// Appends the entry's line (without its "\n") to out; false, and nothing
// appended, for an entry that has no place in the file: one holding a value
// that is no Unicode scalar value or a NUL, or one whose line would pass
// kHistoryLineMaxBytes.
bool escape_entry(const Runes& entry, Array<char>& out);
// The entry of one line (without its "\n"); an error naming what is wrong.
Result<Runes> unescape_line(const char* bytes, std::int32_t len);
// Writes the entry's line at out, which has room for four bytes a code point
// (an escape takes two): the bytes written, or -1 for an entry the file
// cannot hold.
std::int32_t escape_into(const Runes& entry, char* out);
// The same for the len code points at c.
std::int32_t escape_into(const std::int32_t* c, std::int32_t len, char* out);
// The "\n" among n bytes.
std::int64_t count_newlines(const char* b, std::int64_t n);

// The file as one look at it found it: which file, how large, last changed.
struct FileMark {
  bool exists = false;        // there was a file
  std::uint64_t device = 0;   // st_dev
  std::uint64_t inode = 0;    // st_ino
  std::int64_t size = 0;      // bytes
  std::int64_t mtime_ns = 0;  // last change of its contents
  std::uint32_t mode = 0;     // permission bits
  std::int64_t birth_ns = 0;  // when its inode was made; 0 where that is not kept
  // A file renamed over this one may have been given its inode once it was
  // freed (ext4 gives freed inodes out again at once): the inode's birth
  // tells the two apart where the file system keeps it.
  bool same_file(const FileMark& other) const {
    return exists && other.exists && device == other.device && inode == other.inode &&
           (birth_ns == 0 || other.birth_ns == 0 || birth_ns == other.birth_ns);
  }
};

// A line of the file that is no entry, kept as its bytes for the rewrite.
struct RawLine {
  String bytes;        // the line, without its "\n"
  std::int32_t older;  // entries before it, of those it was found among
};

// What a load found.
struct LoadedHistory {
  // As the record keeps them: an empty slot, the entries newest first, an
  // empty slot.
  Array<Runes> slots;
  Array<std::int64_t> line_at;     // where each entry's line starts in the file, oldest first
  std::int64_t first_line_at = 0;  // where the oldest line read from the end starts
  bool blank_lines = false;        // empty lines among them, which a rewrite leaves out
  Array<RawLine> raw;              // the lines among those entries that are none, oldest first
  std::optional<Error> warning;    // the lines skipped and why, when any were
  FileMark mark;                   // the file as it was read
  std::int64_t lines = 0;  // lines of the file (of its part read, for a file past the bound)
};

// The file's newest max_entries entries and the lines among them that are no
// entries; a missing file is an empty history. Files larger than
// kHistoryFileMaxBytes are read from the first whole line of their last
// kHistoryFileMaxBytes on. An error only when the file cannot be read.
Result<LoadedHistory> read_history_file(String path, std::int32_t max_entries);
// Held for the length of a load and its session's note of it: everything a
// load allocates stays, so no collection runs in its middle (each would mark
// every entry made so far again, to free nothing), and grow_for makes the
// heap's growth for the entries one step, sized from the file.
class LoadHeap {
 public:
  LoadHeap();
  ~LoadHeap();
  LoadHeap(const LoadHeap&) = delete;
  LoadHeap& operator=(const LoadHeap&) = delete;
  // Room in the heap for the entries of `bytes` of the file in `lines` lines.
  static void grow_for(std::int64_t bytes, std::int64_t lines);
};
// Writes the entries (newest first; at most max_entries of the newest) in a
// new file beside path and renames it over path, as a rewrite does but
// without reading what is there. Gives the number written.
Result<std::int32_t> write_history_file(String path, const Array<Runes>& newest_first,
                                        std::int32_t max_entries);

// The file's I/O, for the loads and the session's changes.

// A NUL-terminated copy of a path, for the system calls.
Array<char> c_path(String path);
// Errors that name the file: what is wrong, and the system's reason.
Error file_error(String path, String what, int code = 0);
Error os_error(String path, String what, int err);
// The whole of len bytes written, or read at offset at; false with errno
// set otherwise. Interrupted calls are made again.
bool write_all(int fd, const char* bytes, std::size_t len);
bool pread_all(int fd, char* into, std::int64_t len, std::int64_t at);
// The mark of the file open on fd from what fstat said of it.
FileMark mark_of(int fd, const struct stat& st);
// The signals that end a process and may come from outside: held back while
// a temporary file exists or an append is under way, so that neither is
// left behind half done; what came meanwhile is delivered when they are let
// through again. The collector's own (SIGPWR, SIGXCPU) are never among
// them: a collection on another thread would wait for this one forever.
sigset_t signals_to_hold();

// The entry of a line of the file, or why it is none (too long included).
Result<Runes> entry_of_line(const char* bytes, std::int64_t len);

// The bytes a read of the file gave.
struct FileBytes {
  Array<char> bytes;        // whole lines, the last one perhaps unfinished
  std::int64_t offset = 0;  // where in the file they start
  bool cut = false;         // the file was larger than the bound: its start was left out
};

// The file named by a path (through its links), open under its lock: shared
// to read, so that loads go side by side, exclusive to change, so that one
// session appends or rewrites at a time. Closing lets the lock go.
class LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens and locks the file, waiting up to a few seconds for another
  // session's lock. To change it, it is created (mode 0600) when missing; to
  // read, a missing file leaves this unopened and is no error.
  std::optional<Error> open(String path, bool to_change);
  void close();
  // For a file a rewrite renamed another over: the last close frees it, its
  // pages and its blocks, which takes as long as a good part of the rewrite,
  // so that close is left to a thread of its own, at once (the change waits
  // for none of it; the lock goes with it).
  void close_replaced();
  bool is_open() const { return fd_ >= 0; }
  const FileMark& mark() const { return mark_; }
  int fd() const { return fd_; }
  // Looks at the file again after a change.
  std::optional<Error> refresh(String path);
  // Mode 0600, whatever the umask gave it or someone set since.
  std::optional<Error> make_private(String path);
  // Its bytes, at most kHistoryFileMaxBytes of them: a larger file from its
  // first whole line within its last kHistoryFileMaxBytes.
  std::optional<Error> read(String path, FileBytes& out) const;
  // The "\n" in the bytes from `from` to `to`.
  std::int64_t count_lines(std::int64_t from, std::int64_t to) const;
  // Appends the line (and its "\n") in one write, after finishing an
  // unfinished last line; a write that fails part way is cut back. line_at
  // gets the offset where the line starts.
  std::optional<Error> append(String path, const Array<char>& line, std::int64_t& line_at);

 private:
  int fd_ = -1;    // the descriptor holding the lock; -1 when not open
  FileMark mark_;  // what the last look at it found
};

// A new file for the one path names (through its links), written line by
// line beside it, private and flushed to disk, then renamed over it; nothing
// is left beside it, whatever fails or whichever signal comes meanwhile.
// Stale temporaries of earlier, killed saves go first.
class NewFile {
 public:
  // most: at most this many bytes will be added, least: at least this many
  // (the file's blocks are had for them at once). Within
  // kHistoryFileMaxBytes, lines are written out as they come; beyond it,
  // they are gathered, and the newest within half the bound are written.
  NewFile(String path, std::int64_t most, std::int64_t least = 0);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  // Adds the entry's line; false, and nothing added, for an empty entry or
  // one the file cannot hold.
  bool entry(const Runes& e);
  // Adds the lines of list[first], list[first - 1], ..., list[last] as entry
  // does, and for each the offset of its line in the new file (-1 for one
  // left out) at the end of at.
  void entries(const Array<Runes>& list, std::int32_t first, std::int32_t last,
               Array<std::int64_t>& at);
  // Adds a line that is no entry as it is.
  void raw(String line);
  // Adds the bytes from..to of the file open on fd (whole lines, `lines`
  // of them) as they are; only while lines are written out as they come.
  bool copy(int fd, std::int64_t from, std::int64_t to, std::int32_t lines);
  bool streams() const { return stream_; }
  std::int32_t lines() const { return lines_; }
  // Where the next line goes in the new file (before a cut for the bound).
  std::int64_t offset() const { return written_ + used_; }
  // Puts the new file in the old one's place. lines gets the lines written,
  // dropped those left out, oldest first, for the bound.
  Result<FileMark> commit(std::int32_t& lines, std::int32_t& dropped);

 private:
  static constexpr std::int32_t kChunk = 1 << 19;  // bytes written at a time

  // The thread that writes the chunks of a streamed file (history_new_file.cpp).
  struct Writer;

  std::optional<Error> create();
  char* room_for(std::int32_t bytes);
  // The chunk so far out: to the writer, which takes it while the next one
  // is made in the spare room; here, when there is no writer.
  void hand_over();
  // The chunk so far out here, once the writer's is out.
  void flush();
  // Waits for the writer's chunk, and takes its failure.
  void wait_for_writer();
  void stop_writer();

  String path_;                  // the file as named
  bool stream_;                  // lines go out as they come
  std::int64_t least_;           // bytes the file will hold at least
  String target_;                // the file at the end of path_'s links
  String dir_;                   // target_'s folder
  String base_name_;             // target_'s name
  String temp_;                  // the temporary's name in dir_
  int dir_fd_ = -1;              // dir_, once the temporary is to be made
  int fd_ = -1;                  // the temporary, while it exists
  bool holding_ = false;         // signals are held back
  sigset_t saved_mask_{};        // the mask to put back
  std::optional<Error> error_;   // the first failure
  Array<char> bytes_;            // lines not yet written, then room
  char* base_ = nullptr;         // bytes_'s storage
  std::int32_t room_ = 0;        // bytes of bytes_
  std::int32_t used_ = 0;        // bytes of lines in it
  std::int64_t written_ = 0;     // bytes written to the temporary
  std::int32_t lines_ = 0;       // lines added
  Writer* writer_ = nullptr;     // the writer's thread, once a chunk went to it
  Array<char> spare_;            // the other chunk: the writer's while it writes it
  char* spare_base_ = nullptr;   // spare_'s storage
  std::int32_t spare_room_ = 0;  // bytes of spare_
};

// One program's use of a history file that other sessions may share: what
// this one loaded and ended since, so that its rewrites keep what others
// appended meanwhile. Lives in collected memory.
class HistorySession {
 public:
  HistorySession(String path, std::int32_t max_entries);

  // Reads the file; the session starts again from what it holds.
  Result<LoadedHistory> load();
  // The line just ended, history's newest entry (slot 1, of the record's
  // slots), goes to the end of the file, or stays in memory only when the
  // file cannot hold it. When the file would pass twice max_entries lines or
  // kHistoryFileMaxBytes, it is rewritten instead, and history becomes the
  // merged entries.
  std::optional<Error> append(Array<Runes>& history);
  // Rewrites the file with history merged with what other sessions appended
  // since; history becomes the merged entries. Gives the entries written.
  Result<std::int32_t> save(Array<Runes>& history);

 private:
  // A line ended in this session since the base was taken.
  struct Ended {
    Runes entry;      // the line
    std::int64_t at;  // where in the file its line starts, or the file's size then
    bool in_file;     // appended; otherwise in memory only
  };
  void take_base(const LoadedHistory& loaded);
  void note_changes(LockedFile& file, const Array<Runes>& history);
  // The entries of history, oldest first, that the program put there itself
  // (added, or changed in place): neither the base's nor lines ended; each
  // added to out as a line in memory only, placed at `at`.
  void program_entries(const Array<Runes>& history, std::int64_t at, Array<Ended>& out) const;
  // Takes the entries of history as those the file has.
  void know(const Array<Runes>& history);
  // The entries of history, oldest first, but the lines this session ended.
  Array<Runes> all_but_ended(const Array<Runes>& history) const;
  Result<std::int32_t> finish(Result<FileMark> written, std::int32_t lines,
                              const Array<Runes>& history, Array<std::int64_t> at,
                              Array<RawLine> raw, const Array<std::int32_t>& raw_lines,
                              std::int32_t dropped_lines);
  Result<std::int32_t> rewrite(LockedFile& file, Array<Runes>& history);

  String path_;                // the file, as named
  std::int32_t max_entries_;   // entries kept
  FileMark mark_;              // the file as this session last left it
  std::int64_t base_size_;     // bytes of that file the base stands for
  std::int64_t lines_;         // lines the file holds, as far as known
  bool synced_;                // the history's older entries are the base, from the file
  bool base_in_file_;          // another session rewrote the file: the base is the file's
  bool foreign_;               // others appended after the base
  std::int32_t base_entries_;  // entries of the base when it was taken
  Array<RawLine> raw_;         // lines of the base that are no entries
  Array<Ended> ended_;         // lines ended since the base, oldest first
  // The base as it was taken, oldest first: each entry's storage (which
  // these pointers keep from being reused) and length, and where its line
  // starts in the file (-1 for an entry that has none). While the history
  // still holds these very entries, a rewrite copies their lines instead of
  // writing them again.
  Array<const std::int32_t*> base_;
  Array<std::int32_t> base_len_;
  Array<std::int64_t> base_at_;
  std::int64_t base_start_;  // where the base's first line starts
  // The entries of the history the file had or was given when this session
  // last read or wrote it, by storage and length: any other entry of the
  // history (but the lines ended) is the program's own, in memory only.
  Array<const std::int32_t*> known_;
  Array<std::int32_t> known_len_;
};

}  // namespace readline::extras::detail
