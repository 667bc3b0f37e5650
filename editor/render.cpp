// Line rendering: every redraw moves up to the prompt's first row, erases to
// the end of the screen, writes the prompt and the whole line again and puts
// the cursor on the caret, all in one write. A line taller than the screen is
// drawn as a window of as many rows as the screen has, the caret's among
// them, from the window's first row, so that no redraw scrolls rows of it (or
// of what was above it) away. The record keeps caret_row (the rows from the
// first row drawn to the caret); a read under way also keeps what was drawn
// and the screen's size (session.hpp).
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

#include "editor/drawn_line.hpp"
#include "editor/internal.hpp"
#include "editor/layout.hpp"
#include "editor/minimal_redraw.hpp"
#include "editor/readline.hpp"
#include "editor/seams.hpp"
#include "editor/session.hpp"
#include "editor/terminal_kind.hpp"
#include "runtime/console.hpp"
#include "terminal/term.hpp"

namespace readline {

namespace {

seams::ScreenSize g_size_override;

// What of the view a redraw writes after the prompt: the line's code points
// from from up to to, the committed line's line feed, the hint's from
// hint_from up to hint_to.
struct Part {
  std::int32_t from;
  std::int32_t to;
  bool newline;
  std::int32_t hint_from;
  std::int32_t hint_to;
  std::int32_t from_skip = 0;  // characters of from's caret notation left out
  std::int32_t to_keep = 0;    // characters of to's caret notation written
};

// Writes the bytes of a redraw straight into the output batch the redraw
// runs in (every redraw does), so that nothing is copied on the way but
// into it; without one, through a stack buffer, so that a redraw allocates
// nothing.
class Out {
 public:
  Out() : batch_(zem::console::OutputBatch::current()) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { flush(); }

  // Room for n bytes (at most kRoom), then wrote says how many were written.
  char* room(std::int32_t n) {
    if (batch_ != nullptr) {
      return batch_->room(static_cast<std::size_t>(n));
    }
    if (used_ + n > kChunk) {
      flush();
    }
    return chunk_ + used_;
  }
  void wrote(std::int32_t n) {
    if (batch_ != nullptr) {
      batch_->wrote(static_cast<std::size_t>(n));
      return;
    }
    used_ += n;
  }
  void put(std::string_view s) {
    auto n = static_cast<std::int32_t>(s.size());
    if (n > kRoom) {
      flush();
      if (batch_ != nullptr) {
        batch_->add(s.data(), s.size());
      } else {
        zem::print(String::borrow(s.data(), n));
      }
      return;
    }
    if (n == 0) {
      return;  // an empty view may have no storage behind it
    }
    std::memcpy(room(n), s.data(), s.size());
    wrote(n);
  }
  void put(String s) { put(s.view()); }
  void put(const char* s) { put(std::string_view(s)); }
  void put(char c) {
    *room(1) = c;
    wrote(1);
  }
  void flush() {
    if (used_ > 0) {
      zem::print(String::borrow(chunk_, used_));
      used_ = 0;
    }
  }

