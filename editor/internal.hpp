// Pieces shared by the editor's own files: the read's set-up and the redraw
// both ask for the width they draw on (record.cpp, render.cpp); the redraw and
// the conversion of a line to a string encode ASCII in blocks (render.cpp,
// utf8.cpp); the read loop resumes after a stop from outside as suspend does
// (record.cpp, screen.cpp, raw_mode.cpp) and inserts pasted text without a
// redraw (record.cpp).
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

// Enters raw mode again after the process was stopped and continued while
// raw, in the mode it was in; keeps the saved attributes when the terminal is
// still raw (a stop that could not be caught, with nothing changed meanwhile).
void reenter_raw_mode(Readline& r);
// What the editor does once continued after a stop: raw mode entered again,
// the line redrawn (twice on a terminal, as after Ctrl-Z).
void resume_after_stop(Readline& r);

// Puts code point c into the line at the caret (inserted, or replacing in
// overwrite mode) and moves the caret past it, without redrawing.
void place_character(Readline& r, std::int32_t c);

}  // namespace readline::detail
