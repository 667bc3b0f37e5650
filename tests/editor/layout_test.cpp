// Layout in display columns: the width of code points, where the end of a line
// and its caret fall with wide and zero-width characters, and where the prompt
// leaves the cursor.
#include "editor/layout.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <random>
#include <string>
#include <vector>

#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

using readline::ScreenPosition;
using readline::detail::Clusters;
using readline::detail::display_width;
using readline::detail::layout_line;
using readline::detail::measure_prompt;

TEST(DisplayWidth, GivesTheColumnsTerminalsDraw) {
  struct Width {
    std::int32_t c;
    std::int32_t columns;
  };
  const std::vector<Width> cases = {
      {'a', 1},      {'~', 1},     {0xE9, 1},   {0x20AC, 1}, {0x3B1, 1},
      {0x4E2D, 2},   {0x6F22, 2},  {0x304B, 2}, {0xFF21, 2}, {0x3000, 2},  // CJK, fullwidth
      {0x1F44D, 2},  {0x1F600, 2},                                         // emoji
      {0x301, 0},    {0x20DD, 0},  {0x200D, 0}, {0xFE0F, 0}, {0x200B, 0},  // marks, format
      {0x01, 2},     {0x1B, 2},    {0x7F, 2},   {'\n', 2},                 // caret notation
      {0x9B, 3},     {0x80, 3},    {0x9F, 3},                              // C1: ^[ and a letter
      {0xA0, 1},     {0xAD, 1},                                            // kept at one
      {0x110000, 0}, {-1, 0},                                              // no encoding
  };
  for (const Width& w : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "U+" << w.c);
    EXPECT_EQ(display_width(w.c), w.columns);
  }
}

// For a line of one-column code points the layout is the closed-form
// arithmetic, position for position: every width, start and length, the
// margin cases included.
TEST(LayoutLine, OneColumnTextLandsWhereTheArithmeticPutsIt) {
  Runes line = runes(U"abcdefghijklmnopqrstuvwxyz0123456789");
  for (std::int32_t columns = 1; columns <= 12; ++columns) {
    for (std::int32_t x = 0; x <= columns; ++x) {
      for (std::int32_t len = 0; len <= line.len(); ++len) {
        SCOPED_TRACE(::testing::Message()
                     << "width " << columns << " start " << x << " length " << len);
        readline::detail::LinePlaces p = layout_line(line.begin(), len, len / 2, {x, 1}, columns);
        ScreenPosition end = readline::calculate_screen_position(x, 1, columns, len, {0, 0});
        ScreenPosition caret = readline::calculate_screen_position(x, 1, columns, len / 2, {0, 0});
        ASSERT_EQ(p.end.x, end.x);
        ASSERT_EQ(p.end.y, end.y);
        ASSERT_EQ(p.caret.x, caret.x);
        ASSERT_EQ(p.caret.y, caret.y);
      }
    }
  }
}

struct Layout {
  const char* what;
  std::u32string text;
  std::int32_t columns;
  ScreenPosition start;
  std::int32_t caret;
  ScreenPosition end;
  ScreenPosition caret_at;
};

