// Key classification of single code points and the dispatch from action to
// operation, with the three operations that grow or end the line. The read
// and its loop are in read_loop.cpp.
#include <algorithm>
#include <optional>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "editor/seams.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "terminal/term.hpp"

namespace readline {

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

std::int32_t g_longest_line = INT32_MAX;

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

void detail::place_text(Readline& r, const std::int32_t* codes, std::int32_t count) {
  if (r.caret != r.text.len()) {
    // Within the line each one moves the rest, or replaces in overwrite
    // mode until the end is reached.
    for (std::int32_t i = 0; i < count; ++i) {
      detail::place_character(r, codes[i]);
    }
    return;
  }
  // What fits goes in before the report, as one at a time would have it.
  std::int64_t room = std::max<std::int64_t>(detail::room_left(r), 0);
  auto fits = static_cast<std::int32_t>(std::min<std::int64_t>(count, room));
  r.text.append(codes, fits);
  r.caret += fits;
  if (fits < count) {
    detail::line_too_long();
  }
}

void Readline::insert_character(std::int32_t c) {
  std::int32_t at = caret;
  detail::place_character(*this, c);
  if (interactive) {
    detail::redraw_edited(*this, at);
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
