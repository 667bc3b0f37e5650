// Module readline::extras: what programs choose a line editor for, as a layer
// above the editor record. An Editor holds a Readline and hooks into the
// record's own read (ReadHooks): it looks at each key before the record acts
// on it, and adds to each redraw. Every feature is off until the program
// turns it on; with none on, a read writes exactly what Readline::read_line
// writes.
//
//   Completion  Tab inserts the longest part the candidates share; a second
//               Tab lists them below the line and draws the prompt again.
//   Hints       text shown dimmed after the line while the caret is at its
//               end; never part of the line, gone once the line is ended.
//   History     a file loaded into the record's history, each ended line
//               appended to it, rewritten whole without ever leaving it torn.
//   Search      Ctrl-R: reverse incremental search through the history;
//               Ctrl-S forward, and the last pattern recalled.
//   Keys        Emacs keys (a kill ring, yank, transpose, undo and redo, word
//               keys), caret moves by grapheme cluster, the Escape key, and
//               the program's own bindings of keys to actions or functions.
//   Paste       bracketed paste: what is pasted goes into the line as it is.
//   Colours     the program's highlighting of the line.
//   Lines       multi-line input: Enter ends the input only once the program
//               says it is complete; Up and Down move between its lines.
//
// What the layer writes besides the editor's own sequences (term.hpp):
//   ESC [ 2 m        dim, before a hint                     hints
//   ESC [ s m        the program's attributes (s)           hints, highlighting
//   ESC [ 0 m        attributes off, after a hint           hints, highlighting
//   BEL (7)          Tab with nothing to complete           completion
//   CR LF            a line feed of a multi-line input      multi-line input
// Each redraw, the hint's included, goes out in one write.
//
// Like the record, an Editor lives on the stack, in static storage or in
// collected memory, never in memory from new alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "editor/readline.hpp"
#include "runtime/result.hpp"

namespace readline::extras {

using readline::Span;
using zem::Error;

// What a completion function offers for the text before the caret.
struct Completions {
  Array<String> candidates;  // UTF-8 texts, each a replacement for the text before the caret
  std::int32_t replace = 0;  // code points before the caret that a candidate replaces
  Array<String> displays;    // by index: what the list shows for a candidate ("" or none: itself)
  Array<String> suffixes;    // by index: put after a lone candidate (none: the editor's suffix)
};

// The program's completion: the line and the caret in, the candidates out.
// context is the pointer given to set_completion.
//
//   Completions complete_word(const Runes& line, std::int32_t caret, void*) {
//     std::int32_t start = caret;
//     while (start > 0 && line[start - 1] != ' ') --start;
//     Completions c;
//     c.replace = caret - start;
//     for (String w : {String("help"), String("hello")}) c.candidates.push(w);
//     return c;  // Tab after "he" inserts "l"; Tab again lists both
//   }
using CompletionFunction = Completions (*)(const Runes& line, std::int32_t caret, void* context);

// The program's hint for a line: UTF-8 text shown after it, or the empty
// string for none. Control characters in it are not shown.
//
//   String hint_for(const Runes& line, void*) {
//     return line == words("git com") ? String("mit") : String();
//   }
using HintFunction = String (*)(const Runes& line, void* context);

// The program's colours for the line: spans of code points, each with the
// parameters of an SGR sequence ("1;31": bold red). Spans are drawn in the
// order of their starts; where two overlap, the later one starts where the
// earlier one ends. Parameters other than digits, ";" and ":" are left out.
//
//   Array<Span> highlight(const Runes& line, void*) {
//     Array<Span> spans;
//     if (line.len() >= 4) spans.push(Span{0, 4, "1;32"});  // the first word green
//     return spans;
//   }
using HighlightFunction = Array<Span> (*)(const Runes& line, void* context);

// Whether the input is complete: with multi-line input, Enter ends it when
// this says so and inserts a line feed at the caret when it does not.
//
//   bool balanced(const Runes& line, void*) {
//     std::int32_t open = 0;
//     for (std::int32_t c : line) open += c == '(' ? 1 : c == ')' ? -1 : 0;
//     return open <= 0;
//   }
using InputCompleteFunction = bool (*)(const Runes& line, void* context);

// A key bound to the program's own function: it may change the line and the
// caret (kept within the line afterwards); true ends the input as Enter does.
//
//   bool upcase_all(Runes& line, std::int32_t& caret, void*) {
//     for (std::int32_t i = 0; i < line.len(); ++i) line.set(i, std::toupper(line[i]));
//     return false;
//   }
using KeyFunction = bool (*)(Runes& line, std::int32_t& caret, void* context);

namespace detail {
enum class Command : std::uint8_t;  // a named action of a binding (internal.hpp)
class HistorySession;
}  // namespace detail

// Bounds of the history file: a load reads at most the last
// kHistoryFileMaxBytes of a file and takes no longer line as an entry, and
// the layer writes no file or line past them.
inline constexpr std::int64_t kHistoryFileMaxBytes = std::int64_t{32} << 20;  // 32 MiB
inline constexpr std::int32_t kHistoryLineMaxBytes = 1 << 20;                 // 1 MiB

class Editor : private ReadHooks {
 public:
  Editor() = default;
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;
  // Like the record: memory from new is not scanned by the collector.
  static void* operator new(std::size_t) = delete;
  static void* operator new[](std::size_t) = delete;
  static void* operator new(std::size_t, void* where) noexcept { return where; }

