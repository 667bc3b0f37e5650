// Display widths of code points (from libutf8proc, whose tables follow the
// Unicode standard) and the layout of the prompt and the line with them.
#include "editor/layout.hpp"

#include <utf8proc.h>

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

// Advances p past count one-column characters, as count calls of advance
// would.
void advance_columns(ScreenPosition& p, std::int32_t count, std::int32_t columns) {
  if (p.x >= columns) {
    p = {0, p.y + 1};
  }
  std::int32_t total = p.x + count;
  if (total <= columns) {
    p.x = total;
    return;
  }
  std::int32_t rows = (total - 1) / columns;
  p.y += rows;
  p.x = total - rows * columns;
}

}  // namespace

std::int32_t display_width(std::int32_t c) {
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
  return utf8proc_charwidth(c);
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

LinePlaces layout_line(const std::int32_t* text, std::int32_t len, std::int32_t caret,
                       ScreenPosition start, std::int32_t columns, bool mask) {
  bool committed = committed_newline(text, len, caret);
  if (committed) {
    --len;
  }
  ScreenPosition at = start;
  ScreenPosition caret_at = start;
  for (std::int32_t i = 0; i < len; ++i) {
    if (i == caret) {
      caret_at = at;
    }
    std::int32_t c = text[i];
    if (mask) {
      advance(at, 1, columns);
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      // Caret notation is characters of one column each, which wrap apart.
      for (std::int32_t k = display_width(c); k > 0; --k) {
        advance(at, 1, columns);
      }
    } else {
      advance(at, display_width(c), columns);
    }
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
  return {end, settle(caret_at, columns)};
}

std::int32_t escape_end(String prompt, std::int32_t at) {
  std::int32_t i = at + 1;
  while (i < prompt.len() && prompt[i] != 'm') {
    ++i;
  }
  return i < prompt.len() ? i + 1 : i;
}

namespace {

// The redraw measures the same prompt on every key. The last short prompt's
// measure is kept, with a copy of its bytes to check it against, per thread
// since reads may run on several.
constexpr std::int32_t kKeptPromptBytes = 64;
struct KeptMeasure {
  std::int32_t len = -1;  // of the prompt measured; -1 for none yet
  std::int32_t columns = 0;
  PromptMeasure measure{};
  char bytes[kKeptPromptBytes] = {};
};
thread_local KeptMeasure t_kept;

PromptMeasure measure_afresh(String prompt, std::int32_t screen_columns);

}  // namespace

PromptMeasure measure_prompt(String prompt, std::int32_t screen_columns) {
  KeptMeasure& kept = t_kept;
  auto len = static_cast<std::size_t>(prompt.len());
  if (kept.len == prompt.len() && kept.columns == screen_columns &&
      std::memcmp(kept.bytes, prompt.data(), len) == 0) {
    return kept.measure;
  }
  PromptMeasure m = measure_afresh(prompt, screen_columns);
  if (prompt.len() <= kKeptPromptBytes) {
    std::memcpy(kept.bytes, prompt.data(), len);
    kept.len = prompt.len();
    kept.columns = screen_columns;
    kept.measure = m;
  }
  return m;
}

namespace {

PromptMeasure measure_afresh(String prompt, std::int32_t screen_columns) {
  PromptMeasure m{0, {0, 0}};
  ScreenPosition at{0, 0};
  const char* s = prompt.data();
  std::int32_t n = prompt.len();
  for (std::int32_t i = 0; i < n;) {
    char b = s[i];
    if (b == '\n') {
      m.rows_above += at.y + 1;
      at = {0, 0};
      ++i;
    } else if (b == '\x1b') {
      std::int32_t end = escape_end(prompt, i);
      for (; i < end; ++i) {
        if (s[i] == '\n') {
          m.rows_above += at.y + 1;
          at = {0, 0};
        }
      }
    } else if (b >= 0x20 && b < 0x7F) {
      // A run of printable ASCII, one column each, placed at once.
      std::int32_t run = 1;
      while (i + run < n && s[i + run] >= 0x20 && s[i + run] < 0x7F) {
        ++run;
      }
      advance_columns(at, run, screen_columns);
      i += run;
    } else {
      Decoded d = decode_at(s, n, i);
      advance(at, display_width(d.c), screen_columns);
      i += d.len;
    }
  }
  m.end = {at.x, m.rows_above + at.y};
  return m;
}

}  // namespace

}  // namespace readline::detail
