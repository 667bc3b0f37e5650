// The read operation and its input loop, key classification of single code
// points and the dispatch from action to operation, with the three operations
// that grow or end the line.
#include <optional>

#include "editor/internal.hpp"
#include "editor/layout.hpp"
#include "editor/readline.hpp"
#include "editor/seams.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/threads.hpp"
#include "terminal/job_control.hpp"
#include "terminal/term.hpp"

namespace readline {

using zem::Error;

namespace {

// Key codes of the control keys the editor knows.
namespace key {
constexpr std::int32_t nul = 0;
constexpr std::int32_t ctrl_a = 1;
constexpr std::int32_t ctrl_c = 3;
constexpr std::int32_t ctrl_d = 4;
constexpr std::int32_t ctrl_e = 5;
constexpr std::int32_t ctrl_h = 8;
constexpr std::int32_t ctrl_j = 10;
constexpr std::int32_t ctrl_l = 12;
constexpr std::int32_t enter = 13;
constexpr std::int32_t ctrl_u = 21;
constexpr std::int32_t ctrl_w = 23;
constexpr std::int32_t ctrl_z = 26;
constexpr std::int32_t escape = 27;
constexpr std::int32_t backspace = 127;
// The low eight bits of the malformed-input marker -1.
constexpr std::int32_t malformed = 255;
}  // namespace key

// The row on which printing the prompt leaves the cursor. A terminal that
// wraps late keeps the cursor on a row the prompt filled to the margin.
std::int32_t prompt_end_row(String prompt) {
  return detail::measure_prompt(prompt, detail::render_columns()).end.y;
}

std::int32_t g_longest_line = INT32_MAX;

// A paste is drawn once: when a printable key comes while at least this many
// bytes of further input are already waiting, it and the printable keys after
// it go into the line without a redraw for as long as input keeps waiting.
// Typing, and short scripted bursts, are drawn key by key.
constexpr std::int32_t kPasteWaiting = 1024;

// The fewest bytes the key of code point c can have taken; what is known to
// be waiting is counted down by it, so the count never says more than waits.
std::int32_t bytes_at_least(std::int32_t c) {
  if (c < 0x80) {
    return 1;
  }
  if (c < 0x800) {
    return 2;
  }
  return c < 0x10000 ? 3 : 4;
}

// The state of the input loop beside the record: a paste being taken in, and
// the resumption after a stop from outside.
class InputLoop {
 public:
  explicit InputLoop(Readline& r) : r_(r) {}

  // Before the loop waits for a key: the redraw owed after a continue, or the
  // one owed to a paste once no more input waits.
  void before_wait() {
    resume_if_continued();
    if (undrawn_ && waiting_ <= 0) {
      waiting_ = zem::console::input_waiting();
      if (waiting_ <= 0) {
        redraw();
      }
    }
  }

  // Takes key c, classified as a, when it belongs to a paste: true when it
  // has been put into the line without a redraw. Before any other key that
  // acts, a paste is drawn, so that the action starts from the screen that
  // key-by-key drawing would have left.
  bool take_pasted(Action a, std::int32_t c) {
    if (a != Action::insert_character) {
      if (a != Action::nothing) {
        if (undrawn_) {
          redraw();
        }
        waiting_ = 0;  // a sequence took bytes that were not counted
      }
      return false;
    }
    waiting_ -= bytes_at_least(c);
    if (!undrawn_) {
      if (waiting_ <= 0) {
        waiting_ = zem::console::input_waiting();
      }
      if (waiting_ < kPasteWaiting) {
        return false;
      }
    }
    detail::place_character(r_, c);
    undrawn_ = true;
    return true;
  }

  // Waits for the next key on a terminal, making good every stop from
  // outside that comes meanwhile: the note of a continue wakes the wait, so
  // none is missed between the look at the note and the read.
  void wait_for_key() {
    while (!zem::console::wait_for_input(term::termios::continue_note())) {
      resume_if_continued();
      zem::flush_stdout();
    }
  }

  // For a key read cut short by a signal.
  static void on_interrupted_read(void* self) {
    static_cast<InputLoop*>(self)->resume_if_continued();
  }