TEST(LayoutLine, WideAndZeroWidthCharacters) {
  const std::vector<Layout> cases = {
      {"cjk fills the row", U"漢字かな", 10, {2, 0}, 2, {0, 1}, {6, 0}},
      {"cjk caret at the end", U"漢字かな", 10, {2, 0}, 4, {0, 1}, {0, 1}},
      {"cjk wraps", U"漢字かな漢字", 10, {2, 0}, 5, {4, 1}, {2, 1}},
      {"cjk on 80", U"漢字かな", 80, {2, 0}, 4, {10, 0}, {10, 0}},
      // A wide character that would start in the last column starts the next
      // row; the caret before it stays in the column left empty.
      {"wide at the margin", U"abcdefg中", 10, {2, 0}, 8, {2, 1}, {2, 1}},
      {"caret before the wide at the margin", U"abcdefg中", 10, {2, 0}, 7, {2, 1}, {9, 0}},
      {"emoji at the margin", U"abcdefg👍x", 10, {2, 0}, 7, {3, 1}, {9, 0}},
      {"wide ends the row exactly", U"abcdef中", 10, {2, 0}, 7, {0, 1}, {0, 1}},
      {"wide after a filled prompt row", U"中", 10, {10, 0}, 0, {2, 1}, {0, 1}},
      {"wide on a one-column screen", U"中中", 1, {0, 0}, 1, {0, 2}, {0, 1}},
      // Combining marks and format characters never move the position.
      {"decomposed accents", U"e\u0301e\u0301e\u0301", 10, {2, 0}, 6, {5, 0}, {5, 0}},
      {"caret between letter and mark", U"e\u0301e\u0301", 10, {2, 0}, 1, {4, 0}, {3, 0}},
      {"decomposed accents wrap once",
       std::u32string(10, U'e') + U"\u0301",
       10,
       {2, 0},
       11,
       {2, 1},
       {2, 1}},
      {"mark after a filled row", U"abcdefgh\u0301", 10, {2, 0}, 9, {0, 1}, {0, 1}},
      {"joined emoji", U"👍\u200D👍\uFE0F", 80, {0, 0}, 4, {4, 0}, {4, 0}},
      {"mixed", U"a漢e\u0301👍b中", 10, {2, 0}, 6, {2, 1}, {9, 0}},
      {"mixed on 80", U"a漢e\u0301👍b中", 80, {2, 0}, 6, {11, 0}, {9, 0}},
      // The "\n" of a committed line: one column, and a row more for the end.
      {"committed", U"漢字\n", 80, {2, 0}, 3, {7, 1}, {7, 0}},
      // Any other control is drawn in caret notation: ^J, ^I, ^[ in two
      // columns, the one-byte CSI as ^[[ in three.
      {"newline inside the line", U"a\nb", 80, {2, 0}, 3, {6, 0}, {6, 0}},
      {"newline at the end, caret before it", U"ab\n", 80, {2, 0}, 2, {6, 0}, {4, 0}},
      {"tab and escape", U"\t\x1b[2J", 80, {0, 0}, 2, {7, 0}, {4, 0}},
      {"caret notation wraps as the characters it is",
       U"abcdefg\x1b",
       10,
       {2, 0},
       8,
       {1, 1},
       {1, 1}},
      {"c1 across the margin", U"abcdef\u0080", 10, {2, 0}, 7, {1, 1}, {1, 1}},
      {"c1", U"a\u009b6n", 80, {2, 0}, 2, {8, 0}, {6, 0}},
  };
  for (const Layout& k : cases) {
    SCOPED_TRACE(k.what);
    Runes line = runes(k.text);
    readline::detail::LinePlaces p =
        layout_line(line.begin(), line.len(), k.caret, k.start, k.columns);
    EXPECT_EQ(p.end.x, k.end.x);
    EXPECT_EQ(p.end.y, k.end.y);
    EXPECT_EQ(p.caret.x, k.caret_at.x);
    EXPECT_EQ(p.caret.y, k.caret_at.y);
  }
}

// Clusters of code points as each kind of terminal draws them: the line's
// end and the caret, at a width where the line fits and at one where a
// cluster meets the margin.
struct ClusterLayout {
  const char* what;
  std::u32string text;
  std::int32_t columns;
  std::int32_t caret;
  // The end's and the caret's columns (rows where they differ from 0) under
  // code_points, after_zwj, graphemes and unknown.
  std::int32_t end[4];
  std::int32_t caret_at[4];
  std::int32_t end_row[4] = {0, 0, 0, 0};
};

