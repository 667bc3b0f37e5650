// Module readline: an in-place line editor for ANSI terminals.
//
// A read prints the prompt, puts the terminal on standard input into raw mode,
// and then reads keys one at a time: each key (a UTF-8 character or an escape
// sequence) is classified into an Action, the action is applied to the line,
// and the prompt and the line are redrawn in place, wrapped at the terminal's
// width. Enter, Ctrl-D, Ctrl-C and NUL end the read; the terminal's attributes
// are put back before it returns. When standard input is no terminal, keys are
// read as they come and nothing is drawn.
//
// The record lives on the collected heap's terms: keep a Readline on the stack,
// in static storage or in collected memory, never in memory from new/malloc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/array.hpp"
#include "runtime/result.hpp"
#include "runtime/string.hpp"
#include "terminal/termios.hpp"

namespace readline {

using zem::Array;
using zem::Result;
using zem::String;

// A line of code points.
using Runes = Array<std::int32_t>;

enum class Action : std::uint8_t {
  eof = 0,                      // Ctrl-D, Ctrl-C, NUL, malformed input: ends the read
  nothing = 1,                  // other control keys, unknown sequences
  insert_character = 2,         // printable characters
  commit_line = 3,              // Enter, Ctrl-J: ends the read, the line keeps a "\n"
  delete_left = 4,              // Backspace, Ctrl-H
  delete_right = 5,             // Delete
  delete_word_left = 6,         // Ctrl-W
  delete_line = 7,              // Ctrl-U
  move_cursor_left = 8,         // Left
  move_cursor_right = 9,        // Right
  move_cursor_begining = 10,    // Home, Ctrl-A
  move_cursor_end = 11,         // End, Ctrl-E
  move_cursor_word_left = 12,   // Ctrl-Left
  move_cursor_word_right = 13,  // Ctrl-Right
  history_previous = 14,        // Up
  history_next = 15,            // Down
  overwrite = 16,               // Insert: toggles overwrite mode
  clear_screen = 17,            // Ctrl-L
  suspend = 18,                 // Ctrl-Z
};

// What a step of a read in steps leaves, and how a line ended. The text of
// the line is the same whichever key ended it: only Enter adds its "\n".
enum class ReadStep : std::uint8_t {
  editing = 0,      // the line goes on: read the next key when input is ready
  line_ended = 1,   // Enter (Ctrl-J, Ctrl-M) ended the line; it is in text, with its "\n"
  input_ended = 2,  // standard input ended, or failed, before the line did
  end_of_file = 3,  // Ctrl-D, NUL or malformed input ended the line; it is in text
  interrupted = 4,  // Ctrl-C ended the line; it is in text
};

// Whether the step ended the line (with a key: the line is in text).
constexpr bool line_over(ReadStep s) {
  return s == ReadStep::line_ended || s == ReadStep::end_of_file || s == ReadStep::interrupted;
}

// A line read, and how it ended: with input_ended the line is empty, as the
// input ended before it did.
struct Reading {
  String line;      // UTF-8; ends with "\n" when Enter ended it
  ReadStep ending;  // line_ended, end_of_file, interrupted or input_ended
};

// How the fuller key grammar (KeyOptions::full_grammar) saw a key. Under the
// record's own grammar every key is `plain`, and only c, action, bytes,
// count and codes say anything.
enum class KeyForm : std::uint8_t {
  plain = 0,   // a character or a control key; with alt, the key after an ESC (Alt-b)
  csi = 1,     // ESC [ parameters final: cursor and editing keys, with their modifiers
  ss3 = 2,     // ESC O final: cursor keys in application mode, F1 to F4
  escape = 3,  // the Escape key: an ESC with nothing after it in time
  paste = 4,   // the text of a bracketed paste, in text and text_len
};

// One key as the read decoded it: a character, a control key or a whole
// escape sequence.
inline constexpr std::int32_t kKeyCodes = 8;
inline constexpr std::int32_t kKeyParams = 4;
struct Key {
  std::int32_t c = 0;                    // the code point that began the key (27 for a sequence)
  Action action = Action::nothing;       // what the record does with it
  std::int32_t bytes = 0;                // bytes of input the key took
  std::int32_t count = 0;                // code points of the key, c first
  std::int32_t codes[kKeyCodes] = {};    // the first kKeyCodes of them
  KeyForm form = KeyForm::plain;         // the fuller grammar's reading of it
  bool alt = false;                      // an ESC came before it (Alt-b, Alt-Up)
  std::int32_t code = 0;                 // plain: the character; csi, ss3: the final
  std::int32_t params[kKeyParams] = {};  // csi: its numbers, 0 where left out
  std::int32_t param_count = 0;          // csi: how many numbers it had
  bool odd_params = false;               // csi: private markers ("?", "<") among them
  const std::int32_t* text = nullptr;    // paste: the code points pasted, as they came
  std::int32_t text_len = 0;             // paste: how many
  bool cut = false;                      // the input ended inside the key: it is what came
};

// The key grammar of a read, which a layer above the editor chooses for the
// whole read (ReadHooks::key_options). The default is the record's own
// grammar, byte for byte. The fuller one decodes every sequence whole
// (ESC [ parameters final, ESC O final), reads an ESC before another key as
// Alt with that key, and can take an ESC with nothing after it as the Escape
// key and a bracketed paste as one key.
struct KeyOptions {
  bool full_grammar = false;            // whole sequences and Alt keys, in Key's fuller fields
  bool escape_key = false;              // full_grammar: a lone ESC is the Escape key
  std::int32_t escape_timeout_ms = 50;  // escape_key: how long the rest of a key may take
  bool bracketed_paste = false;         // full_grammar: the terminal is asked to bracket pastes
};

// A colour or other attribute over part of the line: code points from start
// up to end are drawn after ESC [ sgr m, and attributes are reset after them.
struct Span {
  std::int32_t start;  // first code point
  std::int32_t end;    // just after the last
  String sgr;          // the parameters of the SGR sequence, such as "1;31"
};

namespace detail {
class MinimalRedraw;  // what the last redraw drew, for one of only the difference
}  // namespace detail

// What a redraw shows: the record's prompt and line, which a layer above the
// editor may change (a search line in their place, a hint after the line,
// colours, a mask). Columns come from the characters drawn, never from the
// attributes.
struct View {
  String prompt;  // drawn first; escape sequences up to their "m" take no columns
  const std::int32_t* text = nullptr;  // the line's code points
  std::int32_t len = 0;                // how many
  std::int32_t caret = 0;              // code points before the caret
  bool mask = false;                   // every code point of the line drawn as "*"
  const std::int32_t* hint = nullptr;  // drawn after the line; no control characters
  std::int32_t hint_len = 0;           // its code points
  String hint_style;                   // parameters of the hint's SGR sequence ("2": dim)
  const Span* spans = nullptr;         // attributes over parts of the line, in order
  std::int32_t span_count = 0;         // how many
  bool line_feeds_break = false;       // each "\n" of the line ends its row (else drawn ^J)
  String continuation;                 // with line_feeds_break: begins each row after a "\n"

