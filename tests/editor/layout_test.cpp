// Layout in display columns: the width of code points, where the end of a line
// and its caret fall with wide and zero-width characters, and where the prompt
// leaves the cursor.
#include "editor/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

using readline::ScreenPosition;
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