TEST(LayoutLine, ClustersTakeTheColumnsTheTerminalDrawsThemIn) {
  const Clusters kinds[4] = {Clusters::code_points, Clusters::after_zwj, Clusters::graphemes,
                             Clusters::unknown};
  const std::u32string family = U"\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::u32string flag = U"\U0001F1EF\U0001F1F5";
  const std::u32string heart = U"\u2764\uFE0F";
  const std::u32string rainbow_flag = U"\U0001F3F3\uFE0F\u200D\U0001F308";
  const std::vector<ClusterLayout> cases = {
      {"family", family, 80, 5, {6, 2, 2, 2}, {6, 2, 2, 2}},
      {"caret inside the family: after its picture", family, 80, 1, {6, 2, 2, 2}, {2, 2, 2, 2}},
      {"caret before the family", family + U"x", 80, 0, {7, 3, 3, 3}, {0, 0, 0, 0}},
      {"flag", flag, 80, 2, {2, 2, 2, 2}, {2, 2, 2, 2}},
      {"heart with U+FE0F", heart, 80, 2, {1, 1, 2, 1}, {1, 1, 2, 1}},
      // One column under tmux (the rainbow goes into the flag's cell), three
      // code point by code point, two as one picture: unknown takes one.
      {"rainbow flag", rainbow_flag, 80, 4, {3, 1, 2, 1}, {3, 1, 2, 1}},
      // tmux joins no ASCII, and the code point it joins may come after some.
      {"ASCII after U+200D", U"\U0001F468\u200Dy", 80, 3, {3, 3, 3, 3}, {3, 3, 3, 3}},
      {"a joined emoji after ASCII",
       U"\U0001F468\u200Dyz\U0001F469",
       80,
       5,
       {6, 4, 6, 4},
       {6, 4, 6, 4}},
      {"decomposed accent", U"e\u0301", 80, 2, {1, 1, 1, 1}, {1, 1, 1, 1}},
      // Controls stand alone, also a CR before an LF.
      {"CR LF", U"\r\nx", 80, 3, {5, 5, 5, 5}, {5, 5, 5, 5}},
      // At the margin: a picture that does not fit goes to the next row
      // whole; code point by code point only the first of them does.
      {"family at the margin",
       std::u32string(39, U'x') + family,
       40,
       44,
       {6, 2, 2, 2},
       {6, 2, 2, 2},
       {1, 1, 1, 1}},
  };
  for (const ClusterLayout& k : cases) {
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(::testing::Message() << k.what << ", kind " << m);
      Runes line = runes(k.text);
      readline::detail::LinePlaces p = layout_line(line.begin(), line.len(), k.caret, {0, 0},
                                                   k.columns, false, nullptr, kinds[m]);
      EXPECT_EQ(p.end.x, k.end[m]);
      EXPECT_EQ(p.end.y, k.end_row[m]);
      EXPECT_EQ(p.caret.x, k.caret_at[m]);
    }
  }
}

// Under the terminals that draw grapheme clusters as one, a unit ends where
// libutf8proc's grapheme rules put a break, run over the whole text from its
// start (a control stands alone and the rules start afresh after it), and
// takes the columns of its first code point, or two for a flag or a cluster
// with U+FE0F: on random text of every break class, the plain letters
// between the others included.
TEST(Units, EndWhereTheGraphemeRulesBreak) {
  const std::int32_t alphabet[] = {
      'a',   ' ',    0xE9,   0x4E2D, 0x1161,  0x1100,  0x11A8,  0xAC00,  0x301,   0x903,
      0x600, 0x200D, 0xFE0F, 0x2764, 0x1F468, 0x1F3FB, 0x1F1EF, 0x1F1F5, 0x1F308, 0x1B,
      '\r',  '\n',   0x85,   0xAD,   0x200B,  0x1160,  0x3042,  0xFF21,  0x1F600, 'z'};
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::int32_t> text;
    std::size_t len = 1 + random() % 24;
    for (std::size_t i = 0; i < len; ++i) {
      text.push_back(alphabet[random() % (sizeof alphabet / sizeof alphabet[0])]);
    }
    SCOPED_TRACE(::testing::PrintToString(text));
    std::vector<bool> breaks(len + 1, true);
    std::int32_t state = 0;
    auto control = [](std::int32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); };
    for (std::size_t k = 1; k < len; ++k) {
      if (control(text[k - 1]) || control(text[k])) {
        state = 0;
        continue;
      }
      breaks[k] = utf8proc_grapheme_break_stateful(text[k - 1], text[k], &state);
    }
    readline::detail::Units units(text.data(), static_cast<std::int32_t>(len), Clusters::graphemes);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(len);) {
      readline::detail::Unit u = units.at(i);
      std::int32_t end = i + 1;
      while (end < static_cast<std::int32_t>(len) && !breaks[static_cast<std::size_t>(end)]) {
        ++end;
      }
      ASSERT_EQ(u.end, end) << "unit at " << i;
      i = u.end;
    }
  }
}

