// Line rendering: every redraw moves up to the prompt's first row, erases to
// the end of the screen, writes the prompt and the whole line again and puts
// the cursor on the caret, all in one write. The record keeps caret_row; a
// read under way also keeps what was drawn (session.hpp).
//
// Width model: each code point of the line takes the columns terminals give
// it (layout.hpp), and a wide character that does not fit in a row's last
// column starts the next row; the prompt takes the columns of its visible
// characters (escape sequences up to their "m" take none) and each "\n" in it
// starts a new row. A line that ends exactly at the margin gets a "\n" of its
// own, so that terminals that wrap late put the cursor where the arithmetic
// does. Stored text is data, never terminal commands: a control character in
// the line is drawn in caret notation (^[ for ESC), and only the "\n" that
// ends a committed line is written as itself.
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "editor/internal.hpp"
#include "editor/layout.hpp"
#include "editor/readline.hpp"
#include "editor/seams.hpp"
#include "editor/session.hpp"
#include "runtime/console.hpp"
#include "terminal/term.hpp"

namespace readline {

namespace {

seams::ScreenColumns g_columns_override;

// What writing the line found out about it on the way.
struct Written {
  bool plain;      // every code point drawn as one column (printable ASCII, or masked)
  bool committed;  // the line ends with the "\n" of a committed line, drawn as a line feed
};

// Writes the bytes of a redraw through a stack buffer, so that a redraw
// allocates nothing; the output batch the redraw runs in takes them.
class Out {
 public:
  Out() = default;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { flush(); }

  char* room(std::int32_t n) {
    if (used_ + n > kChunk) {
      flush();
    }
    return chunk_ + used_;
  }
  void wrote(std::int32_t n) { used_ += n; }
  void put(String s) {
    if (s.len() > kChunk) {
      flush();
      zem::print(s);
      return;
    }
    std::memcpy(room(s.len()), s.data(), static_cast<std::size_t>(s.len()));
    used_ += s.len();
  }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void flush() {
    if (used_ > 0) {
      zem::print(String::borrow(chunk_, used_));
      used_ = 0;
    }
  }