  // The record underneath: its settings (skip_empty_history, raw mode
  // without signals) and its history are the program's to use.
  Readline& record() { return r_; }

  // Completion on Tab. Tab inserts the longest common part of the
  // candidates; with nothing to insert it rings the bell, and a second Tab
  // in a row lists the candidates below the line, in as many columns as fit
  // and no more rows than the screen has (the rest counted in one line),
  // then draws the prompt and the line again below the list.
  //
  //   editor.set_completion(&complete_word);
  void set_completion(CompletionFunction function, void* context = nullptr);

  // Hints after the line. After each key that leaves the caret at the end of
  // the line, the hint for the line is drawn dimmed behind it; the cursor
  // stays on the caret. The function is asked again only once the line has
  // changed since it was asked last (and at the start of each read).
  //
  //   editor.set_hints(&hint_for);
  void set_hints(HintFunction function, void* context = nullptr);

  // How Tab completes: by default it inserts the longest common part and
  // lists the candidates on a second Tab (above). With cycling, each Tab
  // shows the next candidate in the line instead (after the last, the line
  // as typed again), Escape goes back to the line as typed, and any other key
  // takes the candidate shown and then acts on it.
  //
  //   editor.set_completion_cycles(true);
  void set_completion_cycles(bool on) { cycle_on_ = on; }

  // The minimal redraw: after a key that types, deletes or moves, only what
  // changed on the screen is written (a character typed at the end is that
  // character), leaving the screen the full redraw leaves. Off by default;
  // a line it does not model (wide characters, colours, a hint, a mask, a
  // line taller than the screen) and a resize, a continue, print_above,
  // hide and show, a completion list are drawn whole.
  //
  //   editor.set_minimal_redraw(true);
  void set_minimal_redraw(bool on);

  // The attributes of the hint: the parameters of an SGR sequence, "2" (dim)
  // unless set, such as "35" (magenta) or "1;35" (bold magenta).
  //
  //   editor.set_hint_style("1;35");
  void set_hint_style(String sgr) { hint_style_ = sgr; }

  // Masking, for a password: every code point of the line is drawn as "*",
  // and no hint is shown. The line itself is as typed.
  //
  //   editor.set_mask(true);
  void set_mask(bool on) {
    mask_ = on;
    note_view_features();
  }