// Masked, a cluster is as many stars as code points.
TEST(LayoutLine, MaskedClustersTakeAColumnACodePoint) {
  Runes line = runes(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
  for (Clusters kind : {Clusters::graphemes, Clusters::unknown, Clusters::after_zwj}) {
    EXPECT_EQ(layout_line(line.begin(), line.len(), 5, {0, 0}, 80, true, nullptr, kind).end.x, 5);
  }
}

// The code points on a range of rows, for one-column text at every width,
// start and range: those the arithmetic puts there.
TEST(RowsOf, FindsTheCodePointsOnTheRows) {
  Runes line = runes(U"abcdefghijklmnopqrstuvwxyz0123456789");
  for (std::int32_t columns = 1; columns <= 9; ++columns) {
    for (std::int32_t x = 0; x <= columns; ++x) {
      for (std::int32_t first = 0; first < 6; ++first) {
        for (std::int32_t last = first; last < first + 4; ++last) {
          SCOPED_TRACE(::testing::Message() << "width " << columns << " start " << x << " rows "
                                            << first << " to " << last);
          readline::detail::RowSpan span = readline::detail::rows_of(
              line.begin(), line.len(), {x, 0}, columns, false, Clusters::code_points, first, last);
          std::int32_t from = line.len();
          std::int32_t to = line.len();
          for (std::int32_t i = line.len() - 1; i >= 0; --i) {
            std::int32_t row = (x + i) / columns;
            if (row > last) {
              to = i;
            }
            if (row >= first && row <= last) {
              from = i;
            }
          }
          if (from > to) {
            from = to;
          }
          ASSERT_EQ(span.from, from);
          ASSERT_EQ(span.to, to);
          if (to > from) {
            ScreenPosition after = readline::calculate_screen_position(x, 0, columns, to, {0, 0});
            // As advance leaves it: a filled row not yet left.
            if (after.x == 0) {
              after = {columns, after.y - 1};
            }
            ASSERT_EQ(span.after.x, after.x);
            ASSERT_EQ(span.after.y, after.y);
          }
        }
      }
    }
  }
}

// A wide character that goes on to the next row belongs to that row, and a
// mark to the row of the character it marks.
TEST(RowsOf, WideCharactersAndMarksLandOnTheRowsTheyAreDrawnOn) {
  Runes line = runes(U"abcdefg\u4e2d\u0301xy");  // 中 does not fit in the last column of 8
  readline::detail::RowSpan first = readline::detail::rows_of(line.begin(), line.len(), {0, 0}, 8,
                                                              false, Clusters::code_points, 0, 0);
  EXPECT_EQ(first.from, 0);
  EXPECT_EQ(first.to, 7);
  EXPECT_EQ(first.after.x, 7);
  readline::detail::RowSpan second = readline::detail::rows_of(line.begin(), line.len(), {0, 0}, 8,
                                                               false, Clusters::code_points, 1, 1);
  EXPECT_EQ(second.from, 7);
  EXPECT_EQ(second.to, line.len());
  EXPECT_EQ(second.after.x, 4);
  EXPECT_EQ(second.after.y, 1);
}

// With row breaks (a continuation prompt of 4 columns), a line feed ends
// its row: the rows from one of its own start after the line feed, with the
// continuation prompt first, and a line feed whose next row is below the
// rows is not among them.
TEST(RowsOf, LineFeedsBreakRowsWithTheContinuationPrompt) {
  // Rows at width 6 from column 2: "  abcd" / "efghij" (wrapped), then
  // "... k", "... " and "... lm" after the three line feeds.
  Runes line = runes(U"abcdefghij\nk\n\nlm");
  readline::detail::RowBreaks breaks{{4, 0}};
  struct Rows {
    std::int32_t first;
    std::int32_t last;
    std::int32_t from;
    std::int32_t to;
    bool continued;
    ScreenPosition after;
  };
  const Rows cases[] = {
      {0, 0, 0, 4, false, {6, 0}},   // up to the wrap
      {0, 1, 0, 10, false, {6, 1}},  // the line feed's next row is below
      {1, 1, 4, 10, false, {6, 1}},  // the wrapped row alone
      {1, 2, 4, 12, false, {5, 2}},  // its line feed, the prompt and "k"
      {2, 3, 11, 13, true, {4, 3}},  // begins with the prompt of "k"'s row
      {3, 4, 13, 16, true, {6, 4}},  // the row of no text, and the last
      {4, 4, 14, 16, true, {6, 4}},  // the last alone
  };
  for (const Rows& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rows " << c.first << " to " << c.last);
    readline::detail::RowSpan span =
        readline::detail::rows_of(line.begin(), line.len(), {2, 0}, 6, false, Clusters::code_points,
                                  c.first, c.last, &breaks);
    EXPECT_EQ(span.from, c.from);
    EXPECT_EQ(span.to, c.to);
    EXPECT_EQ(span.continued, c.continued);
    EXPECT_EQ(span.after.x, c.after.x);
    EXPECT_EQ(span.after.y, c.after.y);
  }
}

TEST(ChooseTop, KeepsTheCaretsRowOnTheScreenAndTheWindowFull) {
  struct Top {
    const char* what;
    std::int32_t kept;
    std::int32_t caret_row;
    std::int32_t last_row;
    std::int32_t rows;
    std::int32_t line_row;
    bool committed;
    std::int32_t top;
  };
  const std::vector<Top> cases = {
      {"caret among the first rows", 0, 5, 20, 10, 1, false, 0},
      {"caret below: just enough", 0, 15, 20, 10, 1, false, 6},
      {"at the end", 0, 20, 20, 10, 1, false, 11},
      {"kept while the caret is shown", 6, 10, 20, 10, 1, false, 6},
      {"kept at its last row", 6, 15, 20, 10, 1, false, 6},
      {"caret above: just enough", 6, 3, 20, 10, 1, false, 3},
      {"up to the line's first row: the prompt too", 6, 1, 20, 10, 1, false, 0},
      {"a prompt row more than fits", 6, 9, 20, 10, 1, false, 6},
      {"the line shrank: no empty rows below", 11, 15, 15, 10, 1, false, 6},
      {"a committed line: its last rows", 0, 3, 20, 10, 1, true, 11},
      {"one row", 4, 7, 20, 1, 1, false, 7},
  };
  for (const Top& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(readline::detail::choose_top(k.kept, k.caret_row, k.last_row, k.rows, k.line_row,
                                           k.committed),
              k.top);
  }
}

TEST(PromptRowStart, FindsTheFirstByteOfARow) {
  struct Start {
    std::string prompt;
    std::int32_t columns;
    std::int32_t row;
    std::int32_t at;
  };
  const std::vector<Start> cases = {
      {"asdf\n", 80, 0, 0},
      {"asdf\n", 80, 1, 5},
      {"title\n> ", 80, 1, 6},
      {"123456789012", 10, 1, 10},
      {"123456789012", 10, 2, 12},  // no such row: the prompt's end
      {"\x1b[1mtitle\x1b[0m\n> ", 80, 1, 14},
      {"a\nbb\x1b[1m\nccc", 80, 2, 9},
      // A line feed inside an escape sequence: the row starts after it.
      {"\x1b[1\nX\x1b[0m> ", 80, 1, 9},
      {"\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B> ", 5, 1, 6},  // 漢字 fill 4 of 5: か goes on
  };
  for (const Start& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.prompt) + " row " + std::to_string(k.row));
    EXPECT_EQ(readline::detail::prompt_row_start(zem::String::copy_of(k.prompt), k.columns,
                                                 Clusters::code_points, k.row),
              k.at);
  }
}

