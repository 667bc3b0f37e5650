// Where text lands on the screen as terminals draw it: the columns of each
// code point, and the layout of the prompt and of the line with the wrapping
// of wide characters. Shared by the redraw (render.cpp) and the read's set-up
// (record.cpp); pure functions, with no terminal behind them.
#pragma once

#include <cstdint>

#include "editor/readline.hpp"

namespace readline::detail {

// The columns code point c takes as the editor draws it: 2 for East Asian
// wide and fullwidth characters, 0 for combining and enclosing marks and
// format characters, 1 for the others; control characters are drawn in caret
// notation (draw_form), in 2 columns (C0 and DEL) or 3 (C1). U+00AD (soft
// hyphen) is drawn as one column, and values without an encoding (negative,
// above U+10FFFF) are written as nothing and take none.
std::int32_t display_width(std::int32_t c);

// The bytes of code point c as a redraw writes it, at out (kMaxDrawForm
// bytes of room); returns how many. Printable characters are their UTF-8
// form. A control character is drawn in caret notation instead of being sent
// to the terminal to act on: ^@ to ^_ for C0, ^? for DEL, and ^[ followed by
// the 7-bit form for C1 (U+009B, the one-byte CSI, is ^[[).
inline constexpr std::int32_t kMaxDrawForm = 4;
std::int32_t draw_form(std::int32_t c, char* out);

// Whether the line ends with the "\n" that commit_line appends, the caret
// after it: that one is written as a line feed, and takes one column and a
// row of its own. Any other "\n" is stored text, drawn in caret notation.
inline bool committed_newline(const std::int32_t* text, std::int32_t len, std::int32_t caret) {
  return len > 0 && caret == len && text[len - 1] == '\n';
}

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
// start (as advance leaves it) on a screen of columns columns (at least 1),
// each code point in display_width columns (one, when masked). A committed
// line's "\n" takes one column, and the end one row more. A caret before a
// wide character that went on to the next row stands in the column left
// empty, where the next character typed appears.
struct LinePlaces {
  ScreenPosition end;    // just after the last code point
  ScreenPosition caret;  // after the first caret code points
};
LinePlaces layout_line(const std::int32_t* text, std::int32_t len, std::int32_t caret,
                       ScreenPosition start, std::int32_t columns, bool mask = false);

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