  // Reverse incremental search on Ctrl-R. The prompt gives way to
  // "(reverse-i-search)`text': " and the newest history entry holding the
  // typed text, the cursor on the match. Ctrl-R again: the next older entry
  // that holds it. Backspace: one code point less, searched again from the
  // newest entry. Enter: ends the line with the match. Ctrl-G: the line as it
  // was before Ctrl-R. Any other key (Escape, an arrow, Ctrl-A...) takes the
  // match for editing and then acts as usual. Escape, as everywhere in the
  // editor, is read together with the key that follows it.
  //
  //   editor.set_search(true);
  void set_search(bool on);

  // Searching both ways: Ctrl-S searches toward newer entries as Ctrl-R
  // does toward older ones (the prompt is then "(i-search)`text': "), either
  // key turns a search under way around, and either key on an empty search
  // takes the text searched for last. Turns Ctrl-R's search on too.
  //
  //   editor.set_search_both_ways(true);
  void set_search_both_ways(bool on);

  // Emacs keys beyond the editor's own: Ctrl-B, Ctrl-F (a character),
  // Ctrl-P, Ctrl-N (history, or the lines of a multi-line input), Alt-B,
  // Alt-F (a word), Ctrl-K (kill to the end), Alt-D and Alt-Backspace (kill
  // a word forward, back), Ctrl-W and Ctrl-U keep what they delete too, and
  // kills in a row make one; Ctrl-Y yanks the last kill and Alt-Y after it
  // the one before; Ctrl-T transposes; Ctrl-_ and Ctrl-X Ctrl-U undo (a run
  // of typing is one step), Alt-_ redoes.
  //
  //   editor.set_emacs_keys(true);
  void set_emacs_keys(bool on) {
    emacs_ = on;
    passes_typing_ = false;  // the next typed character begins an undo step, or no longer
  }

  // The caret moves (Left, Right, Ctrl-B, Ctrl-F) and the deletions of one
  // character (Backspace, Delete) and Ctrl-T take a grapheme cluster at a
  // time: a letter with its combining marks, an emoji sequence, a flag.
  //
  //   editor.set_grapheme_moves(true);
  void set_grapheme_moves(bool on) { graphemes_ = on; }

  // The Escape key: an ESC with nothing after it within timeout_ms is the
  // Escape key, which ends a search keeping its match and takes a
  // completion list off the screen; an ESC before another key within that
  // time is that key with Alt. Off, an ESC waits for the next key.
  //
  //   editor.set_escape_key(true);  // 50 ms
  void set_escape_key(bool on, std::int32_t timeout_ms = 50) {
    escape_key_ = on;
    escape_timeout_ms_ = timeout_ms;
  }

  // Bracketed paste: while a line is read, the terminal brackets what is
  // pasted, and it goes into the line as it is, line feeds too (a carriage
  // return, as terminals send line feeds, is taken for one), in one redraw,
  // without ending the line or reaching the program after it. A paste the
  // input's end cuts short ends the line with what came, as Ctrl-D would.
  //
  //   editor.set_bracketed_paste(true);
  void set_bracketed_paste(bool on) { paste_ = on; }

  // What Tab puts after a lone candidate, such as " "; none unless set. A
  // candidate's own suffix (Completions::suffixes) comes first.
  //
  //   editor.set_completion_suffix(" ");
  void set_completion_suffix(String suffix) { completion_suffix_ = suffix; }

  // Highlighting: the line is drawn in the colours the function gives; the
  // caret and the wrapping stay as without them.
  //
  //   editor.set_highlighter(&highlight);
  void set_highlighter(HighlightFunction function, void* context = nullptr);

  // Multi-line input: Enter (and Ctrl-J) end the input when the function
  // says it is complete, and insert a line feed otherwise; Alt-Enter always
  // inserts one. Each line feed starts a row drawn after the continuation
  // prompt; Up and Down (Ctrl-P, Ctrl-N) move between the lines, keeping the
  // column, and reach the history from the first and the last line.
  //
  //   editor.set_multiline(&balanced);
  //   editor.set_continuation_prompt("... ");
  void set_multiline(InputCompleteFunction function, void* context = nullptr);
  void set_continuation_prompt(String prompt) { continuation_ = prompt; }

