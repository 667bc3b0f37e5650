// Where text lands on the screen as terminals draw it: the columns of each
// code point and of the clusters a terminal draws as one picture, and the
// layout of the prompt and of the line with the wrapping of wide characters.
// Shared by the redraw (render.cpp), the read's set-up (read_loop.cpp) and the
// redraw after a resize (screen.cpp); pure functions, with no terminal behind
// them.
#pragma once

#include <cstdint>

#include "editor/readline.hpp"
#include "editor/terminal_kind.hpp"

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

// What a terminal places as one: a code point, or a cluster of them that it
// draws as one picture (clusters). The line and the prompt are laid out unit
// by unit; a unit that does not fit in what is left of its row starts the
// next one, whole.
struct Unit {
  std::int32_t end;      // just after its last code point
  std::int32_t width;    // the columns it takes
  bool spelled = false;  // caret notation: characters of one column each, which wrap apart
};

// The units of text, read from the start: at(i) is the unit that starts at
// text[i], for each unit in turn (the grapheme breaks are found in order).
// Under code_points every code point is a unit of display_width columns, as
// is each one masked (in one column). Under after_zwj (tmux 3.3) the first
// code point beyond ASCII after a U+200D goes into the cell before it and
// takes no column; ASCII in between takes its column and does not end the
// wait. Under graphemes a cluster of several code points takes two columns
// when it holds U+FE0F or is a flag of two regional indicators, and the
// columns of its first code point otherwise. Unknown takes the narrowest of
// the three for each cluster. Control characters, drawn in caret notation,
// are units of their own under every kind.
class Units {
 public:
  Units(const std::int32_t* text, std::int32_t len, Clusters clusters, bool mask = false)
      : text_(text), len_(len), clusters_(clusters), mask_(mask) {}
  Unit at(std::int32_t i);
  // The same, inline in the layouts of layout.cpp, which take every unit.
  Unit unit_at(std::int32_t i);

  // What the units carry from one to the next, for a layout that goes on
  // later from the start of a unit.
  struct State {
    std::int32_t breaks = 0;   // the grapheme break rules'
    bool zwj_pending = false;  // after_zwj's
  };
  State state() const { return {state_, zwj_pending_}; }
  void resume(State s) {
    state_ = s.breaks;
    zwj_pending_ = s.zwj_pending;
  }

 private:
  bool breaks_before(std::int32_t k);
  std::int32_t after_zwj_width(std::int32_t c);
  std::int32_t after_zwj_width(std::int32_t c, std::int32_t width);  // width: display_width(c)

  const std::int32_t* text_;
  std::int32_t len_;
  Clusters clusters_;
  bool mask_;
  std::int32_t state_ = 0;    // of the grapheme break rules, between calls
  bool zwj_pending_ = false;  // a U+200D waits for the code point it joins (after_zwj)
};

// The row a unit of width w placed at p lands on: the next one when it does
// not fit in what is left of p's row (advance).
inline std::int32_t row_of(ScreenPosition p, std::int32_t w, std::int32_t columns) {
  return w > 0 && p.x + w > columns && p.x > 0 ? p.y + 1 : p.y;
}

// Advances p past unit u: caret notation a column at a time, anything else
// whole.
inline void place(ScreenPosition& p, const Unit& u, std::int32_t columns) {
  if (!u.spelled) {
    advance(p, u.width, columns);
    return;
  }
  for (std::int32_t k = 0; k < u.width; ++k) {
    advance(p, 1, columns);
  }
}

