// Display widths of code points (from libutf8proc, whose tables follow the
// Unicode standard) and the layout of the prompt and the line with them.
#include "editor/layout.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "editor/readline.hpp"

namespace readline::detail {

namespace {

// The code point of the UTF-8 character that starts at s[i] and its length in
// bytes; a byte that starts no well-formed character is taken alone, as the
// replacement character terminals draw for it.
struct Decoded {
  std::int32_t c;
  std::int32_t len;
};

constexpr std::int32_t kReplacement = 0xFFFD;

Decoded decode_at(const char* s, std::int32_t n, std::int32_t i) {
  auto lead = static_cast<std::uint8_t>(s[i]);
  std::int32_t len = 0;
  std::int32_t c = 0;
  std::int32_t min = 0;
  if (lead < 0x80) {
    return {lead, 1};
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    c = lead & 0x1F;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    c = lead & 0x0F;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    c = lead & 0x07;
    min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  if (i + len > n) {
    return {kReplacement, 1};
  }
  for (std::int32_t k = 1; k < len; ++k) {
    auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      return {kReplacement, 1};
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return {kReplacement, 1};
  }
  return {c, len};
}

// What libutf8proc says of a code point beyond ASCII: its columns, and
// whether its grapheme break class is Other (the rules break between two
// such, and carry nothing past them). The lookups cost more than the rest of
// placing a character, and a line holds the same characters over and over:
// the last code point looked up at each slot is kept, per thread.
struct LookedUp {
  std::int32_t c = -1;    // the code point; -1 for none yet
  std::int8_t width = 0;  // utf8proc_charwidth
  bool plain = false;     // of grapheme break class Other
};
constexpr std::uint32_t kLookedUpSlots = 512;
thread_local LookedUp t_looked_up[kLookedUpSlots];

// For c from U+00A0 to U+10FFFF. This and the other steps a layout takes
// for every code point (width_of, is_control, plain_class and the units'
// own) are inline in the layout's loop: as calls, they cost a line of wide
// text about as much again as the steps themselves.
[[gnu::always_inline]] inline const LookedUp& look_up(std::int32_t c) {
  LookedUp& slot = t_looked_up[static_cast<std::uint32_t>(c) % kLookedUpSlots];
  if (slot.c != c) {
    slot.c = c;
    slot.width = static_cast<std::int8_t>(utf8proc_charwidth(c));
    slot.plain = utf8proc_get_property(c)->boundclass == UTF8PROC_BOUNDCLASS_OTHER;
  }
  return slot;
}

}  // namespace

namespace {

// display_width, inline in the layout's own steps.
[[gnu::always_inline]] inline std::int32_t width_of(std::int32_t c) {
  if (c >= 0x20 && c < 0x7F) {
    return 1;  // printable ASCII, without a table lookup
  }
  if (c < 0x20 || c == 0x7F) {
    return c < 0 ? 0 : 2;
  }
  if (c < 0xA0) {
    return 3;
  }
  if (c == 0xAD) {
    return 1;
  }
  if (c > 0x10FFFF) {
    return 0;
  }
  return look_up(c).width;
}

}  // namespace

std::int32_t display_width(std::int32_t c) {
  return width_of(c);
}

std::int32_t draw_form(std::int32_t c, char* out) {
  if (c >= 0 && c < 0x20) {
    out[0] = '^';
    out[1] = static_cast<char>(c + 0x40);
    return 2;
  }
  if (c == 0x7F) {
    out[0] = '^';
    out[1] = '?';
    return 2;
  }
  if (c >= 0x80 && c < 0xA0) {
    out[0] = '^';
    out[1] = '[';
    out[2] = static_cast<char>(c - 0x40);
    return 3;
  }
  return utf32_decode_to_buffer(c, out);
}

namespace {

constexpr std::int32_t kZwj = 0x200D;
constexpr std::int32_t kEmojiPresentation = 0xFE0F;

// Drawn in caret notation, and never joined to a neighbour.
[[gnu::always_inline]] inline bool is_control(std::int32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF;
}

bool is_regional_indicator(std::int32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Of grapheme break class Other (printable ASCII is), for a code point that
// is no control.
[[gnu::always_inline]] inline bool plain_class(std::int32_t c) {
  return c < 0x7F || (c != 0xAD && look_up(c).plain);
}

}  // namespace

std::int32_t Units::after_zwj_width(std::int32_t c) {
  return after_zwj_width(c, width_of(c));
}

[[gnu::always_inline]] inline std::int32_t Units::after_zwj_width(std::int32_t c,
                                                                  std::int32_t width) {
  if (c == kZwj) {
    zwj_pending_ = true;
    return 0;
  }
  // ASCII (and the caret notation of a control, which is ASCII) neither
  // joins nor ends the wait for the code point that joins.
  if (c < 0x80 || is_control(c)) {
    return width;
  }
  if (zwj_pending_) {
    zwj_pending_ = false;
    return 0;
  }
  return width;
}

[[gnu::always_inline]] inline bool Units::breaks_before(std::int32_t k) {
  std::int32_t a = text_[k - 1];
  std::int32_t b = text_[k];
  if (is_control(a) || is_control(b)) {
    state_ = 0;  // a control stands alone, and what follows starts afresh
    return true;
  }
  if (plain_class(a) && plain_class(b)) {
    // The rules break between two of class Other, and what follows starts
    // afresh from b, as after any break that ends no sequence (only
    // regional indicators and emoji sequences carry state past a break).
    state_ = 0;
    return true;
  }
  return utf8proc_grapheme_break_stateful(a, b, &state_);
}

[[gnu::always_inline]] inline Unit Units::unit_at(std::int32_t i) {
  if (mask_) {
    return {i + 1, 1};
  }
  if (is_control(text_[i])) {
    state_ = 0;  // what follows a control starts afresh
    return {i + 1, width_of(text_[i]), true};
  }
  if (clusters_ == Clusters::code_points) {
    return {i + 1, width_of(text_[i])};
  }
  if (clusters_ == Clusters::after_zwj) {
    return {i + 1, after_zwj_width(text_[i])};
  }
  std::int32_t end = i + 1;
  while (end < len_ && !breaks_before(end)) {
    ++end;
  }
  std::int32_t picture = width_of(text_[i]);
  if (end - i == 1) {
    // A code point alone (most are): its own columns, whichever way the
    // terminal draws; unknown also as tmux would, after a U+200D.
    if (clusters_ == Clusters::graphemes) {
      return {end, picture};
    }
    return {end, std::min(picture, after_zwj_width(text_[i], picture))};
  }
  if (end - i > 1) {
    bool presentation = false;
    for (std::int32_t k = i; k < end; ++k) {
      presentation = presentation || text_[k] == kEmojiPresentation;
    }
    bool flag =
        end - i == 2 && is_regional_indicator(text_[i]) && is_regional_indicator(text_[i + 1]);
    if (presentation || flag) {
      picture = 2;
    }
  }
  if (clusters_ == Clusters::graphemes) {
    return {end, picture};
  }
  // Unknown: whichever way the terminal draws it, no fewer columns than
  // this, so that the editor never counts rows the terminal has not drawn.
  std::int32_t each = 0;
  std::int32_t after_zwj = 0;
  for (std::int32_t k = i; k < end; ++k) {
    each += width_of(text_[k]);
    after_zwj += after_zwj_width(text_[k]);
  }
  return {end, std::min(picture, std::min(each, after_zwj))};
}

Unit Units::at(std::int32_t i) {
  return unit_at(i);
}

namespace {

// layout_line, from the unit at from's index (from's position and state
// there) when from is given; last, when given, gets where the last unit
// began.
LinePlaces lay_out(const std::int32_t* text, std::int32_t len, std::int32_t caret,
                   ScreenPosition start, std::int32_t columns, bool mask, const RowBreaks* breaks,
                   Clusters clusters, const LineResume* from, LineResume* last) {
  bool committed = breaks == nullptr && committed_newline(text, len, caret);
  if (committed) {
    --len;
  }
  ScreenPosition at = start;
  ScreenPosition caret_at = start;
  bool broken_end = false;
  Units units(text, len, clusters, mask);
  std::int32_t i = 0;
  if (from != nullptr) {
    i = from->index;
    at = from->at;
    units.resume(from->units);
  }
  while (i < len) {
    if (i == caret) {
      caret_at = at;
    }
    if (breaks != nullptr && !mask && text[i] == '\n') {
      // A carriage return and a line feed, then the continuation prompt.
      at = {breaks->continuation.x, at.y + 1 + breaks->continuation.y};
      broken_end = at.x == 0;
      ++i;
      continue;
    }
    if (last != nullptr) {
      last->index = i;
      last->at = at;
      last->units = units.state();
    }
    Unit u = units.unit_at(i);
    place(at, u, columns);
    if (i < caret && caret < u.end) {
      caret_at = at;  // inside a cluster drawn as one: after it
    }
    broken_end = broken_end && u.width == 0 && !mask;
    i = u.end;
  }
  if (committed) {
    advance(at, 1, columns);
  }
  if (caret >= len) {
    caret_at = at;
  }
  ScreenPosition end = settle(at, columns);
  if (committed) {
    ++end.y;
  }
  return {end, settle(caret_at, columns), broken_end, at};
}

}  // namespace

LinePlaces layout_line(const std::int32_t* text, std::int32_t len, std::int32_t caret,
                       ScreenPosition start, std::int32_t columns, bool mask,
                       const RowBreaks* breaks, Clusters clusters) {
  return lay_out(text, len, caret, start, columns, mask, breaks, clusters, nullptr, nullptr);
}

LinePlaces layout_line_resuming(const std::int32_t* text, std::int32_t len, std::int32_t caret,
                                ScreenPosition start, std::int32_t columns, Clusters clusters,
                                LineResume& resume, std::int32_t same) {
  // The unit before which nothing changed, whose own first code point is
  // the same as well (the break before it depends on it); the caret on it
  // or after it, so that the layout from there places it.
  bool goes_on = resume.index >= 0 && resume.index < same && resume.index < len &&
                 caret >= resume.index && resume.start.x == start.x && resume.start.y == start.y &&
                 resume.columns == columns && resume.clusters == clusters;
  LineResume last;
  LinePlaces places = lay_out(text, len, caret, start, columns, false, nullptr, clusters,
                              goes_on ? &resume : nullptr, &last);
  resume = last;
  resume.start = start;
  resume.columns = columns;
  resume.clusters = clusters;
  return places;
}

RowSpan rows_of(const std::int32_t* text, std::int32_t len, ScreenPosition start,
                std::int32_t columns, bool mask, Clusters clusters, std::int32_t first,
                std::int32_t last, const RowBreaks* breaks) {
  RowSpan span{len, len, start};
  ScreenPosition at = start;
  Units units(text, len, clusters, mask);
  bool inside = false;
  for (std::int32_t i = 0; i < len;) {
    if (breaks != nullptr && !mask && text[i] == '\n') {
      // It ends the row at.y; the next starts after the continuation prompt.
      ScreenPosition next{breaks->continuation.x, at.y + 1 + breaks->continuation.y};
      if (next.y > last) {
        span.to = i;
        if (!inside) {
          span.from = i;
        }
        return span;
      }
      if (!inside && next.y >= first) {
        span.from = at.y >= first ? i : i + 1;
        span.continued = at.y < first;
        inside = true;
      }
      at = next;
      if (inside) {
        span.after = at;
      }
      ++i;
      continue;
    }
    Unit u = units.at(i);
    if (u.spelled) {
      // Caret notation, its characters one by one: it may begin above the
      // rows or end below them.
      for (std::int32_t k = 0; k < u.width; ++k) {
        std::int32_t row = row_of(at, 1, columns);
        if (row > last) {
          span.to = i;
          span.to_keep = k;
          if (!inside) {
            span.from = i;
            span.from_skip = 0;
          }
          return span;
        }
        advance(at, 1, columns);
        if (row >= first) {
          if (!inside) {
            span.from = i;
            span.from_skip = k;
            inside = true;
          }
          span.after = at;
        }
      }
      i = u.end;
      continue;
    }
    std::int32_t row = row_of(at, u.width, columns);
    if (row > last) {
      span.to = i;
      if (!inside) {
        span.from = i;
      }
      return span;
    }
    advance(at, u.width, columns);
    if (row >= first) {
      if (!inside) {
        span.from = i;
        inside = true;
      }
      span.after = at;
    }
    i = u.end;
  }
  return span;
}

std::int32_t choose_top(std::int32_t kept, std::int32_t caret_row, std::int32_t last_row,
                        std::int32_t rows, std::int32_t line_row, bool committed) {
  std::int32_t lowest = last_row - rows + 1;
  if (committed) {
    return std::max(lowest, 0);
  }
  std::int32_t top = kept;
  if (caret_row < top) {
    top = caret_row;
  } else if (caret_row > top + rows - 1) {
    top = caret_row - rows + 1;
  }
  top = std::max(std::min(top, lowest), 0);
  if (top > 0 && top <= line_row && caret_row < rows) {
    top = 0;
  }
  return top;
}

std::int32_t escape_end(String prompt, std::int32_t at) {
  std::int32_t i = at + 1;
  while (i < prompt.len() && prompt[i] != 'm') {
    ++i;
  }
  return i < prompt.len() ? i + 1 : i;
}

namespace {

// Walks the prompt as the terminal draws it: the visible characters between
// escape sequences and line feeds are gathered and placed unit by unit, each
// "\n" starts a row. Also notes the first byte that lands on want_row or
// below it.
class PromptWalk {
 public:
  PromptWalk(String prompt, std::int32_t columns, Clusters clusters, std::int32_t want_row)
      : prompt_(prompt), columns_(columns), clusters_(clusters), want_row_(want_row) {}