  // Key bindings: keys are named as "C-a" (Ctrl), "M-b" (Alt), "C-x C-u" (two
  // keys in a row), "Up", "C-Left", "F5", "Tab", "Enter", "Escape",
  // "Backspace" or a character; actions by name ("kill-line", "undo", ...:
  // the table in README), or the program's function. unbind makes the keys
  // do nothing. Each gives false for a name it does not know.
  //
  //   editor.bind("C-o", "undo");
  //   editor.bind("M-u", &upcase_all);
  //   editor.unbind("C-l");
  bool bind(String keys, String action);
  bool bind(String keys, KeyFunction function, void* context = nullptr);
  bool unbind(String keys);

  // The history file. use_history_file names the file and loads it: each
  // line ended from then on is appended to it (empty lines are not), and
  // the history in memory and in the file keep at most max_entries entries.
  // A missing file is an empty history. The file is private: mode 0600.
  // Lines of the file that are no entries (not UTF-8, too long, the torn
  // end of an append) are skipped and kept in the file; history_warning
  // says which. Other programs may use the same file at the same time: a
  // rewrite keeps what they appended. Gives the number of entries loaded, or
  // an error when the file cannot be read at all (the history in memory is
  // then left as it was, and the file is still used for what follows).
  //
  //   Result<std::int32_t> loaded = editor.use_history_file("/home/me/.app_history", 1000);
  //   if (!loaded.ok()) zem::eprintln(loaded.error().message);
  //   if (editor.history_warning()) zem::eprintln(editor.history_warning()->message);
  Result<std::int32_t> use_history_file(String path, std::int32_t max_entries);
  // Replaces the history with the file's newest max_entries entries.
  Result<std::int32_t> load_history();
  // Writes the history to the file, with the lines other programs appended
  // to it since this one loaded it (which join the history in memory): a new
  // file beside it, flushed to disk, then renamed over it, so that the file
  // is always the old one or the new one, whatever happens meanwhile. Gives
  // the number of entries written.
  Result<std::int32_t> save_history();
  // The failure of the last append or rewrite after a line, if it failed.
  const std::optional<Error>& history_error() const { return history_error_; }
  // What the last load skipped (the lines that are no entries), if any.
  const std::optional<Error>& history_warning() const { return history_warning_; }

  // Reads one line, as Readline::read_line_utf8, read_line and read do.
  Result<Runes> read_line_utf8(String prompt);
  Result<String> read_line(String prompt);
  Reading read(String prompt);

  // The read in steps, as the record's: start_read, then read_key whenever
  // standard input is readable until it gives other than editing (the
  // history file has the line by then), then end_read; ScopedRead below
  // makes the first and the last step for the length of a scope.
  void start_read(String prompt);
  ReadStep read_key();
  void end_read();

  // The program's output while a line is read, as the record's.
  void print_above(String output) { r_.print_above(output); }
  void hide() { r_.hide(); }
  void show() { r_.show(); }

 private:
  // The layer's part in the record's read.
  bool on_key(Readline& r, const Key& key, ReadStep& step) override;
  void on_redraw(const Readline& r, View& view) override;
  bool passes_text() const override { return !searching_; }
  KeyOptions key_options() const override;

  // A named action, or the program's function, bound to one key or two.
  struct Binding {
    std::int64_t first = 0;          // the key, or the first of two
    std::int64_t second = 0;         // the second key; 0 for one key
    detail::Command command{};       // the action, when function is null
    KeyFunction function = nullptr;  // the program's function, when bound to one
    void* context = nullptr;         // handed to function
    bool unbound = false;            // the keys do nothing
  };
  // A copy of a line, kept to tell whether a line is still that one. A
  // short line is copied whole, so that an edit anywhere in it copies
  // nothing of the line's own; a longer one shares the line's storage but
  // for its last few code points, so that typing or deleting at its end
  // neither copies the line nor is compared but there.
  struct KeptLine {
    static constexpr std::int32_t kCopied = 256;  // a line up to this long is copied whole
    static constexpr std::int32_t kTail = 32;  // of a longer one, the code points at the end copied