  detail::MinimalRedraw* minimal = nullptr;  // draws only what changed, when it can; null: whole
};

struct Readline;

// A layer above the editor (the opt-in layer of extras/) hooks into a read
// through these: it sees each key before the record acts on it, and each
// redraw before it is drawn. The read loop is the record's own, so a stop
// from outside, a paste, an interrupted read and input that is no terminal
// are handled as in any read. Calls come from the thread that reads, with
// the read's drawing lock held.
class ReadHooks {
 public:
  // Looks at key before the record does; true when the layer has acted on
  // it instead (step then says whether the line ended: editing when not).
  virtual bool on_key(Readline& r, const Key& key, ReadStep& step) = 0;
  // Changes what the redraw shows; view holds the record's own at first.
  virtual void on_redraw(const Readline& r, View& view) = 0;
  // Whether printable keys may go into the line without being shown to
  // on_key one at a time (input that is no terminal taken a run at a time).
  virtual bool passes_text() const = 0;
  // The key grammar of the read, asked once as it starts.
  virtual KeyOptions key_options() const { return KeyOptions{}; }
  // Whether the key on_key just let through to the record finds the line as
  // the last redraw left it (the layer changed nothing of it) and the redraw
  // after it shows the record's own line (not another in its place), so that
  // the record's own word on where its edit changes the line holds. A layer
  // that cannot tell says no, and the redraw compares the line whole. Read
  // after every key the layer lets through: a flag, not a call.
  bool left_line_alone() const { return left_line_alone_; }
  // Whether a typed character (printable, without Alt, not a paste) goes to
  // the record without on_key's look while this holds: a layer says so when
  // it would let it through with the line left alone. The read tells it of
  // each one it passed so (typing_passed), so that the layer knows the line
  // changed since it last looked.
  bool passes_typing() const { return passes_typing_; }
  void typing_passed() { typing_unseen_ = true; }

