// The minimal redraw of a one-column line: from the first code point that
// changed to the line's end, a line feed where the full redraw would open a
// row, the old line's tail erased when the line got shorter, and the cursor
// taken to the caret by the shortest sequence. Anything else (a wide
// character, colours, a hint, a mask, a window of a tall line, a new size,
// a prompt that changed, whatever the key was not an edit of) is drawn whole.
#include "editor/minimal_redraw.hpp"

#include <algorithm>
#include <cstring>

#include "editor/session.hpp"
#include "runtime/console.hpp"

namespace readline::detail {

namespace {

// A short run of output bytes: one way of moving the cursor.
struct Seq {
  char b[96];          // the bytes
  std::int32_t n = 0;  // how many

  void put(char c) { b[n++] = c; }
  void put(const char* s) {
    for (; *s != 0; ++s) {
      put(*s);
    }
  }
  void put(const Seq& s) {
    std::memcpy(b + n, s.b, static_cast<std::size_t>(s.n));
    n += s.n;
  }
  // ESC [ k final, without the parameter when it is 1.
  void csi(std::int32_t k, char final) {
    put("\x1b[");
    if (k != 1) {
      char digits[12];
      std::int32_t d = 0;
      for (; k > 0; k /= 10) {
        digits[d++] = static_cast<char>('0' + k % 10);
      }
      while (d > 0) {
        put(digits[--d]);
      }
    }
    put(final);
  }
};

void emit(const char* bytes, std::int32_t n) {
  if (n > 0) {
    zem::print(String::borrow(bytes, n));
  }
}

void emit(const Seq& s) {
  emit(s.b, s.n);
}

// Writes the printable ASCII code points from `from` up to `to`.
void emit_text(const std::int32_t* text, std::int32_t from, std::int32_t to) {
  char chunk[1024];
  while (from < to) {
    std::int32_t n = std::min<std::int32_t>(to - from, sizeof chunk);
    for (std::int32_t k = 0; k < n; ++k) {
      chunk[k] = static_cast<char>(text[from + k]);
    }
    emit(chunk, n);
    from += n;
  }
}

// The index of the first of the n code points at a and b that differ (n
// when none does): a stretch at a time with memcmp, the machine's fastest
// compare, then one by one within the stretch that differs.
std::int32_t first_difference(const std::int32_t* a, const std::int32_t* b, std::int32_t n) {
  constexpr std::int32_t kStretch = 64;
  std::int32_t i = 0;
  for (; n - i >= kStretch; i += kStretch) {
    if (std::memcmp(a + i, b + i, kStretch * sizeof(std::int32_t)) != 0) {
      break;
    }
  }
  while (i < n && a[i] == b[i]) {
    ++i;
  }
  return i;
}

bool holds_escape(String s) {
  return s.view().find('\x1b') != std::string_view::npos;
}

}  // namespace

ScreenPosition MinimalRedraw::place(std::int32_t i) const {
  return calculate_screen_position(start_.x, start_.y, columns_, i, {0, 0});
}

bool MinimalRedraw::models(const View& v, const FullRedraw& f) const {
  // A last row filled to the margin with no line feed after it leaves the
  // cursor where only the full redraw's own moves know it. A screen whose
  // rows are not known may have scrolled the prompt's rows away.
  bool odd_end = f.end.x == 0 && !f.margin && v.len > 0;
  return f.one_column && !v.mask && !f.committed && v.hint_len == 0 && v.span_count == 0 &&
         !v.line_feeds_break && f.end.y < f.rows && f.start.x < f.columns && !odd_end &&
         !holds_escape(v.prompt);
}

void MinimalRedraw::keep(const View& v, const FullRedraw& f, std::int32_t same) {
  if (same < text_.len()) {
    text_.remove(same, text_.len() - same);
  }
  text_.append(v.text + same, v.len - same);
  caret_ = f.caret;
}

bool MinimalRedraw::draw(const View& v, const FullRedraw& f) {
  const bool modelled = models(v, f);
  const bool same_frame = valid_ && f.columns == columns_ && f.rows == rows_ &&
                          f.from_row == caret_.y && f.start.x == start_.x &&
                          f.start.y == start_.y && v.prompt == prompt_;
  if (!modelled || !allowed_ || !same_frame) {
    // The full redraw draws it; from here on the screen is what it leaves.
    valid_ = modelled;
    if (modelled) {
      columns_ = f.columns;
      rows_ = f.rows;
      start_ = f.start;
      prompt_ = v.prompt;
      reached_ = f.end.y;
      keep(v, f, 0);
    }
    return false;
  }
  const std::int32_t n = text_.len();
  const std::int32_t m = v.len;
  const std::int32_t d = first_difference(text_.begin(), v.text, std::min(n, m));
  Cursor at{caret_.y, caret_.x, false};
  if (d < m) {
    move_to(at, place(d), v);
    emit_text(v.text, d, m);
    ScreenPosition last = place(m - 1);
    reached_ = std::max(reached_, last.y);
    if (last.x == columns_ - 1) {
      at = Cursor{last.y, columns_ - 1, true};
    } else {
      at = Cursor{last.y, last.x + 1, false};
    }
  }
  if (f.margin && f.end.y > reached_) {
    // The row the full redraw opens with its line feed after a filled row.
    emit("\r\n", 2);
    at = Cursor{f.end.y, 0, false};
    reached_ = f.end.y;
  }
  if (m < n) {
    // The old line's tail, on its rows; below them nothing was drawn.
    ScreenPosition from = place(m);
    move_to(at, from, v);
    bool more_rows = place(n - 1).y > from.y;
    emit(more_rows ? "\x1b[J" : "\x1b[K", 3);
  }
  move_to(at, f.caret, v);
  keep(v, f, d);
  return true;
}

// The shortest of the ways to go from `at` to `to` (a row the drawing has
// been on, or the one below it): up or down with ESC [ A / B or line feeds,
// then to the column with a carriage return, backspaces, ESC [ C / D / G, or
// the line's own characters written again.
void MinimalRedraw::move_to(Cursor& at, ScreenPosition to, const View& v) {
  if (!at.pending && at.row == to.y && at.col == to.x) {
    return;
  }
  const std::int32_t dy = to.y - at.row;
  // The column after each way of changing rows: a line feed may return the
  // carriage too, and a move from the margin leaves it where the terminal
  // chooses.
  Seq vertical[2];
  std::int32_t col_after[2];
  std::int32_t ways = 1;
  const std::int32_t known = at.pending ? -1 : at.col;
  col_after[0] = known;
  if (dy < 0) {
    vertical[0].csi(-dy, 'A');
  } else if (dy > 0) {
    if (to.y <= reached_) {
      vertical[0].csi(dy, 'B');
      ways = 2;
    }
    Seq& feeds = vertical[ways - 1];
    for (std::int32_t k = 0; k < dy; ++k) {
      feeds.put('\n');
    }
    col_after[ways - 1] = -1;
  }
  Seq best;
  best.n = -1;
  // The code point drawn at column c of the target row, if the line's.
  auto index_at = [&](std::int32_t c) { return (to.y - start_.y) * columns_ + c - start_.x; };
  auto consider = [&](const Seq& s) {
    if (best.n < 0 || s.n < best.n) {
      best = s;
    }
  };
  for (std::int32_t w = 0; w < ways; ++w) {
    const std::int32_t col = col_after[w];
    Seq base = vertical[w];
    if (col == to.x) {
      consider(base);
      continue;
    }
    Seq cha = base;
    cha.csi(to.x + 1, 'G');
    consider(cha);
    // From the row's start, or from where the cursor stands.
    for (std::int32_t from : {0, col}) {
      if (from < 0) {
        continue;
      }
      Seq s = base;
      if (from != col) {
        s.put('\r');
      }
      if (to.x < from) {
        if (from - to.x <= 4) {
          for (std::int32_t k = from; k > to.x; --k) {
            s.put('\b');
          }
        } else {
          s.csi(from - to.x, 'D');
        }
        consider(s);
        continue;
      }
      const std::int32_t k = to.x - from;
      if (k == 0) {
        consider(s);
        continue;
      }
      Seq forward = s;
      forward.csi(k, 'C');
      consider(forward);
      // The line's characters themselves, where they are the line's.
      std::int32_t first = index_at(from);
      if (k <= 8 && first >= 0 && first + k <= v.len) {
        for (std::int32_t i = first; i < first + k; ++i) {
          s.put(static_cast<char>(v.text[i]));
        }
        consider(s);
      }
    }
  }
  emit(best);
  at = Cursor{to.y, to.x, false};
}

bool minimal_redraw_fits_key(const Readline& r) {
  const Session* s = own_session(r);
  if (s == nullptr) {
    return false;
  }
  switch (s->acting) {
    case Action::insert_character:
    case Action::delete_left:
    case Action::delete_right:
    case Action::delete_word_left:
    case Action::delete_line:
    case Action::move_cursor_left:
    case Action::move_cursor_right:
    case Action::move_cursor_begining:
    case Action::move_cursor_end:
    case Action::move_cursor_word_left:
    case Action::move_cursor_word_right:
    case Action::history_previous:
    case Action::history_next:
    case Action::overwrite:
      return true;
    default:
      return false;
  }
}

}  // namespace readline::detail