 private:
  static constexpr std::int32_t kChunk = 4096;
  static constexpr std::int32_t kRoom = 1024;
  zem::console::OutputBatch* batch_;  // the batch to write into; null for none
  char chunk_[kChunk];                // the bytes not yet printed, without a batch
  std::int32_t used_ = 0;             // how many
};

// Parameters of an SGR sequence short enough to be written in one step.
constexpr std::int32_t kShortParameters = 64;

// An SGR sequence: ESC [ parameters m.
void put_attributes(Out& out, String parameters) {
  const std::int32_t n = parameters.len();
  if (n > kShortParameters) {
    out.put("\x1b[");
    out.put(parameters);
    out.put('m');
    return;
  }
  // The usual short ones ("2", "0", "1;31") in one step.
  char* into = out.room(n + 3);
  into[0] = '\x1b';
  into[1] = '[';
  std::memcpy(into + 2, parameters.data(), static_cast<std::size_t>(n));
  into[n + 2] = 'm';
  out.wrote(n + 3);
}

// Writes the code points from at to end, in the form they are drawn in
// (detail::draw_form), the printable ASCII of whole blocks at once.
void put_text(Out& out, const std::int32_t* at, const std::int32_t* end) {
  while (at != end) {
    if (end - at >= detail::kAsciiBlock) {
      char* into = out.room(detail::kAsciiBlock);
      if (detail::printable_ascii_block(at, into)) {
        out.wrote(detail::kAsciiBlock);
        at += detail::kAsciiBlock;
        continue;
      }
      out.wrote(0);
    }
    // One code point at a time through a block that is not all printable,
    // and near the end of the text, into room for the longest forms.
    const std::int32_t* stop = end - at > detail::kAsciiBlock ? at + detail::kAsciiBlock : end;
    char* into = out.room(static_cast<std::int32_t>(stop - at) * detail::kMaxDrawForm);
    std::int32_t n = 0;
    for (; at != stop; ++at) {
      std::int32_t c = *at;
      if (c >= 0x20 && c < 0x7F) {
        into[n++] = static_cast<char>(c);
        continue;
      }
      n += detail::draw_form(c, into + n);
    }
    out.wrote(n);
  }
}

// The view's line as a redraw writes it: from the bytes the read's last
// redraws kept when there are some (brought up to this line), else encoded
// here.
struct LineText {
  const View& v;
  const detail::DrawnLine* kept;  // null: none

