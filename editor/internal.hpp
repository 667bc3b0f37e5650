// Pieces shared by the editor's own files: the read's set-up and the redraw
// both measure the prompt (record.cpp, render.cpp); the redraw and the
// conversion of a line to a string encode ASCII in blocks (render.cpp,
// utf8.cpp).
#pragma once

#include <cstdint>

#include "editor/readline.hpp"

namespace readline::detail {

// Where the prompt leaves the line on a screen of the given width: each "\n"
// of the prompt ends a row, and the bytes of escape sequences take no columns.
struct PromptMeasure {
  std::int32_t rows_above;    // rows taken by the prompt's lines before its last
  std::int32_t last_columns;  // visible bytes of the prompt's last line
};
PromptMeasure measure_prompt(String prompt, std::int32_t screen_columns);

// The width of a terminal that cannot be asked, also used for one that reports
// a width of 0.
inline constexpr std::int32_t kFallbackColumns = 80;

// The width rendering works with: the terminal's, or 80 when it reports none.
std::int32_t render_columns();

// Encodes kAsciiBlock code points at once when all of them are ASCII, adding
// the "\n" among them to newlines; false (and nothing written) otherwise.
// Lines are almost all ASCII, and encoding them is most of the work of a
// redraw and of the conversion of a long line.
inline constexpr std::int32_t kAsciiBlock = 16;
bool narrow_ascii_block(const std::int32_t* in, char* out, std::int32_t& newlines);

}  // namespace readline::detail
