// Line rendering: every redraw moves up to the prompt's first row, erases to
// the end of the screen, writes the prompt and the whole line again and puts
// the cursor on the caret. The only screen state kept is caret_row.
//
// Width model: each code point of the line takes one column; the prompt takes
// one column per visible byte (escape sequences up to their "m" take none) and
// each "\n" in it starts a new row. A line that ends exactly at the margin gets
// a "\n" of its own, so that terminals that wrap late put the cursor where the
// arithmetic does.
#include <sys/ioctl.h>

#include <algorithm>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "editor/testing.hpp"
#include "runtime/console.hpp"
#include "terminal/term.hpp"

namespace readline {

namespace {

bool g_columns_override_active = false;
std::int32_t g_columns_override = 0;

// Writes the line as UTF-8 through a stack buffer, so that a redraw allocates
// nothing, and returns the number of "\n" code points in it. The buffer goes
// out once it holds kChunk bytes or more; blocks of ASCII are taken at once
// only where they cannot cross that mark, so the pieces printed are the same
// as one code point at a time would give.
std::int32_t print_line(const Runes& line) {
  constexpr std::int32_t kChunk = 4096;
  char chunk[kChunk + 4];
  std::int32_t used = 0;
  std::int32_t newlines = 0;
  const std::int32_t* at = line.begin();
  const std::int32_t* end = line.end();
  while (at != end) {
    if (used >= kChunk) {
      zem::print(String::borrow(chunk, used));
      used = 0;
    }
    std::int64_t blocks = std::min<std::int64_t>((end - at) / detail::kAsciiBlock,
                                                 (kChunk - used) / detail::kAsciiBlock);
    while (blocks > 0 && detail::narrow_ascii_block(at, chunk + used, newlines)) {
      at += detail::kAsciiBlock;
      used += detail::kAsciiBlock;
      --blocks;
    }
    // One code point at a time through a block that is not all ASCII, and
    // near the end of the line or of the chunk.
    for (std::int32_t i = 0; i < detail::kAsciiBlock && at != end && used < kChunk; ++i) {
      std::int32_t c = *at++;
      if (static_cast<std::uint32_t>(c) < 0x80) {
        chunk[used++] = static_cast<char>(c);
        newlines += c == '\n' ? 1 : 0;
      } else {
        used += utf32_decode_to_buffer(c, chunk + used);
      }
    }
  }
  zem::print(String::borrow(chunk, used));
  return newlines;
}

}  // namespace

namespace testing {

ScreenColumnsOverride::ScreenColumnsOverride(std::int32_t columns)
    : saved_active_(g_columns_override_active), saved_columns_(g_columns_override) {
  g_columns_override_active = true;
  g_columns_override = columns;
}

ScreenColumnsOverride::~ScreenColumnsOverride() {
  g_columns_override_active = saved_active_;
  g_columns_override = saved_columns_;
}

}  // namespace testing

namespace detail {

std::int32_t render_columns() {
  std::int32_t columns = get_screen_columns();
  // A terminal that reports no width (a pseudo-terminal whose size was never
  // set) is drawn on as if it had the width of a failed query.
  return columns < 1 ? kFallbackColumns : columns;
}

PromptMeasure measure_prompt(String prompt, std::int32_t screen_columns) {
  // One pass over the prompt, line by line; within a line, every byte from
  // an ESC up to and including the next "m" (or to the line's end) is hidden,
  // as get_prompt_offset counts it.
  PromptMeasure m{0, 0};
  std::int32_t visible = 0;
  for (std::int32_t i = 0; i < prompt.len(); ++i) {
    char b = prompt[i];
    if (b == '\n') {
      std::int32_t rows = (visible + screen_columns - 1) / screen_columns;
      m.rows_above += rows < 1 ? 1 : rows;
      visible = 0;
    } else if (b == '\x1b') {
      while (i + 1 < prompt.len() && prompt[i + 1] != 'm' && prompt[i + 1] != '\n') {
        ++i;
      }
      if (i + 1 < prompt.len() && prompt[i + 1] == 'm') {
        ++i;
      }
    } else {
      ++visible;
    }
  }
  m.last_columns = visible;
  return m;
}

}  // namespace detail

std::int32_t get_screen_columns() {
  if (g_columns_override_active) {
    return g_columns_override;
  }
  Winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) == -1) {
    return detail::kFallbackColumns;
  }
  return ws.ws_col;
}

