// Where text lands on the screen as terminals draw it: the columns of each
// code point, and the layout of the prompt and of the line with the wrapping
// of wide characters. Shared by the redraw (render.cpp) and the read's set-up
// (record.cpp); pure functions, with no terminal behind them.
#pragma once

#include <cstdint>

#include "editor/readline.hpp"

namespace readline::detail {

// The columns a terminal gives code point c: 2 for East Asian wide and
// fullwidth characters, 0 for combining and enclosing marks, format and
// control characters, 1 for the others. "\n" keeps one column (a committed
// line's "\n" also adds a row of its own, counted apart), U+00AD (soft
// hyphen) is drawn as one, and values without an encoding (negative, above
// U+10FFFF) are written as nothing and take none.
std::int32_t display_width(std::int32_t c);

// A position while text is being laid out: x runs up to columns itself, which
// stands for a row filled to the margin (the terminal's cursor still on that
// row, the next character going to the next one).
//
// Advances p past one code point of width w: a character that does not fit in
// what is left of the row (a wide one in the last column, anything after a
// filled row) starts the next row; a zero-width one stays where it is. On a
// screen narrower than a character, it takes a row of its own.
inline void advance(ScreenPosition& p, std::int32_t w, std::int32_t columns) {
  if (w == 0) {
    return;
  }
  if (p.x + w > columns && p.x > 0) {
    p.x = 0;
    ++p.y;
  }
  p.x = p.x + w > columns ? columns : p.x + w;
}

// A filled row puts the position at the start of the next row.
inline ScreenPosition settle(ScreenPosition p, std::int32_t columns) {
  if (p.x >= columns) {
    return {0, p.y + 1};
  }
  return p;
}

// Where the line's end and its caret fall when the line is written from
// start (as advance leaves it) on a screen of columns columns (at least 1).
// The end also takes one row more for each "\n" in the line; the caret gets
// no such correction. A caret before a wide character that went on to the
// next row stands in the column left empty, where the next character typed
// appears.
struct LinePlaces {
  ScreenPosition end;    // just after the last code point
  ScreenPosition caret;  // after the first caret code points
};
LinePlaces layout_line(const std::int32_t* text, std::int32_t len, std::int32_t caret,
                       ScreenPosition start, std::int32_t columns);

// The one rule for what of a prompt is escape sequence rather than text: from
// an ESC up to and including the next "m", or to the prompt's end when no "m"
// follows. Returns the index just after the sequence that starts with the ESC
// at prompt[at]. Both the prompt's offset (get_prompt_offset) and its measure
// below use it, so that the two never disagree on a byte.
std::int32_t escape_end(String prompt, std::int32_t at);

// Where printing the prompt leaves the cursor on a screen of the given width:
// each "\n" of the prompt ends a row (also inside an escape sequence, as
// terminals carry out a line feed wherever it comes), the bytes of escape
// sequences (escape_end) take no columns, and the others are decoded as UTF-8
// and take the columns of their code points (a byte that is no part of a
// well-formed character is drawn as one replacement character), wrapping as
// the line does.
struct PromptMeasure {
  std::int32_t rows_above;  // rows taken by the prompt's lines before its last
  ScreenPosition end;       // after the prompt, as advance leaves it
};
PromptMeasure measure_prompt(String prompt, std::int32_t screen_columns);

}  // namespace readline::detail
