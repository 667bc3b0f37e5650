// The opt-in minimal redraw: what the layer above the editor last drew of a
// one-column line (its code points, the cursor, the rows reached), and the
// writing of only what a key changed, which leaves the screen the full
// redraw would leave. Used by the redraw (render.cpp) for a View that
// carries one; owned by the opt-in layer (extras/).
#pragma once

#include <cstdint>

#include "editor/readline.hpp"

namespace readline::detail {

// What the full redraw of a view is about to draw, as draw_view has laid it
// out; rows count from the prompt's first row.
struct FullRedraw {
  std::int32_t columns;   // the width drawn on
  std::int32_t rows;      // the screen's rows (0: not known)
  ScreenPosition start;   // where the line starts, after the prompt
  ScreenPosition end;     // after the line (the row a margin line feed opens)
  ScreenPosition caret;   // the caret
  std::int32_t from_row;  // rows the redraw goes up from the cursor first
  bool one_column;        // every code point of the line is printable ASCII
  bool committed;         // the line ends with the line feed of Enter
  bool margin;            // a line feed follows a last row filled to the margin
};

class MinimalRedraw {
 public:
  // The next redraw draws whole: the screen may hold something else.
  void forget() { valid_ = false; }
  // Whether the next redraw may draw only the difference: the layer says so
  // before each, from the key being carried out.
  void allow(bool yes) { allowed_ = yes; }

  // Writes what turns the screen as last drawn into v, and gives true; or
  // gives false, and the full redraw draws v (what it leaves is kept).
  bool draw(const View& v, const FullRedraw& f);

 private:
  struct Cursor {
    std::int32_t row;  // from the prompt's first row
    std::int32_t col;  // from 0; -1 when not known (after a line feed)
    bool pending;      // at the margin after its last column was written
  };
  bool models(const View& v, const FullRedraw& f) const;
  void keep(const View& v, const FullRedraw& f, std::int32_t same);
  ScreenPosition place(std::int32_t i) const;
  void move_to(Cursor& at, ScreenPosition to, const View& v);

  Runes text_;                  // the line last drawn
  String prompt_;               // before it
  std::int32_t columns_ = 0;    // the width it was drawn on
  std::int32_t rows_ = 0;       // the screen's rows then
  ScreenPosition start_{0, 0};  // where the line started
  ScreenPosition caret_{0, 0};  // where the cursor was left
  std::int32_t reached_ = 0;    // the lowest row the drawing has been on
  bool valid_ = false;          // the screen shows what these say
  bool allowed_ = false;        // the next redraw may draw the difference
};

// Whether the key the read of r is carrying out is one whose redraw the
// minimal redraw models: an edit or a move of the record's own.
bool minimal_redraw_fits_key(const Readline& r);

}  // namespace readline::detail
