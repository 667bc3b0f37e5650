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
//   Search      Ctrl-R: reverse incremental search through the history.
//
// What the layer writes besides the editor's own sequences (term.hpp):
//   ESC [ 2 m        dim, before a hint                     hints
//   ESC [ 0 m        attributes off, after a hint           hints
//   BEL (7)          Tab with nothing to complete           completion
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

using zem::Error;

// What a completion function offers for the text before the caret.
struct Completions {
  Array<String> candidates;  // UTF-8 texts, each a replacement for the text before the caret
  std::int32_t replace = 0;  // code points before the caret that a candidate replaces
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

namespace detail {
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
  // stays on the caret.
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

  // The attributes of the hint: the parameters of an SGR sequence, "2" (dim)
  // unless set, such as "35" (magenta) or "1;35" (bold magenta).
  //
  //   editor.set_hint_style("1;35");
  void set_hint_style(String sgr) { hint_style_ = sgr; }

  // Masking, for a password: every code point of the line is drawn as "*",
  // and no hint is shown. The line itself is as typed.
  //
  //   editor.set_mask(true);
  void set_mask(bool on) { mask_ = on; }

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

  void begin_line();
  void redraw();
  void complete();
  void cycle_completion();
  bool cycling_key(const Key& key);
  bool search_key(const Key& key, ReadStep& step);
  void start_search();
  void find_match(std::int32_t from_slot, bool skip_current);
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
  Array<Runes> cycle_;                     // the candidates a cycling Tab goes through
  std::int32_t cycle_at_ = -1;             // the one shown; -1 while not cycling
  std::int32_t cycle_from_ = 0;            // where the text a candidate replaces starts
  Runes cycle_line_;                       // the line as shown with the candidate
  std::int32_t cycle_caret_ = 0;           // its caret
  bool tab_pending_ = false;               // the previous key was a Tab that listed nothing
  bool ending_ = false;                    // the key that ends the line is being carried out
  Runes hint_runes_;                       // the hint of the redraw under way
  String search_label_;                    // the prompt of a search under way
  bool searching_ = false;                 // a search is under way
  bool search_failed_ = false;             // the query matches no entry
  Runes query_;                            // the text searched for
  Runes saved_text_;                       // the line before Ctrl-R, for Ctrl-G
  std::int32_t saved_caret_ = 0;           // its caret
  std::int32_t match_slot_ = 0;            // history slot of the match; 0 for none
  std::int32_t match_at_ = 0;              // index of the match in that entry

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
