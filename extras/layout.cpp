// Widths of the program's text (the editor's own), the clipping of
// candidates, the decoding of the program's UTF-8 text, and the shape of the
// completion list. Pure functions.
#include "editor/layout.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "editor/internal.hpp"
#include "extras/internal.hpp"

namespace readline::extras {

namespace {

constexpr std::int32_t kEllipsis = 0x2026;
constexpr std::int32_t kReplacement = 0xFFFD;

bool is_control(std::int32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

}  // namespace

namespace detail {

std::int32_t column_width(std::int32_t c) {
  return readline::detail::display_width(c);
}

std::int32_t text_columns(const Runes& text) {
  std::int32_t total = 0;
  for (std::int32_t c : text) {
    total += column_width(c);
  }
  return total;
}

Runes clip_to_columns(const Runes& text, std::int32_t max_columns) {
  if (text_columns(text) <= max_columns) {
    return text;
  }
  Runes out;
  std::int32_t used = 0;
  // Room for the ellipsis, which takes one column.
  for (std::int32_t c : text) {
    std::int32_t w = column_width(c);
    if (used + w > max_columns - 1) {
      break;
    }
    out.push(c);
    used += w;
  }
  if (max_columns >= 1) {
    out.push(kEllipsis);
  }
  return out;
}

Runes decode_utf8(String text, bool drop_controls) {
  Runes out;
  decode_utf8_into(text, drop_controls, out);
  return out;
}

void decode_utf8_into(String text, bool drop_controls, Runes& out) {
  out.remove(0, out.len());
  if (text.empty()) {
    return;
  }
  // Never more code points than bytes: one block, made once.
  out.reserve(text.len());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::int32_t at = 0;
  while (at < text.len()) {
    // An ASCII byte is its own code point.
    if (bytes[at] < 0x80) {
      if (!(drop_controls && is_control(bytes[at]))) {
        out.push(bytes[at]);
      }
      ++at;
      continue;
    }
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + at, text.len() - at, &c);
    if (n < 1) {
      c = kReplacement;
      n = 1;
    }
    at += static_cast<std::int32_t>(n);
    if (drop_controls && is_control(c)) {
      continue;
    }
    out.push(c);
  }
}

Runes longest_common_prefix(const Array<Runes>& candidates) {
  if (candidates.empty()) {
    return Runes();
  }
  std::int32_t len = candidates[0].len();
  for (const Runes& c : candidates) {
    std::int32_t i = 0;
    while (i < len && i < c.len() && c[i] == candidates[0][i]) {
      ++i;
    }
    len = i;
  }
  Runes out;
  out.append(candidates[0].begin(), len);
  return out;
}

ListLayout layout_list(const Array<std::int32_t>& widths, std::int32_t screen_columns,
                       std::int32_t max_rows) {
  std::int32_t n = widths.len();
  if (screen_columns < 1) {
    screen_columns = readline::detail::kFallbackColumns;
  }
  max_rows = std::max(max_rows, 2);
  std::int32_t cell = 1;
  for (std::int32_t w : widths) {
    cell = std::max(cell, w);
  }
  cell = std::min(cell, screen_columns);
  // The last column needs no gap after it.
  std::int32_t columns = std::max(1, (screen_columns + kListGap) / (cell + kListGap));
  if (n == 0) {
    return ListLayout{columns, 0, cell, 0};
  }
  columns = std::min(columns, n);
  std::int32_t rows = (n + columns - 1) / columns;
  if (rows <= max_rows) {
    return ListLayout{columns, rows, cell, n};
  }
  rows = max_rows - 1;
  return ListLayout{columns, rows, cell, rows * columns};
}

}  // namespace detail

}  // namespace readline::extras