    Runes prefix;                     // the first code points, sharing the line's storage; or none
    std::int32_t tail[kCopied] = {};  // the others, a copy
    std::int32_t tail_len = 0;        // how many there are
    bool kept = false;                // a line is kept

    bool same(const Runes& line) const {
      return kept && line.len() == prefix.len() + tail_len && same_code_points(line);
    }
    bool same_code_points(const Runes& line) const;
    void keep(const Runes& line);
  };
  // The line and its caret, as undo keeps them.
  struct Snapshot {
    Runes text;              // the line
    std::int32_t caret = 0;  // its caret
  };

  bool dispatch(const Key& key, ReadStep& step);
  void record_key(const Key& key);
  const Binding* find_binding(std::int64_t first, std::int64_t second) const;
  bool opens_sequence(std::int64_t first) const;
  bool default_on(std::int64_t first) const;  // a default the key starts is of a feature on
  bool feature_on(std::uint8_t feature) const;
  bool run_binding(const Binding& b, ReadStep& step);
  bool run_command(detail::Command command, ReadStep& step);
  bool add_binding(String keys, Binding b);
  void end_line(Action action, std::int32_t c, ReadStep ending, ReadStep& step);
  void before_edit(bool insertion);
  bool keeps_undo() const { return emacs_ || !bindings_.empty(); }  // some key can undo
  // Typed characters the read passed straight to the record changed the line
  // the hint was asked of.
  void catch_up_with_typing() {
    if (typing_unseen_) {
      typing_unseen_ = false;
      hint_fresh_ = false;
    }
  }
  void undo();
  void redo();
  void kill(const Runes& text, bool backward);
  void remove_range(std::int32_t from, std::int32_t to);
  void insert_text(const Runes& text);
  void yank();
  void yank_pop();
  void kill_line();
  void kill_word(bool backward);
  void transpose();
  void move_cluster(bool backward);
  void delete_cluster(bool backward);
  bool move_line(bool up);
  void paste_text(const Key& key, ReadStep& step);
  void accept_line(ReadStep& step);
  void take_list_off();
  void highlight(const Readline& r, View& view);
  bool other_key(const Key& key, ReadStep& step);
  void note_view_features();
  const Runes* dress_view(const Readline& r, View& view);  // null: a search, which shows no hint

  void begin_line();
  void redraw();
  void complete();
  void cycle_completion();
  bool cycling_key(const Key& key);
  bool search_key(const Key& key, ReadStep& step);
  void start_search(bool forward = false);
  void find_match(std::int32_t from_slot, bool skip_current);
  bool search_turn(bool forward);
  void find_newer(std::int32_t from_slot, bool skip_current);
  void leave_search(bool keep_match);
  void draw_search(View& view);
  void list_candidates(const Array<Runes>& candidates);
  void after_line(ReadStep ending);
  void trim_history();

  Readline r_;                             // the record the reads run on
  CompletionFunction complete_ = nullptr;  // Tab completion, when set
  void* complete_context_ = nullptr;       // handed to complete_
  HintFunction hint_ = nullptr;            // hints, when set
  void* hint_context_ = nullptr;           // handed to hint_
  bool search_on_ = false;                 // Ctrl-R searches
  bool cycle_on_ = false;                  // Tab cycles through the candidates
  String hint_style_ = "2";                // the hint's SGR parameters
  bool mask_ = false;                      // the line is drawn as "*"
  bool hints_alone_ = false;               // hints on, and nothing else changes the view
  Array<Runes> cycle_;                     // the candidates a cycling Tab goes through
  std::int32_t cycle_at_ = -1;             // the one shown; -1 while not cycling
  std::int32_t cycle_from_ = 0;            // where the text a candidate replaces starts
  Runes cycle_line_;                       // the line as shown with the candidate
  std::int32_t cycle_caret_ = 0;           // its caret
  bool tab_pending_ = false;               // the previous key was a Tab that listed nothing
  bool ending_ = false;                    // the key that ends the line is being carried out
  bool committing_ = false;                // that key is Enter: the line gains its "\n"
  Runes hint_runes_;                       // the hint of the line hinted last
  KeptLine hinted_;                        // that line: its hint is asked again once it changes
  // The hint was asked at the last redraw and no key has come since: it is of
  // the line as it stands, which is kept (in hinted_) only once a key that
  // may leave it as it is comes, so that typing copies nothing.
  bool hint_fresh_ = false;
  const Runes* hint_of_ = nullptr;  // the line it was asked of: the record's, or the cycle's
  String search_label_;             // the prompt of a search under way
  bool searching_ = false;          // a search is under way
  bool search_failed_ = false;      // the query matches no entry
  Runes query_;                     // the text searched for
  Runes saved_text_;                // the line before Ctrl-R, for Ctrl-G
  std::int32_t saved_caret_ = 0;    // its caret
  std::int32_t match_slot_ = 0;     // history slot of the match; 0 for none
  std::int32_t match_at_ = 0;       // index of the match in that entry

