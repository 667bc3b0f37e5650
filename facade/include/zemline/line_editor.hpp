// zemline::LineEditor: the line editor and its opt-in layer (completion,
// hints, search, a history file, the read in steps, the emacs keys, paste,
// colours, multi-line input, key bindings) for programs
// that keep to the standard library's types. It reads as
// readline::extras::Editor reads, byte for byte; nothing of the collected
// heap shows here: the editor underneath lives where the collector looks,
// the heap starts by itself, and a LineEditor may live anywhere (on the
// stack, in a std::unique_ptr, in a container) and be used from any thread,
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemline {

// How a step of a read left the line, and how a line ended.
enum class Step : std::uint8_t {
  editing = 0,      // the line goes on: read the next key when input is ready
  line_ended = 1,   // Enter ended the line; it ends with "\n"
  input_ended = 2,  // standard input ended, or failed, before the line did
  end_of_file = 3,  // Ctrl-D, NUL or malformed input ended the line
  interrupted = 4,  // Ctrl-C ended the line
};

// A line read, and how it ended.
struct Reading {
  std::string line;  // UTF-8; ends with "\n" when Enter ended it; empty with input_ended
  Step ending;       // line_ended, end_of_file, interrupted or input_ended
};

// What a completion function offers for the text before the caret.
struct Completion {
  std::vector<std::string> candidates;  // UTF-8 texts, each a replacement for the replaced bytes
  std::size_t replace = 0;              // bytes before the caret that a candidate replaces
  std::vector<std::string> displays;    // by index: what the list shows ("" or none: itself)
  std::vector<std::string> suffixes;    // by index: put after a lone candidate (none: the editor's)
};

// A colour over part of the line: the bytes from start up to end (the
// characters that start in them) drawn with the parameters of an SGR
// sequence, such as "1;32".
struct Colour {
  std::size_t start = 0;  // first byte
  std::size_t end = 0;    // just after the last
  std::string sgr;        // the SGR parameters
};

// The line (UTF-8) and the caret (bytes from its start) in, the candidates out.
using CompletionFunction = std::function<Completion(std::string_view line, std::size_t caret)>;
// The hint shown after the line, or "" for none.
using HintFunction = std::function<std::string(std::string_view line)>;
// The colours of the line.
using HighlightFunction = std::function<std::vector<Colour>(std::string_view line)>;
// Whether a multi-line input is complete: Enter ends it then, and inserts a
// line feed otherwise.
using InputCompleteFunction = std::function<bool(std::string_view line)>;
// A key bound to the program's function: it may change the line and the
// caret (bytes from the line's start); true ends the input as Enter does.
using KeyFunction = std::function<bool(std::string& line, std::size_t& caret)>;

// What a history file operation did.
struct HistoryResult {
  bool ok = true;            // it worked
  std::int32_t entries = 0;  // entries loaded or written
  std::string error;         // what went wrong, naming the file and the line
  int code = 0;              // the errno behind it; 0 when the file's content was at fault
};

class LineEditor {
 public:
  LineEditor();
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Reads one line: UTF-8, with its "\n" when Enter ended it; no value when
  // standard input ended first.
  std::optional<std::string> read_line(std::string_view prompt);
  // The same, with how the line ended.
  Reading read(std::string_view prompt);

  // The read in steps, for a program's own event loop: start_read, then
  // read_key whenever standard input is readable until it gives other than
  // Step::editing, then end_read (which the destructor makes when it is
  // owed). line() and caret() show the line meanwhile.
  void start_read(std::string_view prompt);
  Step read_key();
  void end_read();
  // The line being read, or the last one (UTF-8), and the caret in bytes.
  std::string line() const;
  std::size_t caret() const;

  // Tab completion: the longest common part of the candidates, then their
  // list on a second Tab; with cycles, each Tab shows the next candidate in
  // the line instead, and Escape goes back to the line as typed. An empty
  // function turns completion off.
  void set_completion(CompletionFunction complete);
  void set_completion_cycles(bool on);
  // Hints after the line while the caret is at its end, drawn with the SGR
  // parameters of set_hint_style ("2", dim, unless set). An empty function
  // turns hints off.
  void set_hints(HintFunction hint);
  void set_hint_style(std::string_view sgr);
  // The line drawn as "*", and no hint.
  void set_mask(bool on);
  // Reverse incremental search on Ctrl-R.
  void set_search(bool on);
  // Up and Down pass over empty entries.
  void set_skip_empty_history(bool on);

  // The opt-in layer's keys and features, as readline::extras::Editor has
  // them (README: the opt-in layer): Ctrl-S and the last pattern again, the
  // emacs keys with the kill ring and undo, moves by grapheme cluster, the
  // Escape key, bracketed paste, a suffix after a lone candidate, colours,
  // multi-line input, and key bindings (false for a name not known). Empty
  // functions turn their feature off.
  void set_search_both_ways(bool on);
  void set_emacs_keys(bool on);
  void set_grapheme_moves(bool on);
  void set_escape_key(bool on, std::int32_t timeout_ms = 50);
  void set_bracketed_paste(bool on);
  void set_completion_suffix(std::string_view suffix);
  void set_highlighter(HighlightFunction highlight);
  void set_multiline(InputCompleteFunction complete);
  void set_continuation_prompt(std::string_view prompt);
  bool bind(std::string_view keys, std::string_view action);
  bool bind(std::string_view keys, KeyFunction function);
  bool unbind(std::string_view keys);

  // The history, oldest entry first. Each ended line is added by the read.
  std::vector<std::string> history() const;
  void set_history(const std::vector<std::string>& entries);
  // Adds an entry as the newest.
  void add_history(std::string_view entry);

  // The history file: use_history_file names it and loads it (a missing file
  // is an empty history), and each ended line is appended to it from then on;
  // at most max_entries entries are kept. load_history reads it again,
  // save_history writes the whole history to it.
  HistoryResult use_history_file(std::string_view path, std::int32_t max_entries);
  HistoryResult load_history();
  HistoryResult save_history();
  // The failure of the last append after a line, if it failed.
  std::optional<std::string> history_error() const;

  // The program's output while a line is read: above the prompt, which is
  // drawn again below it; hide and show take the prompt and the line off the
  // screen and put them back. From any thread.
  void print_above(std::string_view output);
  void hide();
  void show();

  // The editor underneath and the callbacks; the library's own.
  struct Impl;

 private:
  Impl* impl_;  // in collected memory, kept alive by a list in static storage
};

}  // namespace zemline
