// Line rendering: every redraw moves up to the prompt's first row, erases to
// the end of the screen, writes the prompt and the whole line again and puts
// the cursor on the caret. The only screen state kept is caret_row.
//
// Width model: each code point of the line takes the columns terminals give
// it (layout.hpp), and a wide character that does not fit in a row's last
// column starts the next row; the prompt takes the columns of its visible
// characters (escape sequences up to their "m" take none) and each "\n" in it
// starts a new row. A line that ends exactly at the margin gets a "\n" of its
// own, so that terminals that wrap late put the cursor where the arithmetic
// does.
#include <sys/ioctl.h>

#include <algorithm>
#include <utility>

#include "editor/internal.hpp"
#include "editor/layout.hpp"
#include "editor/readline.hpp"
#include "editor/seams.hpp"
#include "runtime/console.hpp"
#include "terminal/term.hpp"

namespace readline {

namespace {

seams::ScreenColumns g_columns_override;

// What writing the line found out about it on the way.
struct Written {
  std::int32_t newlines;  // "\n" code points
  bool ascii;             // every code point below 0x80
};

// Writes the line as UTF-8 through a stack buffer, so that a redraw allocates
// nothing. The buffer goes out once it holds kChunk bytes or more; blocks of
// ASCII are taken at once only where they cannot cross that mark, so the
// pieces printed are the same as one code point at a time would give.
Written print_line(const Runes& line) {
  constexpr std::int32_t kChunk = 4096;
  char chunk[kChunk + 4];
  std::int32_t used = 0;
  Written w{0, true};
  const std::int32_t* at = line.begin();
  const std::int32_t* end = line.end();
  while (at != end) {
    if (used >= kChunk) {
      zem::print(String::borrow(chunk, used));
      used = 0;
    }
    std::int64_t blocks = std::min<std::int64_t>((end - at) / detail::kAsciiBlock,
                                                 (kChunk - used) / detail::kAsciiBlock);
    while (blocks > 0 && detail::narrow_ascii_block(at, chunk + used, w.newlines)) {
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
        w.newlines += c == '\n' ? 1 : 0;
      } else {
        used += utf32_decode_to_buffer(c, chunk + used);
        w.ascii = false;
      }
    }
  }
  zem::print(String::borrow(chunk, used));
  return w;
}

}  // namespace

namespace seams {

ScreenColumns screen_columns() {
  return g_columns_override;
}

void set_screen_columns(ScreenColumns columns) {
  g_columns_override = columns;
}

}  // namespace seams

namespace detail {

std::int32_t render_columns() {
  std::int32_t columns = get_screen_columns();
  // A terminal that reports no width (a pseudo-terminal whose size was never
  // set) is drawn on as if it had the width of a failed query.
  return columns < 1 ? kFallbackColumns : columns;
}

}  // namespace detail

std::int32_t get_screen_columns() {
  if (g_columns_override.active) {
    if (g_columns_override.first >= 0) {
      return std::exchange(g_columns_override.first, -1);
    }
    return g_columns_override.columns;
  }
  // Standard output first, as it is what is drawn on; when it is no terminal
  // (a pipe into another program), the terminal the keys come from.
  Winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) == -1 && ioctl(0, TIOCGWINSZ, &ws) == -1) {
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
  std::int32_t hidden = 0;
  for (std::int32_t i = 0; i < prompt.len();) {
    if (prompt[i] == '\x1b') {
      std::int32_t end = detail::escape_end(prompt, i);
      hidden += end - i;
      i = end;
    } else {
      ++i;
    }
  }
  return hidden;
}

// The positions come from one of two computations. A line of ASCII (nearly
// every line) takes one column a code point: the editor puts no ASCII control
// into a line but the "\n" of a committed one, which keeps its column. The
// closed-form arithmetic of calculate_screen_position places such a line at
// no cost per code point, and the block encoder that writes the line tells
// whether it is one. Any other line is laid out code point by code point with
// the columns terminals give it (wide characters wrap early, marks take
// none), since counting it as one column a code point leaves the cursor off
// the caret and moves each redraw away from the prompt's first row. For a
// line of one-column code points both give the same positions.
void Readline::refresh_line() {
  std::int32_t columns = detail::render_columns();
  detail::PromptMeasure at = detail::measure_prompt(prompt, columns);
  // The width is asked again for the caret, as the window may just have
  // changed; the line's end and the caret then agree with the newer width.
  std::int32_t caret_columns = detail::render_columns();
  detail::PromptMeasure caret_at =
      caret_columns == columns ? at : detail::measure_prompt(prompt, caret_columns);

  shift_cursor(0, -caret_row);
  term::erase_toend();
  zem::print(prompt);
  Written written = print_line(text);
  ScreenPosition end_of_input;
  ScreenPosition cursor_pos;
  if (written.ascii) {
    end_of_input = calculate_screen_position(at.end.x, at.end.y, columns, text.len(), {0, 0});
    end_of_input.y += written.newlines;
    cursor_pos =
        calculate_screen_position(caret_at.end.x, caret_at.end.y, caret_columns, caret, {0, 0});
  } else {
    detail::LinePlaces places =
        detail::layout_line(text.begin(), text.len(), caret, at.end, columns);
    end_of_input = places.end;
    cursor_pos =
        caret_columns == columns
            ? places.caret
            : detail::layout_line(text.begin(), caret, caret, caret_at.end, caret_columns).caret;
  }
  if (end_of_input.x == 0 && end_of_input.y > at.rows_above) {
    zem::print("\n");
  }
  shift_cursor(cursor_pos.x, cursor_pos.y - end_of_input.y);
  caret_row = cursor_pos.y;
}

}  // namespace readline