// With line feeds breaking rows, each "\n" ends its row and the next row
// starts after the continuation prompt (here 4 columns, or none, or one that
// fills a row of 10 by itself); no "\n" is a committed one.
TEST(LayoutLine, LineFeedsBreakRowsUnderTheContinuation) {
  struct Broken {
    const char* what;
    std::u32string text;
    std::int32_t columns;
    ScreenPosition continuation;
    std::int32_t caret;
    ScreenPosition end;
    ScreenPosition caret_at;
    bool broken_end;
  };
  const std::vector<Broken> cases = {
      {"two lines", U"ab\ncd", 80, {4, 0}, 5, {6, 1}, {6, 1}, false},
      {"caret before the feed", U"ab\ncd", 80, {4, 0}, 2, {6, 1}, {4, 0}, false},
      {"caret after the feed", U"ab\ncd", 80, {4, 0}, 3, {6, 1}, {4, 1}, false},
      {"feed at the end", U"ab\n", 80, {4, 0}, 3, {4, 1}, {4, 1}, false},
      {"feed at the end, no continuation", U"ab\n", 80, {0, 0}, 3, {0, 1}, {0, 1}, true},
      {"two feeds", U"\n\n", 80, {4, 0}, 1, {4, 2}, {4, 1}, false},
      {"a mark after the feed keeps the end", U"a\n\u0301", 80, {0, 0}, 3, {0, 1}, {0, 1}, true},
      {"letter after the feed", U"a\nb", 80, {0, 0}, 3, {1, 1}, {1, 1}, false},
      // The first row wraps, the feed comes on the second.
      {"wrapped then fed", U"abcdefghij\nk", 10, {4, 0}, 12, {5, 2}, {5, 2}, false},
      // A row filled to the margin, then the feed: the next row, not two.
      {"filled then fed", U"abcdefgh\nk", 10, {4, 0}, 10, {5, 1}, {5, 1}, false},
      // A continuation prompt that fills its row: the text goes on below it.
      {"continuation fills its row", U"a\nb", 10, {10, 0}, 3, {1, 2}, {1, 2}, false},
      {"continuation of two rows", U"a\nb", 80, {2, 1}, 3, {3, 2}, {3, 2}, false},
  };
  for (const Broken& k : cases) {
    SCOPED_TRACE(k.what);
    Runes line = runes(k.text);
    readline::detail::RowBreaks breaks{k.continuation};
    readline::detail::LinePlaces p =
        layout_line(line.begin(), line.len(), k.caret, {2, 0}, k.columns, false, &breaks);
    EXPECT_EQ(p.end.x, k.end.x);
    EXPECT_EQ(p.end.y, k.end.y);
    EXPECT_EQ(p.caret.x, k.caret_at.x);
    EXPECT_EQ(p.caret.y, k.caret_at.y);
    EXPECT_EQ(p.broken_end, k.broken_end);
    // Masked, the feeds are stars like any other code point.
    readline::detail::LinePlaces masked =
        layout_line(line.begin(), line.len(), k.caret, {2, 0}, 80, true, &breaks);
    EXPECT_EQ(masked.end.y, 0);
  }
}