  void run() {
    const char* s = prompt_.data();
    std::int32_t n = prompt_.len();
    for (std::int32_t i = 0; i < n;) {
      char b = s[i];
      if (b == '\n') {
        line_feed(i + 1);
        ++i;
      } else if (b == '\x1b') {
        std::int32_t end = escape_end(prompt_, i);
        // The sequence breaks any cluster: the terminal acts on it between
        // the characters.
        place();
        for (; i < end; ++i) {
          if (s[i] == '\n') {
            line_feed(end);
          }
        }
      } else {
        if (count_ == kRun) {
          place();
        }
        Decoded d = decode_at(s, n, i);
        codes_[count_] = d.c;
        offsets_[count_] = i;
        ++count_;
        i += d.len;
      }
    }
    place();
    measure_.end = {at_.x, measure_.rows_above + at_.y};
  }

  PromptMeasure measure() const { return measure_; }
  std::int32_t row_start() const { return row_start_ < 0 ? prompt_.len() : row_start_; }

 private:
  static constexpr std::int32_t kRun = 64;

  void reached(std::int32_t row, std::int32_t offset) {
    if (row_start_ < 0 && measure_.rows_above + row >= want_row_) {
      row_start_ = offset;
    }
  }

  void line_feed(std::int32_t next) {
    place();
    measure_.rows_above += at_.y + 1;
    at_ = {0, 0};
    reached(0, next);
  }

