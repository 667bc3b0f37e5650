// Pieces shared by the editor's own files: the read's set-up and the redraw
// both ask for the width they draw on (record.cpp, render.cpp); the redraw and
// the conversion of a line to a string encode ASCII in blocks (render.cpp,
// utf8.cpp).
#pragma once

#include <cstdint>

#include "editor/readline.hpp"

namespace readline::detail {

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