 protected:
  ~ReadHooks() = default;

  bool left_line_alone_ = false;  // what left_line_alone says; set by on_key
  bool passes_typing_ = false;    // what passes_typing says
  bool typing_unseen_ = false;    // typed characters went by since the layer last cleared it
};

struct Readline {
  bool raw_active = false;               // raw mode is applied by this record
  term::termios::Termios saved_attrs{};  // attributes to restore on leaving raw mode
  Runes text;                            // the line being edited
  std::int32_t caret = 0;                // index in text where the next character goes
  bool overwrite_on = false;             // typing replaces the code point at the caret
  std::int32_t caret_row = 0;            // caret's screen row, from the prompt's first row
  String prompt;                         // prompt of the current read
  std::int32_t prompt_offset = 0;        // prompt bytes inside escape sequences
  Array<Runes> history;                  // 0: line being edited; 1..: earlier lines, newest first
  bool skip_empty_history = false;       // Up passes over empty entries
  std::int32_t history_pos = 0;          // history slot shown; 0 is the edited line
  bool interactive = false;              // standard input is a terminal

  // Memory from new is not scanned by the collector, and the line and history
  // would be collected under the record: new Readline does not compile. A
  // record in collected memory is made with placement new.
  static void* operator new(std::size_t) = delete;
  static void* operator new[](std::size_t) = delete;
  static void* operator new(std::size_t, void* where) noexcept { return where; }

  // Reads one line. The line ends with "\n" when Enter ended it; an error
  // (empty message) means standard input ended first.
  Result<Runes> read_line_utf8(String prompt);
  Result<String> read_line(String prompt);

  // The same, with how the line ended.
  Reading read(String prompt);

  // The read in steps, for programs that wait for input in an event loop of
  // their own; the reads above are built of the same steps. start_read
  // readies the record for a new line, enters raw mode and prints the prompt
  // (hooks: a layer above the editor, or null). read_key reads one key and
  // applies it: call it when standard input is readable. It never waits once
  // the key's first byte is read: a key whose further bytes (the rest of an
  // escape sequence, of a character) are not there yet is kept, and the next
  // call goes on with it. end_read gives the terminal back; it must follow,
  // whichever way the line ended.
  void start_read(String prompt, ReadHooks* hooks = nullptr);
  ReadStep read_key();
  void end_read();

  // Output of the program while a line is read: print_above takes the prompt
  // and the line off the screen, prints output (and a "\n" when it does not
  // end with one) and draws them again below it, the caret where it was. hide
  // takes them off for a program that prints by itself, and show draws them
  // again. Each may be called from any thread: what it draws never mixes
  // with the read's own drawing. Outside a read, print_above just prints.
  void print_above(String output);
  void hide();
  void show();