// Masked, every code point takes one column, whatever it is.
TEST(LayoutLine, MaskedTextTakesAColumnEach) {
  Runes line = runes(U"漢\x1bé\u0301");
  readline::detail::LinePlaces p = layout_line(line.begin(), line.len(), 2, {2, 0}, 80, true);
  EXPECT_EQ(p.end.x, 6);
  EXPECT_EQ(p.caret.x, 4);
}

TEST(MeasurePrompt, CountsTheColumnsOfVisibleCharacters) {
  struct Measure {
    std::string prompt;
    std::int32_t columns;
    std::int32_t rows_above;
    ScreenPosition end;
  };
  const std::vector<Measure> cases = {
      {"> ", 80, 0, {2, 0}},
      {"\xCE\xBB\xE2\x86\x92 ", 80, 0, {3, 0}},                // λ→, 6 bytes
      {"\x1b[1m\xCE\xBB\x1b[0m\xE2\x86\x92 ", 80, 0, {3, 0}},  // coloured
      {"\xE6\xBC\xA2\xE5\xAD\x97> ", 80, 0, {6, 0}},           // 漢字>
      {"e\xCC\x81> ", 80, 0, {3, 0}},                          // decomposed é
      {"\xFF\xC3> ", 80, 0, {4, 0}},                           // malformed bytes
      {"123456789012", 10, 0, {2, 1}},                         // longer than the row
      {"12345678901234567890", 10, 0, {10, 1}},                // two rows exactly
      {"0123456789", 10, 0, {10, 0}},                          // one row exactly
      {"asdf\n", 80, 1, {0, 1}},
      {"\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\n> ", 9, 2, {2, 2}},
      {"abcdefgh\xE4\xB8\xAD", 9, 0, {2, 1}},  // 中 at the margin
      // An escape sequence runs to its "m" across a line feed, which still
      // moves down a row: the "X" is part of the sequence.
      {"\x1b[1\nX", 80, 1, {0, 1}},
      {"\x1b[1\nX\x1b[0m> ", 80, 1, {2, 1}},
      {"ab\x1b[31", 80, 0, {2, 0}},  // no "m": the rest is hidden
  };
  for (const Measure& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.prompt));
    readline::detail::PromptMeasure m = measure_prompt(zem::String::copy_of(k.prompt), k.columns);
    EXPECT_EQ(m.rows_above, k.rows_above);
    EXPECT_EQ(m.end.x, k.end.x);
    EXPECT_EQ(m.end.y, k.end.y);
  }
}

// What the layers above the editor are told of the prompt: the width and
// where the line starts, on the row after a prompt that fills its own.
TEST(PromptLayout, TheLineStartsWhereTheRedrawStartsIt) {
  struct Case {
    std::string prompt;
    std::int32_t columns;
    std::int32_t rows_above;
    ScreenPosition line;
  };
  const std::vector<Case> cases = {
      {"> ", 80, 0, {2, 0}},
      {"asdf\n0123456789", 10, 1, {0, 2}},  // the last row filled exactly
      {"12345678901234567890123", 10, 0, {3, 2}},
      {"abcdefgh\xE4\xB8\xAD", 9, 0, {2, 1}},  // 中 moved to the next row
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.prompt));
    zem::test::TestEnvironment width;
    width.set_screen_columns(k.columns);
    readline::PromptLayout p = readline::prompt_layout(zem::String::copy_of(k.prompt));
    EXPECT_EQ(p.columns, k.columns);
    EXPECT_EQ(p.rows_above, k.rows_above);
    EXPECT_EQ(p.line_x, k.line.x);
    EXPECT_EQ(p.line_y, k.line.y);
  }
}

}  // namespace
}  // namespace editor_test