  // The code points from `from` up to `to`, in the form they are drawn in.
  void put(Out& out, std::int32_t from, std::int32_t to) const {
    if (kept != nullptr) {
      out.put(kept->bytes(from, to));
    } else {
      put_text(out, v.text + from, v.text + to);
    }
  }
};

// Writes the line's code points from `from` up to `to` as LineText does,
// except that with the view's line feeds breaking rows each "\n" is a
// carriage return, a line feed and the continuation prompt, outside the
// attributes sgr (none when empty) of the text around it.
void put_rows(Out& out, const LineText& line, std::int32_t from, std::int32_t to, String sgr) {
  const View& v = line.v;
  if (!v.line_feeds_break) {
    line.put(out, from, to);
    return;
  }
  for (;;) {
    auto feed = static_cast<std::int32_t>(std::find(v.text + from, v.text + to, '\n') - v.text);
    line.put(out, from, feed);
    if (feed == to) {
      return;
    }
    if (!sgr.empty()) {
      put_attributes(out, "0");
    }
    out.put("\r\n");
    out.put(v.continuation);
    if (!sgr.empty()) {
      put_attributes(out, sgr);
    }
    from = feed + 1;
  }
}

// Writes the characters from skip up to keep of the caret notation of a
// control character (which is ASCII, a byte a column).
void put_form_part(Out& out, std::int32_t c, std::int32_t skip, std::int32_t keep) {
  char form[detail::kMaxDrawForm];
  std::int32_t n = std::min(detail::draw_form(c, form), keep);
  for (std::int32_t k = skip; k < n; ++k) {
    out.put(form[k]);
  }
}

// Writes the hint's code points from from up to to, in its attributes.
void put_hint(Out& out, const View& v, std::int32_t from, std::int32_t to) {
  put_attributes(out, v.hint_style);
  put_text(out, v.hint + from, v.hint + to);
  put_attributes(out, "0");
}

// Writes the part of what the view shows after the prompt: the line (masked,
// or with its attributes) and the hint. The caret notation of a control
// character cut by the part's first or last row is written in part.
void put_line(Out& out, const LineText& line, const Part& p) {
  const View& v = line.v;
  if (p.from == p.to && p.to_keep > 0) {
    put_form_part(out, v.text[p.to], p.from_skip, p.to_keep);
  } else if (v.mask) {
    for (std::int32_t i = p.from; i < p.to; ++i) {
      out.put('*');
    }
  } else {
    std::int32_t at = p.from;
    if (p.from_skip > 0 && at < p.to) {
      put_form_part(out, v.text[at], p.from_skip, detail::kMaxDrawForm);
      ++at;
    }
    for (std::int32_t k = 0; k < v.span_count; ++k) {
      const Span& span = v.spans[k];
      std::int32_t start = std::clamp(span.start, at, p.to);
      std::int32_t stop = std::clamp(span.end, start, p.to);
      if (start == stop) {
        continue;
      }
      put_rows(out, line, at, start, String());
      put_attributes(out, span.sgr);
      put_rows(out, line, start, stop, span.sgr);
      put_attributes(out, "0");
      at = stop;
    }
    put_rows(out, line, at, p.to, String());
    if (p.to_keep > 0) {
      put_form_part(out, v.text[p.to], 0, p.to_keep);
    }
  }
  if (p.newline) {
    out.put('\n');
  }
  if (p.hint_to > p.hint_from) {
    put_hint(out, v, p.hint_from, p.hint_to);
  }
}

}  // namespace

namespace seams {

ScreenSize screen_size() {
  return g_size_override;
}

void set_screen_size(ScreenSize size) {
  g_size_override = size;
}

}  // namespace seams

namespace {

// What one query of the terminal says.
struct Asked {
  std::int32_t columns;  // as the terminal says (0 included); 80 when it cannot be asked
  std::int32_t rows;     // 0 when it cannot be asked
};

// One query of the terminal: standard output first, as it is what is drawn
// on; when it is no terminal (a pipe into another program), the terminal the
// keys come from.
Asked ask_terminal() {
  if (g_size_override.active) {
    std::int32_t columns = g_size_override.columns;
    if (g_size_override.first >= 0) {
      columns = std::exchange(g_size_override.first, -1);
    }
    return {columns, g_size_override.rows};
  }
  Winsize ws{};
  if (ioctl(1, TIOCGWINSZ, &ws) == -1 && ioctl(0, TIOCGWINSZ, &ws) == -1) {
    return {detail::kFallbackColumns, 0};
  }
  return {ws.ws_col, ws.ws_row};
}

}  // namespace

namespace detail {

ScreenSize ask_screen_size() {
  Asked a = ask_terminal();
  // A terminal that reports no width (a pseudo-terminal whose size was never
  // set) is drawn on as if it had the width of a failed query.
  return ScreenSize{a.columns < 1 ? kFallbackColumns : a.columns, a.rows < 1 ? 0 : a.rows};
}

std::int32_t render_columns() {
  return ask_screen_size().columns;
}

}  // namespace detail

std::int32_t get_screen_columns() {
  return ask_terminal().columns;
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
  char column[term::kMaxSequence];
  zem::print(String::borrow(column, term::write_move(column, std::int64_t{xpos} + 1, 'G')));
}

namespace {

// What shift_cursor writes, at into (2 * kMaxSequence bytes of room); gives
// how many bytes. Inline in each redraw: a call of its own, which saves and
// restores the registers of the longer moves it may write, cost a redraw
// about as much as writing its moves.
[[gnu::always_inline]] inline std::int32_t write_shift(char* into, std::int32_t xpos,
                                                       std::int32_t yoffset) {
  std::int32_t n = 0;
  if (yoffset > 0) {
    n = term::write_move(into, yoffset, 'B');
  } else if (yoffset < 0) {
    n = term::write_move(into, -std::int64_t{yoffset}, 'A');
  }
  return n + term::write_move(into + n, std::int64_t{xpos} + 1, 'G');
}

void put_shift(Out& out, std::int32_t xpos, std::int32_t yoffset) {
  out.wrote(write_shift(out.room(2 * term::kMaxSequence), xpos, yoffset));
}

// What go_up_and_erase writes, into out.
void put_up_and_erase(Out& out, std::int32_t from_row, bool from_top) {
  char* into = out.room(6 * term::kMaxSequence);
  std::int32_t n = write_shift(into, from_top ? 1 : 0, -from_row);
  n += term::write_erase(into + n, 'J');
  if (from_top) {
    n += write_shift(into + n, 0, 0);
    n += term::write_erase(into + n, 'K');
  }
  out.wrote(n);
}

}  // namespace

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

// What a redraw draws on, and from where.
struct Frame {
  detail::ScreenSize size;       // the screen's
  detail::Clusters clusters;     // how the terminal draws clusters of code points
  std::int32_t from_row;         // rows from the cursor up to the row the redraw starts on
  std::int32_t kept_top;         // the first row the last redraw at this size drew
  bool from_top;                 // that row is the screen's top row (the last redraw filled it)
  detail::DrawnLine* kept;       // the line as the read's last redraws drew it; null for none
  detail::PromptMeasure prompt;  // where the view's prompt puts the line, at this size
  const Runes* line;             // the record's line, which the view's text may be
  std::int32_t known;            // code points of the view's text known to be kept's; -1: none
};

// Where the code points of a one-column line written from start land: those
// on the rows from first to last, as rows_of finds them for any line.
detail::RowSpan plain_rows_of(std::int32_t len, ScreenPosition start, std::int32_t columns,
                              std::int32_t first, std::int32_t last) {
  // Code point i lands on row start.y + (start.x + i) / columns.
  auto index_at_row = [&](std::int64_t row) {
    std::int64_t i = (row - start.y) * columns - start.x;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(i, 0, len));
  };
  detail::RowSpan span{index_at_row(first), index_at_row(std::int64_t{last} + 1), start};
  if (span.to > span.from) {
    std::int64_t reach = std::int64_t{start.x} + span.to - 1;
    span.after = {static_cast<std::int32_t>(reach % columns) + 1,
                  start.y + static_cast<std::int32_t>(reach / columns)};
  } else {
    span.from = span.to;
  }
  return span;
}