  // What the minimal redraw last drew; null while it is off.
  readline::detail::MinimalRedraw* minimal_ = nullptr;  // in collected memory

  // The keys and features beyond completion, hints and search.
  bool search_both_ways_ = false;              // Ctrl-S searches forward; a pattern is recalled
  bool search_forward_ = false;                // the search under way goes toward newer entries
  std::int32_t search_from_ = 0;               // the history slot the search began at
  Runes last_query_;                           // the text the last search looked for
  bool emacs_ = false;                         // the emacs keys are on
  bool graphemes_ = false;                     // moves by grapheme cluster
  bool escape_key_ = false;                    // a lone ESC is the Escape key
  std::int32_t escape_timeout_ms_ = 50;        // how long the rest of a key may take
  bool paste_ = false;                         // bracketed paste
  String completion_suffix_;                   // after a lone candidate
  HighlightFunction highlight_ = nullptr;      // the program's colours, when set
  void* highlight_context_ = nullptr;          // handed to highlight_
  Array<Span> spans_;                          // the colours of the redraw under way
  Runes shown_;                                // the line that redraw shows, for highlight_
  InputCompleteFunction multiline_ = nullptr;  // multi-line input, when set
  void* multiline_context_ = nullptr;          // handed to multiline_
  String continuation_;                        // the prompt of the rows after a line feed
  Array<Binding> bindings_;                    // the program's bindings, in the order made
  std::int64_t prefix_ = 0;                    // the first of two keys, while the second is awaited
  detail::Command command_{};                  // the action of the key being carried out
  detail::Command last_command_{};             // the action of the key before it
  Array<Runes> kill_ring_;                     // kills, the newest first
  std::int32_t yank_from_ = 0;                 // where the last yank put its text
  std::int32_t yank_len_ = 0;                  // how many code points it put there
  std::int32_t yank_index_ = 0;                // the kill it put there
  Array<Snapshot> undo_;                       // the line before each step, the latest last
  Array<Snapshot> redo_;                       // steps undone, the latest last
  bool typing_run_ = false;                    // the last step was typing, which goes on
  std::int32_t listed_rows_ = 0;               // rows from a completion list's line to the line

  // The history file.
  detail::HistorySession* history_file_ = nullptr;  // its session; null for none
  std::int32_t max_entries_ = 0;                    // entries kept in memory and in the file
  std::optional<Error> history_error_;              // the last append's or rewrite's failure
  std::optional<Error> history_warning_;            // the lines the last load skipped
};

// A read in steps of an Editor for the length of a scope: start_read when it
// is made, end_read when it goes, whichever way the scope is left.
class ScopedRead {
 public:
  ScopedRead(Editor& e, String prompt) : e_(e) { e_.start_read(prompt); }
  ~ScopedRead() { e_.end_read(); }
  ScopedRead(const ScopedRead&) = delete;
  ScopedRead& operator=(const ScopedRead&) = delete;

 private:
  Editor& e_;
};

}  // namespace readline::extras