ScreenPosition calculate_screen_position(std::int32_t x_in, std::int32_t y_in,
                                         std::int32_t screen_columns, std::int32_t char_count,
                                         ScreenPosition inp) {
  if (screen_columns < 1) {
    screen_columns = detail::kFallbackColumns;  // no row could ever take a character
  }
  ScreenPosition out = inp;
  std::int32_t x = x_in;
  std::int32_t y = y_in;
  out.x = x;
  out.y = y;
  std::int32_t chars_remaining = char_count;
  if (chars_remaining > 0 && x < screen_columns) {
    // Whole rows at once: the result is that of placing the characters row
    // by row, without a pass per row.
    std::int32_t first_row = screen_columns - x;
    if (chars_remaining <= first_row) {
      out.x = x + chars_remaining;
      chars_remaining = 0;
    } else {
      chars_remaining -= first_row;
      std::int32_t full_rows = (chars_remaining - 1) / screen_columns;
      out.y = y + 1 + full_rows;
      out.x = chars_remaining - full_rows * screen_columns;
      chars_remaining = 0;
    }
  }
  while (chars_remaining > 0) {
    std::int32_t chars_this_row = static_cast<std::int64_t>(x) + chars_remaining >= screen_columns
                                      ? screen_columns - x
                                      : chars_remaining;
    out.x = x + chars_this_row;
    out.y = y;
    chars_remaining -= chars_this_row;
    x = 0;
    ++y;
  }
  if (out.x == screen_columns) {
    out.x = 0;
    ++out.y;
  }
  return out;
}

void shift_cursor(std::int32_t xpos, std::int32_t yoffset) {
  if (yoffset > 0) {
    term::cursor_down(yoffset);
  } else if (yoffset < 0) {
    term::cursor_up(-yoffset);
  }
  zem::StackText<24> column;
  column << "\x1b[" << static_cast<std::int64_t>(xpos) + 1 << "G";
  zem::print(column.str());
}

std::int32_t get_prompt_offset(String prompt) {
  std::int32_t visible = 0;
  for (std::int32_t i = 0; i < prompt.len(); ++i) {
    if (prompt[i] == '\x1b') {
      while (i < prompt.len() && prompt[i] != 'm') {
        ++i;
      }
    } else {
      ++visible;
    }
  }
  return prompt.len() - visible;
}

void Readline::refresh_line() {
  std::int32_t columns = detail::render_columns();
  detail::PromptMeasure at = detail::measure_prompt(prompt, columns);
  ScreenPosition end_of_input =
      calculate_screen_position(at.last_columns, at.rows_above, columns, text.len(), {0, 0});
  // The width is asked again for the caret, as the window may just have
  // changed; the line's end and the caret then agree with the newer width.
  std::int32_t caret_columns = detail::render_columns();
  detail::PromptMeasure caret_at =
      caret_columns == columns ? at : detail::measure_prompt(prompt, caret_columns);
  ScreenPosition cursor_pos = calculate_screen_position(caret_at.last_columns, caret_at.rows_above,
                                                        caret_columns, caret, {0, 0});

  shift_cursor(0, -caret_row);
  term::erase_toend();
  zem::print(prompt);
  end_of_input.y += print_line(text);
  if (end_of_input.x == 0 && end_of_input.y > at.rows_above) {
    zem::print("\n");
  }
  shift_cursor(cursor_pos.x, cursor_pos.y - end_of_input.y);
  caret_row = cursor_pos.y;
}

}  // namespace readline