// Writes the escape sequences of the prompt before byte until (without the
// line feeds some hold), so that the rest of it is drawn in the attributes
// the whole of it would leave.
void put_prompt_attributes(Out& out, String prompt, std::int32_t until) {
  for (std::int32_t i = 0; i < until;) {
    if (prompt[i] != '\x1b') {
      ++i;
      continue;
    }
    std::int32_t end = detail::escape_end(prompt, i);
    for (; i < end; ++i) {
      if (prompt[i] != '\n') {
        out.put(prompt[i]);
      }
    }
  }
}

// The positions come from one of two computations. A line of printable
// ASCII (nearly every line) takes one column a code point, and so does a
// masked one; the closed-form arithmetic of calculate_screen_position places
// such a line at no cost per code point. Any other line is laid out unit by
// unit with the columns the terminal gives it (wide characters wrap early,
// marks take none, controls drawn in caret notation take two, clusters the
// terminal draws as one picture take its columns), since counting it as one
// column a code point leaves the cursor off the caret and moves each redraw
// away from the prompt's first row. For a line of one-column code points
// both give the same positions.
//
// What fits the screen is drawn whole, as it always was. A prompt and line
// taller than the screen are drawn as a window of the screen's rows, from
// the window's first row: the redraw never writes past the screen's last
// row, so it scrolls nothing into the terminal's scrollback once the window
// fills the screen, and the caret's row is always on it.
detail::Drawn draw_view(const View& v, const Frame& f) {
  const std::int32_t columns = f.size.columns;
  const detail::PromptMeasure at = f.prompt;
  const bool committed = !v.line_feeds_break && detail::committed_newline(v.text, v.len, v.caret);
  const std::int32_t len = committed ? v.len - 1 : v.len;  // the line feed is written as such
  // The line's bytes as the last redraws drew it, brought up to this one:
  // only what changed is encoded again.
  detail::DrawnLine* kept = v.mask ? nullptr : f.kept;
  const std::int32_t same = kept != nullptr ? kept->take(v.text, v.len, f.line, f.known) : 0;
  const bool plain =
      v.mask || (kept != nullptr ? kept->plain() >= len : detail::all_printable_ascii(v.text, len));
  // Rows broken by line feeds start after the continuation prompt. A line
  // without one lays out as any other, and is drawn as a window when taller
  // than the screen (a whole draw of it would scroll its first rows away,
  // the caret's too).
  const bool breaks =
      v.line_feeds_break && !v.mask && std::find(v.text, v.text + v.len, '\n') != v.text + v.len;
  detail::RowBreaks row_breaks{};
  if (breaks) {
    row_breaks.continuation = detail::measure_prompt(v.continuation, columns, f.clusters).end;
  }
  bool broken_end = false;
  ScreenPosition end;
  ScreenPosition caret;
  if (plain) {
    if (kept != nullptr) {
      // Not laid out unit by unit: where the last layout stood is no longer
      // this line's (a character before it may have changed its width).
      kept->resume.index = -1;
    }
    end = calculate_screen_position(at.end.x, at.end.y, columns, v.len, {0, 0});
    // A caret at the end of the line (typing there) stands where the line ends.
    caret = v.caret == v.len
                ? end
                : calculate_screen_position(at.end.x, at.end.y, columns, v.caret, {0, 0});
    if (committed) {
      ++end.y;  // the line feed's own row; layout_line counts it itself
    }
  } else {
    detail::LinePlaces places =
        kept != nullptr && !breaks
            ? detail::layout_line_resuming(v.text, v.len, v.caret, at.end, columns, f.clusters,
                                           kept->resume, same)
            : detail::layout_line(v.text, v.len, v.caret, at.end, columns, v.mask,
                                  breaks ? &row_breaks : nullptr, f.clusters);
    end = places.end;
    broken_end = places.broken_end;
    caret = places.caret;
  }
  const ScreenPosition line_end = end;
  const bool hinted = v.hint_len > 0 && !committed;
  if (hinted) {
    // A hint of printable ASCII, the usual one, takes a column a code point.
    end = detail::all_printable_ascii(v.hint, v.hint_len)
              ? calculate_screen_position(end.x, end.y, columns, v.hint_len, {0, 0})
              : detail::layout_line(v.hint, v.hint_len, v.hint_len, end, columns, false, nullptr,
                                    f.clusters)
                    .end;
  }
  // A last row filled to the margin: a line feed puts the cursor where the
  // arithmetic does, also on terminals that wrap late. A line feed of the
  // line left the cursor where the arithmetic has it; a filled row did not.
  const bool at_row_start = broken_end && end.x == line_end.x && end.y == line_end.y;
  const bool margin = end.x == 0 && end.y > at.rows_above && !at_row_start;
  detail::Drawn drawn{columns, line_end, end, caret, at.rows_above};
  drawn.rows = f.size.rows;
  drawn.caret_index = v.caret;
  // The opt-in minimal redraw writes only the difference when it can.
  if (v.minimal != nullptr && v.minimal->draw(v, {columns, f.size.rows, at.end, end, caret,
                                                  f.from_row, plain, committed, margin})) {
    drawn.on_margin_row = margin && caret.x == end.x && caret.y == end.y;
    return drawn;
  }
  const LineText line_text{v, kept};
  Out out;

  // A view whose line feeds break rows is drawn whole, however tall, when
  // its continuation prompt takes more than a row.
  if (f.size.rows < 1 || end.y < f.size.rows || (breaks && row_breaks.continuation.y > 0)) {
    put_up_and_erase(out, f.from_row, f.from_top);
    out.put(v.prompt);
    if (kept != nullptr && v.span_count == 0 && !breaks && !committed) {
      // The line as it was kept, and its hint (what put_line writes of them).
      out.put(kept->bytes(0, len));
      if (hinted) {
        put_hint(out, v, 0, v.hint_len);
      }
    } else {
      put_line(out, line_text, Part{0, len, committed, 0, hinted ? v.hint_len : 0});
    }
    if (margin) {
      out.put('\n');
    }
    put_shift(out, caret.x, caret.y - end.y);
    drawn.on_margin_row = margin && caret.x == end.x && caret.y == end.y;
    return drawn;
  }

  const std::int32_t rows = f.size.rows;
  const std::int32_t line_row = detail::settle(at.end, columns).y;
  const std::int32_t top =
      detail::choose_top(f.kept_top, caret.y, end.y, rows, line_row, committed);
  const std::int32_t bottom = top + rows - 1;
  detail::RowSpan line = plain ? plain_rows_of(len, at.end, columns, top, bottom)
                               : detail::rows_of(v.text, len, at.end, columns, v.mask, f.clusters,
                                                 top, bottom, breaks ? &row_breaks : nullptr);
  detail::RowSpan hint{0, 0, line_end};
  if (hinted) {
    hint = detail::rows_of(v.hint, v.hint_len, line_end, columns, false, f.clusters, top, bottom);
  }
  const bool newline = committed && end.y <= bottom;
  // The window fills the screen: from the second such redraw on, it starts
  // in the screen's top left corner.
  put_up_and_erase(out, f.from_row, true);
  // Where the cursor stands after each part, in rows from the prompt's first.
  ScreenPosition cursor{0, top};
  drawn.prompt_from = v.prompt.len();
  if (top <= at.end.y) {
    drawn.prompt_from = detail::prompt_row_start(v.prompt, columns, f.clusters, top);
    put_prompt_attributes(out, v.prompt, drawn.prompt_from);
    out.put(v.prompt.substr(drawn.prompt_from, v.prompt.len()));
    cursor = at.end;
  }
  drawn.top = top;
  drawn.text_from = line.from;
  if (line.continued) {
    out.put(v.continuation);  // the line feed before its row is above the window
    cursor = {row_breaks.continuation.x, top};
  }
  put_line(out, line_text,
           Part{line.from, line.to, newline, hint.from, hint.to, line.from_skip, line.to_keep});
  if (line.to > line.from || line.to_keep > 0) {
    cursor = line.after;
  }
  if (newline) {
    cursor = end;
  }
  if (hint.to > hint.from) {
    cursor = hint.after;
  }
  if (margin && end.y <= bottom) {
    out.put('\n');
    cursor = end;
    drawn.on_margin_row = caret.x == end.x && caret.y == end.y;
  }
  put_shift(out, caret.x, caret.y - cursor.y);
  return drawn;
}