 private:
  static constexpr std::int32_t kChunk = 4096;
  char chunk_[kChunk];
  std::int32_t used_ = 0;
};

// An SGR sequence: ESC [ parameters m.
void put_attributes(Out& out, String parameters) {
  out.put("\x1b[");
  out.put(parameters);
  out.put('m');
}

// Writes the code points from at to end, in the form they are drawn in
// (detail::draw_form), the printable ASCII of whole blocks at once; false when
// any of them takes other than one column.
bool put_text(Out& out, const std::int32_t* at, const std::int32_t* end) {
  bool plain = true;
  while (at != end) {
    if (end - at >= detail::kAsciiBlock) {
      char* into = out.room(detail::kAsciiBlock);
      if (detail::printable_ascii_block(at, into)) {
        out.wrote(detail::kAsciiBlock);
        at += detail::kAsciiBlock;
        continue;
      }
    }
    // One code point at a time through a block that is not all printable,
    // and near the end of the text.
    const std::int32_t* stop = end - at > detail::kAsciiBlock ? at + detail::kAsciiBlock : end;
    for (; at != stop; ++at) {
      std::int32_t c = *at;
      if (c >= 0x20 && c < 0x7F) {
        out.put(static_cast<char>(c));
        continue;
      }
      plain = false;
      char* into = out.room(detail::kMaxDrawForm);
      out.wrote(detail::draw_form(c, into));
    }
  }
  return plain;
}

// Writes what the view shows after the prompt: the line (masked, or with its
// attributes) and the hint.
Written put_line(Out& out, const View& v) {
  std::int32_t len = v.len;
  Written w{true, false};
  if (detail::committed_newline(v.text, len, v.caret)) {
    w.committed = true;
    --len;  // written as a line feed below
  }
  if (v.mask) {
    for (std::int32_t i = 0; i < len; ++i) {
      out.put('*');
    }
  } else {
    std::int32_t at = 0;
    for (std::int32_t k = 0; k < v.span_count; ++k) {
      const Span& span = v.spans[k];
      std::int32_t start = std::clamp(span.start, at, len);
      std::int32_t stop = std::clamp(span.end, start, len);
      if (start == stop) {
        continue;
      }
      w.plain &= put_text(out, v.text + at, v.text + start);
      put_attributes(out, span.sgr);
      w.plain &= put_text(out, v.text + start, v.text + stop);
      put_attributes(out, "0");
      at = stop;
    }
    w.plain &= put_text(out, v.text + at, v.text + len);
  }
  if (w.committed) {
    out.put('\n');
  }
  if (v.hint_len > 0 && !w.committed) {
    put_attributes(out, v.hint_style);
    (void)put_text(out, v.hint, v.hint + v.hint_len);
    put_attributes(out, "0");
  }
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

namespace {

// The positions come from one of two computations. A line of printable
// ASCII (nearly every line) takes one column a code point, and so does a
// masked one; the closed-form arithmetic of calculate_screen_position places
// such a line at no cost per code point, and the block encoder that writes
// the line tells whether it is one. Any other line is laid out code point by
// code point with the columns terminals give it (wide characters wrap early,
// marks take none, controls drawn in caret notation take two), since
// counting it as one column a code point leaves the cursor off the caret and
// moves each redraw away from the prompt's first row. For a line of
// one-column code points both give the same positions.
detail::Drawn draw_view(const View& v, std::int32_t from_row) {
  std::int32_t columns = detail::render_columns();
  detail::PromptMeasure at = detail::measure_prompt(v.prompt, columns);
  // The width is asked again for the caret, as the window may just have
  // changed; the line's end and the caret then agree with the newer width.
  std::int32_t caret_columns = detail::render_columns();
  detail::PromptMeasure caret_at =
      caret_columns == columns ? at : detail::measure_prompt(v.prompt, caret_columns);

  shift_cursor(0, -from_row);
  term::erase_toend();
  zem::print(v.prompt);
  Written written{};
  {
    Out out;
    written = put_line(out, v);
  }
  ScreenPosition end;
  ScreenPosition caret;
  if (written.plain) {
    end = calculate_screen_position(at.end.x, at.end.y, columns, v.len, {0, 0});
    caret =
        calculate_screen_position(caret_at.end.x, caret_at.end.y, caret_columns, v.caret, {0, 0});
  } else {
    detail::LinePlaces places =
        detail::layout_line(v.text, v.len, v.caret, at.end, columns, v.mask);
    end = places.end;
    caret = caret_columns == columns
                ? places.caret
                : detail::layout_line(v.text, v.caret, v.caret, caret_at.end, caret_columns, v.mask)
                      .caret;
  }
  if (written.plain && written.committed) {
    ++end.y;  // the line feed's own row; layout_line counts it itself
  }
  ScreenPosition line_end = end;
  if (v.hint_len > 0 && !written.committed) {
    end = detail::layout_line(v.hint, v.hint_len, v.hint_len, end, columns, false).end;
  }
  if (end.x == 0 && end.y > at.rows_above) {
    zem::print("\n");
  }
  shift_cursor(caret.x, caret.y - end.y);
  return detail::Drawn{columns, line_end, end, caret, at.rows_above};
}

}  // namespace

void Readline::refresh_line() {
  detail::LockedSession locked(*this);
  detail::Session* s = locked.get();
  if (s != nullptr && s->hidden) {
    return;  // the program has taken the line off the screen
  }
  zem::console::OutputBatch batch;
  View v;
  v.prompt = prompt;
  v.text = text.begin();
  v.len = text.len();
  v.caret = caret;
  if (s != nullptr && s->hooks != nullptr) {
    s->hooks->on_redraw(*this, v);
  }
  detail::Drawn drawn = draw_view(v, caret_row);
  caret_row = drawn.caret.y;
  if (s != nullptr) {
    s->drawn = drawn;
    s->undrawn = false;  // whatever a paste put in without a redraw is on the screen now
  }
}

}  // namespace readline