// Where the line's end and its caret fall when the line is written from
// start (as advance leaves it) on a screen of columns columns (at least 1),
// unit by unit (Units; one column a code point when masked). A committed
// line's "\n" takes one column, and the end one row more. A caret before a
// wide character that went on to the next row stands in the column left
// empty, where the next character typed appears; a caret inside a cluster
// drawn as one stands after it.
//
// With breaks (a view whose line feeds break rows), every "\n" ends its row
// and the next row starts after the continuation prompt, whose measure
// breaks holds; no "\n" is then the committed one.
struct LinePlaces {
  ScreenPosition end;            // just after the last code point
  ScreenPosition caret;          // after the first caret code points
  bool broken_end = false;       // a line feed put end at a row's start, not a filled row
  ScreenPosition reached{0, 0};  // the end as advance leaves it: a filled row not yet left
};
struct RowBreaks {
  ScreenPosition continuation;  // where the continuation prompt leaves a row begun at 0
};
LinePlaces layout_line(const std::int32_t* text, std::int32_t len, std::int32_t caret,
                       ScreenPosition start, std::int32_t columns, bool mask = false,
                       const RowBreaks* breaks = nullptr,
                       Clusters clusters = Clusters::code_points);

// Where the layout of a line (unmasked, no row breaks) stood
// at the start of its last unit, for a later layout of the same line once it
// has grown or changed after that unit's start: it goes on from there, so
// that typing at the end of a long line lays out only what was typed.
struct LineResume {
  std::int32_t index = -1;                    // the unit's first code point; -1 for none
  ScreenPosition at{0, 0};                    // where the layout stood before the unit
  Units::State units;                         // the units' state there
  ScreenPosition start{0, 0};                 // where that layout began (after the prompt)
  std::int32_t columns = 0;                   // on how many columns
  Clusters clusters = Clusters::code_points;  // for which kind of terminal
};

// layout_line of an unmasked line without row breaks, going on from resume
// where that is the same line's layout (same start, columns and clusters)
// and its unit there begins before same (the first code point that differs
// from the line resume was taken from), and the caret is not before it;
// resume is then set for the next one.
LinePlaces layout_line_resuming(const std::int32_t* text, std::int32_t len, std::int32_t caret,
                                ScreenPosition start, std::int32_t columns, Clusters clusters,
                                LineResume& resume, std::int32_t same);

// The code points of text, written from start, that land on the rows from
// first to last: those from index from up to index to, and where the cursor
// stands after writing them (as advance leaves it; start when there are
// none). Every code point of a unit lands on the unit's row, but for the
// characters of caret notation, each on its own: the first code point's
// first from_skip of them and the next one's after to_keep lie off the rows.
// With breaks (a continuation prompt of one row), a line feed is on the rows
// when the row it ends is and the row it opens too; when only the row it
// opens is, the rows begin with the continuation prompt.
struct RowSpan {
  std::int32_t from;           // the first code point on those rows
  std::int32_t to;             // just after the last whole one
  ScreenPosition after;        // after the last character on the rows
  std::int32_t from_skip = 0;  // characters of from's caret notation above the rows
  std::int32_t to_keep = 0;    // characters of to's caret notation on the rows
  bool continued = false;      // the rows begin with the continuation prompt, before from
};
RowSpan rows_of(const std::int32_t* text, std::int32_t len, ScreenPosition start,
                std::int32_t columns, bool mask, Clusters clusters, std::int32_t first,
                std::int32_t last, const RowBreaks* breaks = nullptr);

// The first of the rows to draw when the prompt and the line take rows 0 to
// last_row, more than the screen's rows: the caret's row is always among
// them. The first row kept from the last redraw while that still shows the
// caret and leaves no row empty below the line, else the nearest one that
// does; the prompt's first row when the caret's row is among the first rows
// and line_row, where the line starts, would otherwise go; the last rows for
// a committed line, whose line feed comes last.
std::int32_t choose_top(std::int32_t kept, std::int32_t caret_row, std::int32_t last_row,
                        std::int32_t rows, std::int32_t line_row, bool committed);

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
PromptMeasure measure_prompt(String prompt, std::int32_t screen_columns,
                             Clusters clusters = Clusters::code_points);

// The index of the prompt's first byte that lands on row (from the prompt's
// first row) or below it, as measure_prompt places them; the prompt's length
// when none does. A row begun by a "\n" inside an escape sequence begins
// after the sequence.
std::int32_t prompt_row_start(String prompt, std::int32_t screen_columns, Clusters clusters,
                              std::int32_t row);

}  // namespace readline::detail