// The measure of prompt at the given width: the read's last one while the
// prompt is the same String (which a read keeps for all its redraws unless
// a layer's view puts another in its place).
detail::PromptMeasure measured_prompt(detail::MeasuredPrompt& kept, String prompt,
                                      std::int32_t columns, detail::Clusters clusters) {
  if (prompt.data() != kept.prompt.data() || prompt.len() != kept.prompt.len() ||
      columns != kept.columns || clusters != kept.clusters || prompt.empty()) {
    kept = {prompt, columns, clusters, detail::measure_prompt(prompt, columns, clusters)};
  }
  return kept.measure;
}

}  // namespace

namespace detail {

// From the screen's top left corner, tmux (scroll-on-clear) takes an erase
// to the end of the screen for a clear of the screen and first copies the
// whole screen into its scrollback, on every redraw: there the erase starts
// one column in, and the first row is erased on its own, which leaves the
// same screen.
void go_up_and_erase(std::int32_t from_row, bool from_top) {
  Out out;
  put_up_and_erase(out, from_row, from_top);
}

bool starts_on_top_row(const Readline& r, const Session& s) {
  const Drawn& last = s.drawn;
  return last.columns == s.size.columns && last.rows == s.size.rows && s.size.rows > 0 &&
         last.end.y - last.top + 1 >= s.size.rows && r.caret_row == last.caret.y - last.top;
}

View view_of(const Readline& r, Session* s) {
  View v;
  v.prompt = r.prompt;
  v.text = r.text.begin();
  v.len = r.text.len();
  v.caret = r.caret;
  if (s != nullptr && s->hooks != nullptr) {
    s->hooks->on_redraw(r, v);
  }
  return v;
}

std::int32_t rewrapped_caret_row(const View& v, const Drawn& d, std::int32_t columns,
                                 Clusters clusters) {
  // The terminal joins the rows that wrapped into one another and wraps them
  // again, from the first row drawn (the row above it ended with a line
  // feed, or is the shell's), and the cursor keeps to its character.
  std::int32_t prompt_from = std::min(d.prompt_from, v.prompt.len());
  PromptMeasure at =
      measure_prompt(v.prompt.substr(prompt_from, v.prompt.len()), columns, clusters);
  std::int32_t from = std::clamp(d.text_from, 0, v.len);
  std::int32_t caret = std::clamp(d.caret_index, from, v.len);
  // Rows a line feed broke stay broken: the terminal rewraps each apart.
  RowBreaks row_breaks{};
  if (v.line_feeds_break && !v.mask) {
    row_breaks.continuation = measure_prompt(v.continuation, columns, clusters).end;
  }
  // A first row drawn after a line feed begins with the continuation prompt.
  ScreenPosition begin = at.end;
  if (v.line_feeds_break && !v.mask && from > 0 && v.text[from - 1] == '\n') {
    begin = row_breaks.continuation;
  }
  LinePlaces places = layout_line(v.text + from, caret - from, caret - from, begin, columns, v.mask,
                                  v.line_feeds_break && !v.mask ? &row_breaks : nullptr, clusters);
  // The line feed after a row filled to the margin is no wrap: the row it
  // opened stays a row of its own below the others.
  return d.on_margin_row ? places.reached.y + 1 : places.caret.y;
}

}  // namespace detail