  // Key input and classification.
  Result<std::int32_t> read_char();
  Action analyse(std::int32_t c);
  Action analyse_control();
  Action analyse_extended_control();
  Action analyse_extended_control_no_eat(std::uint8_t last_c);
  // Runs the operation of action a; true when the read ends.
  bool execute(Action a, std::int32_t c);

  // Operations that end or grow the line.
  void insert_character(std::int32_t c);
  bool commit_line();
  bool eof();

  // Editing operations.
  void delete_character();
  void suppr_character();
  void delete_word_left();
  void delete_line();
  void move_cursor_left();
  void move_cursor_right();
  void move_cursor_begining();
  void move_cursor_end();
  void move_cursor_word_left();
  void move_cursor_word_right();
  void switch_overwrite();
  bool is_break_character(String c) const;

  // History.
  void history_previous();
  void history_next();

  // Screen and job control.
  void clear_screen();
  void suspend();
  void refresh_line();

  // Raw mode of the terminal on standard input.
  void enable_raw_mode();
  void enable_raw_mode_nosig();
  void disable_raw_mode();
};

// A read in steps for the length of a scope: start_read when it is made,
// end_read when it goes, whichever way the scope is left, so that the
// terminal is always given back.
class ScopedRead {
 public:
  ScopedRead(Readline& r, String prompt, ReadHooks* hooks = nullptr) : r_(r) {
    r_.start_read(prompt, hooks);
  }
  ~ScopedRead() { r_.end_read(); }
  ScopedRead(const ScopedRead&) = delete;
  ScopedRead& operator=(const ScopedRead&) = delete;

 private:
  Readline& r_;
};

// The one-shot reads: a fresh record for every call, so no history is kept.
Result<Runes> read_line_utf8(String prompt);
Result<String> read_line(String prompt);

// UTF-8 encoding of code points. Values above U+10FFFF have no encoding and
// contribute nothing; surrogates are encoded like their neighbours.
String Array_rune_string(const Runes& runes);
String rune_str(std::int32_t c);
// Writes the encoding of c into buffer (at least 4 bytes); returns its length.
std::int32_t utf32_decode_to_buffer(std::int32_t c, char* buffer);

// The terminal's window size, as the TIOCGWINSZ request fills it in.
struct Winsize {
  std::uint16_t ws_row;     // rows
  std::uint16_t ws_col;     // columns
  std::uint16_t ws_xpixel;  // width in pixels
  std::uint16_t ws_ypixel;  // height in pixels
};

// Columns of the terminal on standard output; 80 when it cannot be asked, and
// whatever the terminal says otherwise (0 included).
std::int32_t get_screen_columns();

// Rendering arithmetic: the position (column, row) reached by char_count
// one-column characters written from (x_in, y_in) on a screen of
// screen_columns columns. A row filled to the margin moves the position to
// the start of the next row.
struct ScreenPosition {
  std::int32_t x;  // column, from 0
  std::int32_t y;  // row, from the prompt's first row
};
ScreenPosition calculate_screen_position(std::int32_t x_in, std::int32_t y_in,
                                         std::int32_t screen_columns, std::int32_t char_count,
                                         ScreenPosition inp);
// Where a redraw starts the line: the width it draws on (the terminal's, 80
// when it reports none) and the prompt measured on that width. For layers
// above the editor that draw beside the line.
struct PromptLayout {
  std::int32_t columns;     // width the redraw draws on
  std::int32_t rows_above;  // rows of the prompt's lines before its last
  std::int32_t line_x;      // column where the line starts
  std::int32_t line_y;      // row where the line starts, from the prompt's first
};
PromptLayout prompt_layout(String prompt);
// Moves the cursor yoffset rows (down when positive) and then to column xpos.
void shift_cursor(std::int32_t xpos, std::int32_t yoffset);
// The number of prompt bytes from an ESC up to and including the next "m".
std::int32_t get_prompt_offset(String prompt);

}  // namespace readline