 private:
  void resume_if_continued() {
    if (term::termios::take_continued()) {
      detail::resume_after_stop(r_);
      undrawn_ = false;
      waiting_ = 0;  // the terminal may have dropped its input queue
    }
  }

  void redraw() {
    r_.refresh_line();
    undrawn_ = false;
  }

  Readline& r_;
  std::int32_t waiting_ = 0;  // bytes known to be waiting after the last key
  bool undrawn_ = false;      // the line changed since it was last drawn
};

// A read: the set-up, then the input loop until an action ends the line, which
// is then in r.text. Gives the error of a failed key read instead. With
// plain, the one-shot read's: input that is no terminal may leave the line
// in plain (detail::plain_line_string gives it).
std::optional<Error> run_read(Readline& r, String prompt, detail::PlainLine* plain = nullptr) {
  ScopedRead read(r, prompt);
  InputLoop loop(r);
  zem::console::OnInterruptedRead on_interrupt(&InputLoop::on_interrupted_read, &loop);
  for (;;) {
    loop.before_wait();
    // What is still buffered (the prompt, the last redraw's final cursor
    // move) must be out before the editor waits, whatever buffering the
    // program gave standard output.
    zem::flush_stdout();
    if (r.interactive) {
      loop.wait_for_key();
    }
    std::int32_t c;
    if (!r.interactive && r.caret == r.text.len()) {
      std::optional<std::int32_t> key = detail::take_plain_text(r, plain);
      if (!key.has_value()) {
        return zem::none;
      }
      c = *key;
    } else {
      Result<std::int32_t> key = r.read_char();
      if (!key.ok()) {
        return key.error();
      }
      c = key.value();
    }
    Action a = r.analyse(c);
    if (r.interactive && loop.take_pasted(a, c)) {
      continue;
    }
    if (r.execute(a, c)) {
      return std::nullopt;
    }
  }
}

}  // namespace

namespace detail {

std::int32_t longest_line() {
  return g_longest_line;
}

void line_too_long() {
  zem::panic("line too long");
}

}  // namespace detail

namespace seams {

std::int32_t longest_line() {
  return g_longest_line;
}

void set_longest_line(std::int32_t longest) {
  g_longest_line = longest;
}

}  // namespace seams

void Readline::start_read(String new_prompt) {
  // A long line makes the collector run on the reading thread.
  zem::join_collector();
  text = Runes();
  caret = 0;
  prompt = new_prompt;
  history_pos = 0;
  prompt_offset = get_prompt_offset(new_prompt);
  if (history.len() > 1) {
    history[0] = Runes();
  } else {
    history.push(Runes());
    history.push(Runes());
  }
  if (!raw_active) {
    enable_raw_mode();
  }
  if (interactive) {
    zem::console::unbuffer_terminal_input();
  }
  caret_row = prompt_end_row(new_prompt);
  zem::print(new_prompt);
}

ReadStep Readline::read_key() {
  // Each key is drawn at once here: a program that feeds keys one at a time
  // gets no paste drawn once. A stop from outside is made good as in the
  // blocking read.
  InputLoop loop(*this);
  zem::console::OnInterruptedRead on_interrupt(&InputLoop::on_interrupted_read, &loop);
  loop.before_wait();
  // What is still buffered (the prompt, the last redraw's final cursor move)
  // must be out before the key is awaited.
  zem::flush_stdout();
  if (interactive) {
    loop.wait_for_key();
  }
  Result<std::int32_t> key = read_char();
  if (!key.ok()) {
    return ReadStep::input_ended;
  }
  std::int32_t c = key.value();
  return execute(analyse(c), c) ? ReadStep::line_ended : ReadStep::editing;
}

void Readline::end_read() {
  if (raw_active) {
    // Hand the terminal back with everything drawn on it.
    zem::flush_stdout();
  }
  disable_raw_mode();
}

Result<Runes> Readline::read_line_utf8(String new_prompt) {
  if (std::optional<Error> failure = run_read(*this, new_prompt)) {
    return *failure;
  }
  return text;
}

Result<String> Readline::read_line(String new_prompt) {
  if (std::optional<Error> failure = run_read(*this, new_prompt)) {
    return *failure;
  }
  return Array_rune_string(text);
}

Result<Runes> read_line_utf8(String prompt) {
  Readline r;
  return r.read_line_utf8(prompt);
}

Result<String> read_line(String prompt) {
  Readline r;
  // What the record's read_line does; but the record ends with this call,
  // and with it the line and the history entry that shares its storage, so
  // the line may stay in the bytes it came in, and the conversion is its last
  // read.
  detail::PlainLine plain;
  if (std::optional<Error> failure = run_read(r, prompt, &plain)) {
    return *failure;
  }
  return detail::plain_line_string(r, plain);
}

Result<std::int32_t> Readline::read_char() {
  std::optional<std::int32_t> c = term::utf8_getchar();
  if (!c.has_value()) {
    return zem::none;
  }
  return *c;
}

Action Readline::analyse(std::int32_t c) {
  // ÿ (255) and everything above the byte range is text. The markers of
  // malformed input (-1) and of input cut short (0) end the read.
  if (c >= 255) {
    return Action::insert_character;
  }
  switch (c & 0xFF) {
    case key::nul:
    case key::ctrl_c:
    case key::ctrl_d:
    case key::malformed:
      return Action::eof;
    case key::ctrl_a:
      return Action::move_cursor_begining;
    case key::ctrl_e:
      return Action::move_cursor_end;
    case key::ctrl_h:
    case key::backspace:
      return Action::delete_left;
    case key::ctrl_j:
    case key::enter:
      return Action::commit_line;
    case key::ctrl_l:
      return Action::clear_screen;
    case key::ctrl_u:
      return Action::delete_line;
    case key::ctrl_w:
      return Action::delete_word_left;
    case key::ctrl_z:
      return Action::suspend;
    case key::escape:
      return analyse_control();
    default:
      return c < 32 ? Action::nothing : Action::insert_character;
  }
}

bool Readline::execute(Action a, std::int32_t c) {
  switch (a) {
    case Action::eof:
      return eof();
    case Action::commit_line:
      return commit_line();
    case Action::insert_character:
      insert_character(c);
      break;
    case Action::delete_left:
      delete_character();
      break;
    case Action::delete_right:
      suppr_character();
      break;
    case Action::delete_word_left:
      delete_word_left();
      break;
    case Action::delete_line:
      delete_line();
      break;
    case Action::move_cursor_left:
      move_cursor_left();
      break;
    case Action::move_cursor_right:
      move_cursor_right();
      break;
    case Action::move_cursor_begining:
      move_cursor_begining();
      break;
    case Action::move_cursor_end:
      move_cursor_end();
      break;
    case Action::move_cursor_word_left:
      move_cursor_word_left();
      break;
    case Action::move_cursor_word_right:
      move_cursor_word_right();
      break;
    case Action::history_previous:
      history_previous();
      break;
    case Action::history_next:
      history_next();
      break;
    case Action::overwrite:
      switch_overwrite();
      break;
    case Action::clear_screen:
      clear_screen();
      break;
    case Action::suspend:
      suspend();
      break;
    case Action::nothing:
      break;
  }
  return false;
}

void detail::place_character(Readline& r, std::int32_t c) {
  if (!r.overwrite_on || r.caret == r.text.len()) {
    if (detail::room_left(r) < 1) {
      detail::line_too_long();
    }
    r.text.insert(r.caret, c);
  } else {
    r.text.set(r.caret, c);
  }
  ++r.caret;
}

void Readline::insert_character(std::int32_t c) {
  detail::place_character(*this, c);
  if (interactive) {
    refresh_line();
  }
}

bool Readline::commit_line() {
  history.insert(1, text);
  text.push('\n');
  caret = text.len();
  if (interactive) {
    refresh_line();
    zem::println("");
  }
  return true;
}

bool Readline::eof() {
  history.insert(1, text);
  caret = text.len();
  if (interactive) {
    refresh_line();
  }
  return true;
}

}  // namespace readline