namespace {

// The redraw of r. changed_from: where the one of the record's own edits
// that asks for it changed the line (kLineUnchanged: nowhere), or -1 when
// that is not known. What an edit says counts only while the read carries
// out a key of its own; a redraw asked for by anything else (a layer, the
// program, a resize) compares the line with what was drawn.
void redraw(Readline& r, std::int32_t changed_from) {
  detail::LockedSession locked(r);
  detail::Session* s = locked.get();
  if (s != nullptr) {
    // Kept also while nothing is drawn (hidden, masked): the lowest change
    // since the line was last taken.
    if (changed_from < 0 || s->acting == Action::nothing) {
      s->line_known = -1;
    } else if (changed_from < s->line_known) {
      s->line_known = changed_from;
    }
  }
  if (s != nullptr && s->hidden) {
    return;  // the program has taken the line off the screen
  }
  zem::console::OutputBatch batch;
  const Runes& text = r.text;
  std::int32_t& caret_row = r.caret_row;
  View v = detail::view_of(r, s);
  Frame f{};
  if (s != nullptr) {
    // The size asked when the read started, or after the last resize.
    f.size = s->size;
    f.clusters = s->kind.clusters;
    const detail::Drawn& last = s->drawn;
    bool same = last.columns == f.size.columns && last.rows == f.size.rows;
    f.kept_top = same ? last.top : 0;
    f.from_top = detail::starts_on_top_row(r, *s);
  } else {
    f.size = detail::ask_screen_size();
    f.clusters = detail::terminal_now().clusters;
    f.kept_top = 0;
  }
  f.from_row = caret_row;
  f.kept = s != nullptr ? &s->line : nullptr;
  f.prompt = s != nullptr ? measured_prompt(s->measured, v.prompt, f.size.columns, f.clusters)
                          : detail::measure_prompt(v.prompt, f.size.columns, f.clusters);
  f.line = &text;
  // Known only while the record's own keys change the line: a layer's look
  // at a key forgets it, unless the layer left the line alone and shows it
  // as it is.
  f.known = s != nullptr ? s->line_known : -1;
  detail::Drawn drawn = draw_view(v, f);
  caret_row = drawn.caret.y - drawn.top;
  if (s != nullptr) {
    s->drawn = drawn;
    s->undrawn = false;  // whatever a paste put in without a redraw is on the screen now
    if (!v.mask) {
      s->line_known = v.len;  // what is kept is now this line
    }
  }
}

}  // namespace

namespace detail {

void redraw_edited(Readline& r, std::int32_t changed_from) {
  redraw(r, changed_from);
}

}  // namespace detail

void Readline::refresh_line() {
  redraw(*this, -1);
}

}  // namespace readline