  void place() {
    Units units(codes_, count_, clusters_);
    for (std::int32_t i = 0; i < count_;) {
      Unit u = units.at(i);
      reached(row_of(at_, u.spelled ? 1 : u.width, columns_), offsets_[i]);
      detail::place(at_, u, columns_);
      i = u.end;
    }
    count_ = 0;
  }

  String prompt_;
  std::int32_t columns_;
  Clusters clusters_;
  std::int32_t want_row_;
  PromptMeasure measure_{0, {0, 0}};
  ScreenPosition at_{0, 0};
  std::int32_t row_start_ = -1;
  std::int32_t codes_[kRun] = {};
  std::int32_t offsets_[kRun] = {};
  std::int32_t count_ = 0;
};

// The redraw measures the same prompt on every key. The last short prompt's
// measure is kept, with a copy of its bytes to check it against, per thread
// since reads may run on several.
constexpr std::int32_t kKeptPromptBytes = 64;
struct KeptMeasure {
  std::int32_t len = -1;  // of the prompt measured; -1 for none yet
  std::int32_t columns = 0;
  Clusters clusters = Clusters::code_points;
  PromptMeasure measure{};
  char bytes[kKeptPromptBytes] = {};
};
thread_local KeptMeasure t_kept;

}  // namespace

PromptMeasure measure_prompt(String prompt, std::int32_t screen_columns, Clusters clusters) {
  KeptMeasure& kept = t_kept;
  auto len = static_cast<std::size_t>(prompt.len());
  if (kept.len == prompt.len() && kept.columns == screen_columns && kept.clusters == clusters &&
      std::memcmp(kept.bytes, prompt.data(), len) == 0) {
    return kept.measure;
  }
  PromptWalk walk(prompt, screen_columns, clusters, INT32_MAX);
  walk.run();
  PromptMeasure m = walk.measure();
  if (prompt.len() <= kKeptPromptBytes) {
    std::memcpy(kept.bytes, prompt.data(), len);
    kept.len = prompt.len();
    kept.columns = screen_columns;
    kept.clusters = clusters;
    kept.measure = m;
  }
  return m;
}

std::int32_t prompt_row_start(String prompt, std::int32_t screen_columns, Clusters clusters,
                              std::int32_t row) {
  if (row <= 0) {
    return 0;
  }
  PromptWalk walk(prompt, screen_columns, clusters, row);
  walk.run();
  return walk.row_start();
}

}  // namespace readline::detail
