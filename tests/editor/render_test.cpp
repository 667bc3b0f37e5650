// Rendering: the wrap arithmetic, the cursor moves, the measure of escape
// bytes in a prompt, and the exact bytes of a redraw, including which of them
// reach the terminal at once and which wait for the next flush.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "editor/session.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/support/text.hpp"

namespace editor_test {
namespace {

using readline::ScreenPosition;

struct Placement {
  std::int32_t x_in;
  std::int32_t y_in;
  std::int32_t columns;
  std::int32_t count;
  std::int32_t x;
  std::int32_t y;
};

TEST(CalculateScreenPosition, PlacesCharactersRowByRow) {
  const std::vector<Placement> cases = {
      {2, 0, 80, 3, 5, 0},
      {4, 0, 10, 6, 0, 1},  // row filled exactly: the next row's start
      {4, 0, 10, 5, 9, 0},
      {0, 0, 10, 25, 5, 2},
      {0, 0, 10, 20, 0, 2},
      {10, 0, 10, 0, 0, 1},
      {12, 0, 10, 0, 12, 0},  // start beyond the margin, nothing to place
      {12, 0, 10, 1, 3, 1},
      {0, 0, 10, 10, 0, 1},
      {0, 1, 10, 5, 5, 1},
      {3, 2, 10, 17, 0, 4},
      {0, 0, 1, 3, 0, 3},
      {5, 0, 10, -3, 5, 0},
      {0, 0, 10, INT32_MAX, 7, 214748364},
      // No width: drawn as on 80 columns, never stuck placing nothing.
      {0, 0, 0, 5, 5, 0},
      {2, 0, 0, 100, 22, 1},
      {2, 0, -4, 100, 22, 1},
  };
  for (const Placement& p : cases) {
    SCOPED_TRACE(::testing::Message() << "x_in " << p.x_in << " y_in " << p.y_in << " width "
                                      << p.columns << " count " << p.count);
    ScreenPosition out =
        readline::calculate_screen_position(p.x_in, p.y_in, p.columns, p.count, {-7, -9});
    EXPECT_EQ(out.x, p.x);
    EXPECT_EQ(out.y, p.y);
  }
}

using RenderTest = EditorTest;

TEST_F(RenderTest, ShiftCursorMovesRowsAtOnceAndLeavesTheColumnBuffered) {
  struct Shift {
    std::int32_t xpos;
    std::int32_t yoffset;
    std::vector<std::string> flushed;
    std::string pending;
  };
  const std::vector<Shift> cases = {
      {3, 0, {}, "\x1b[4G"},
      {0, -2, {"\x1b[2A"}, "\x1b[1G"},
      {9, 1, {"\x1b[1B"}, "\x1b[10G"},
      {122, -13, {"\x1b[13A"}, "\x1b[123G"},
  };
  for (const Shift& s : cases) {
    SCOPED_TRACE(::testing::Message() << s.xpos << ", " << s.yoffset);
    zem::test::CapturedConsole console;
    readline::shift_cursor(s.xpos, s.yoffset);
    EXPECT_EQ(console.chunks(), s.flushed);
    EXPECT_EQ(console.pending(), s.pending);
  }
}

TEST(GetPromptOffset, CountsBytesFromEscapeToM) {
  struct Offset {
    std::string prompt;
    std::int32_t offset;
  };
  const std::vector<Offset> cases = {
      {"", 0},
      {"abc", 0},
      {"> ", 0},
      {"\xC3\xA9", 0},  // bytes, not code points, and all of them visible
      {"\x1b[31mabc", 5},
      {"ab\x1b[31", 4},  // no "m": the rest is hidden
      {"\x1b[31m>\x1b[0m ", 9},
      {"\x1b]0;t\aname", 9},  // a title is hidden up to the "m" of the next word
      {"\x1b", 1},
      {"\x1bm", 2},
      {"a\nb\x1b[1m\n", 4},
      {"\x1b[1\nX", 5},  // the measure hides the same bytes, and keeps the row
  };
  for (const Offset& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.prompt));
    EXPECT_EQ(readline::get_prompt_offset(zem::String::copy_of(k.prompt)), k.offset);
  }
}

// One redraw of a record in the given state, at the given width.
struct Redraw {
  const char* name;
  std::string prompt;
  std::int32_t columns;
  std::u32string text;
  std::int32_t caret;
  std::int32_t caret_row;
  std::string bytes;
  std::int32_t caret_row_after;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const Redraw& c, std::ostream* os) {
  *os << c.name;
}

std::string ascii(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    out += static_cast<char>(c);
  }
  return out;
}

const std::u32string k8 = U"abcdefgh";
const std::u32string k12 = U"abcdefghijkl";
const std::u32string k25 = U"abcdefghijklmnopqrstuvwxy";
const std::string kColoured = "\x1b[31m>\x1b[0m ";  // 11 bytes, 2 of them visible
const std::u32string kDecomposed10 = [] {
  std::u32string s;
  for (int i = 0; i < 10; ++i) {
    s += U"e\u0301";
  }
  return s;
}();

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(
                          readline::utf32_decode_to_buffer(static_cast<std::int32_t>(c), bytes)));
  }
  return out;
}

class RefreshLineTest : public EditorTest, public ::testing::WithParamInterface<Redraw> {};

TEST_P(RefreshLineTest, WritesExactBytes) {
  const Redraw& k = GetParam();
  zem::test::TestEnvironment width;
  width.set_screen_columns(k.columns);
  Readline r = editing(k.text, k.caret);
  r.prompt = zem::String::copy_of(k.prompt);
  r.prompt_offset = readline::get_prompt_offset(r.prompt);
  r.caret_row = k.caret_row;
  zem::test::CapturedConsole console;
  r.refresh_line();
  EXPECT_EQ(console.out(), k.bytes);
  EXPECT_EQ(r.caret_row, k.caret_row_after);
  // A redraw moves nothing but the screen.
  EXPECT_EQ(r.text, runes(k.text));
  EXPECT_EQ(r.caret, k.caret);
}

// The width is asked once per redraw (once per read within a read; again
// only after a resize), so that the line's end and the caret are placed for
// the same width: with a resize between two queries, the redraw is placed
// wholly for the width it asked. Ten columns, then twenty: "> " and 16
// letters take two rows of ten.
TEST_F(RenderTest, ARedrawIsPlacedForTheOneWidthItAsked) {
  for (const char32_t* text : {U"abcdefghijklmnop", U"\u6f22\u5b57abcdefghijkl"}) {
    SCOPED_TRACE(::testing::PrintToString(utf8(text)));
    zem::test::TestEnvironment resized;
    resized.set_screen_columns(20, 10);
    Readline r = editing(text, static_cast<std::int32_t>(std::u32string_view(text).size()));
    zem::test::CapturedConsole console;
    r.refresh_line();
    EXPECT_EQ(console.out(), "\x1b[1G\x1b[0J> " + utf8(text) + "\x1b[9G");
    EXPECT_EQ(r.caret_row, 1);
  }
}

// Within a read the size is asked when the read starts, and not again for
// every key: with a resize to twenty columns right after that query (and no
// SIGWINCH to say so), every redraw of the read is still for ten columns.
TEST_F(RenderTest, AReadAsksTheSizeOnceAtItsStart) {
  zem::test::TestEnvironment resized;
  resized.set_screen_columns(20, 10);
  zem::test::CapturedConsole console("abcdefghij\x04");
  Readline r;
  ASSERT_TRUE(r.read_line_utf8("> ").ok());
  // Eight letters fill the row of ten; the ninth and tenth go on to the next.
  const std::string up = "\x1b[1A\x1b[1G\x1b[0J> ";
  EXPECT_TRUE(console.out().ends_with(up + "abcdefghi\x1b[2G" + up + "abcdefghij\x1b[3G" + up +
                                      "abcdefghij\x1b[3G"))
      << ::testing::PrintToString(console.out());
  EXPECT_EQ(r.caret_row, 1);
}

// A prompt that wraps is measured again when the width changes: the measure
// kept from the last redraw is for the last width only.
TEST_F(RenderTest, AWrappingPromptIsMeasuredAgainAtANewWidth) {
  const zem::String prompt = "123456789012\n> ";
  Readline r = editing(U"ab", 2);
  r.prompt = prompt;
  r.caret_row = 1;
  {
    zem::test::TestEnvironment wide;
    wide.set_screen_columns(80);
    zem::test::CapturedConsole console;
    r.refresh_line();
    EXPECT_EQ(console.out(), "\x1b[1A\x1b[1G\x1b[0J123456789012\n> ab\x1b[5G");
    EXPECT_EQ(r.caret_row, 1);
  }
  zem::test::TestEnvironment narrow;
  narrow.set_screen_columns(10);
  zem::test::CapturedConsole console;
  r.refresh_line();
  // At ten columns the prompt's first line takes two rows: the caret is on
  // the third.
  EXPECT_EQ(console.out(), "\x1b[1A\x1b[1G\x1b[0J123456789012\n> ab\x1b[5G");
  EXPECT_EQ(r.caret_row, 2);
}

const Redraw kRedraws[] = {
    {"two_byte_prompt", "> ", 80, U"abc", 1, 0, "\x1b[1G\x1b[0J> abc\x1b[4G", 0},
    {"line_ends_at_the_margin", "> ", 10, k8, 8, 0, "\x1b[1G\x1b[0J> abcdefgh\n\x1b[1G", 1},
    {"caret_back_from_the_margin", "> ", 10, k8, 7, 1,
     "\x1b[1A\x1b[1G\x1b[0J> abcdefgh\n\x1b[1A\x1b[10G", 0},
    {"three_rows", "> ", 10, k25, 3, 0, "\x1b[1G\x1b[0J> " + ascii(k25) + "\x1b[2A\x1b[6G", 0},
    {"three_rows_caret_at_end", "> ", 10, k25, 25, 2,
     "\x1b[2A\x1b[1G\x1b[0J> " + ascii(k25) + "\x1b[8G", 2},
    {"committed_line", "> ", 80, U"abc\n", 4, 0, "\x1b[1G\x1b[0J> abc\n\x1b[1A\x1b[7G", 0},
    {"coloured_prompt", kColoured, 80, U"abc", 3, 0, "\x1b[1G\x1b[0J" + kColoured + "abc\x1b[6G",
     0},
    {"empty_line", "> ", 80, U"", 0, 0, "\x1b[1G\x1b[0J> \x1b[3G", 0},
    // A prompt with a newline: the line starts on the prompt's last row, at
    // the visible width of that row.
    {"asdf_prompt", "asdf\n", 80, U"hi", 2, 1, "\x1b[1A\x1b[1G\x1b[0Jasdf\nhi\x1b[3G", 1},
    {"asdf_prompt_empty_line", "asdf\n", 80, U"", 0, 1, "\x1b[1A\x1b[1G\x1b[0Jasdf\n\x1b[1G", 1},
    {"asdf_prompt_line_at_the_margin", "asdf\n", 10, U"0123456789", 10, 1,
     "\x1b[1A\x1b[1G\x1b[0Jasdf\n0123456789\n\x1b[1G", 2},
    {"asdf_prompt_caret_inside", "asdf\n", 80, U"hello", 1, 1,
     "\x1b[1A\x1b[1G\x1b[0Jasdf\nhello\x1b[2G", 1},
    {"prompt_first_line_wraps", "123456789012\n> ", 10, U"ab", 2, 2,
     "\x1b[2A\x1b[1G\x1b[0J123456789012\n> ab\x1b[5G", 2},
    {"prompt_first_line_wraps_line_at_margin", "123456789012\n> ", 10, k8, 8, 2,
     "\x1b[2A\x1b[1G\x1b[0J123456789012\n> abcdefgh\n\x1b[1G", 3},
    {"prompt_first_line_at_the_margin", "0123456789\n> ", 10, U"ab", 2, 1,
     "\x1b[1A\x1b[1G\x1b[0J0123456789\n> ab\x1b[5G", 1},
    {"coloured_first_line_narrow", "\x1b[1mtitle\x1b[0m\n> ", 10, U"x", 1, 1,
     "\x1b[1A\x1b[1G\x1b[0J\x1b[1mtitle\x1b[0m\n> x\x1b[4G", 1},
    {"coloured_first_line", "\x1b[1mtitle\x1b[0m\n> ", 80, U"x", 1, 1,
     "\x1b[1A\x1b[1G\x1b[0J\x1b[1mtitle\x1b[0m\n> x\x1b[4G", 1},
    // A coloured prompt takes only its visible columns, also when the line
    // wraps.
    {"coloured_prompt_wraps", kColoured, 10, k12, 12, 0,
     "\x1b[1G\x1b[0J" + kColoured + ascii(k12) + "\x1b[5G", 1},
    {"coloured_prompt_wraps_caret_first_row", kColoured, 10, k12, 5, 1,
     "\x1b[1A\x1b[1G\x1b[0J" + kColoured + ascii(k12) + "\x1b[1A\x1b[8G", 0},
    {"coloured_prompt_line_at_margin", kColoured, 10, k8, 8, 0,
     "\x1b[1G\x1b[0J" + kColoured + ascii(k8) + "\n\x1b[1G", 1},
    // A width of 0 is drawn as 80 columns.
    {"width_0", "> ", 0, U"abcde", 5, 0, "\x1b[1G\x1b[0J> abcde\x1b[8G", 0},
    {"width_0_long_line", "> ", 0, std::u32string(100, U'x'), 100, 0,
     "\x1b[1G\x1b[0J> " + std::string(100, 'x') + "\x1b[23G", 1},
    {"negative_width", "> ", -1, U"abcde", 5, 0, "\x1b[1G\x1b[0J> abcde\x1b[8G", 0},
    // A "\n" inside the line is stored text, not the committed line's own:
    // it is drawn in caret notation, in two columns and no row of its own,
    // and so is every other control character.
    {"newlines_in_the_line", "> ", 80, U"abc\ndefghij\nklmnopq", 19, 0,
     "\x1b[1G\x1b[0J> abc^Jdefghij^Jklmnopq\x1b[24G", 0},
    {"newline_after_a_non_ascii_block", "> ", 80, U"\u00E9abcdefghijklmno\npqrstuvwxyzABCD", 32, 0,
     "\x1b[1G\x1b[0J> \xC3\xA9"
     "abcdefghijklmno^JpqrstuvwxyzABCD\x1b[36G",
     0},
    // What a history entry set by a program may hold reaches the terminal as
    // text: a clipboard write, a clear of the screen, a request for the
    // cursor's position, a one-byte CSI.
    {"controls_drawn_visibly", "> ", 80, U"\x1b]52;c;eA==\a\x1b[2J\x1b[6n\u009b6n\x7f", 22, 0,
     "\x1b[1G\x1b[0J> ^[]52;c;eA==^G^[[2J^[[6n^[[6n^?\x1b[31G", 0},
    {"non_ascii_line", "> ", 80, U"\u00E9\u20AC\U0001F600", 1, 0,
     "\x1b[1G\x1b[0J> \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x1b[4G", 0},
    // Wide and zero-width characters take the columns terminals give them;
    // a wide character that would start in the last column starts the next
    // row, and a row filled to the margin gets its "\n" as before.
    {"cjk_fills_the_row", "> ", 10, U"漢字かな", 4, 0, "\x1b[1G\x1b[0J> 漢字かな\n\x1b[1G", 1},
    {"cjk_caret_inside", "> ", 10, U"漢字かな", 2, 1,
     "\x1b[1A\x1b[1G\x1b[0J> 漢字かな\n\x1b[1A\x1b[7G", 0},
    {"cjk_wraps", "> ", 10, U"漢字かな漢字", 6, 1, "\x1b[1A\x1b[1G\x1b[0J> 漢字かな漢字\x1b[5G", 1},
    {"cjk_on_80", "> ", 80, U"漢字かな", 4, 0, "\x1b[1G\x1b[0J> 漢字かな\x1b[11G", 0},
    {"wide_at_the_margin", "> ", 10, U"abcdefg中", 8, 0, "\x1b[1G\x1b[0J> abcdefg中\x1b[3G", 1},
    {"caret_before_the_wide_at_the_margin", "> ", 10, U"abcdefg中", 7, 1,
     "\x1b[1A\x1b[1G\x1b[0J> abcdefg中\x1b[1A\x1b[10G", 0},
    {"emoji", "> ", 80, U"👍ok", 1, 0, "\x1b[1G\x1b[0J> 👍ok\x1b[5G", 0},
    {"emoji_at_the_margin", "> ", 10, U"abcdefg👍", 8, 0, "\x1b[1G\x1b[0J> abcdefg👍\x1b[3G", 1},
    {"decomposed_accents_wrap", "> ", 10, kDecomposed10, 20, 0,
     "\x1b[1G\x1b[0J> " + utf8(kDecomposed10) + "\x1b[3G", 1},
    {"decomposed_accents_caret_inside", "> ", 10, kDecomposed10, 1, 1,
     "\x1b[1A\x1b[1G\x1b[0J> " + utf8(kDecomposed10) + "\x1b[1A\x1b[4G", 0},
    {"decomposed_accents_on_80", "> ", 80, kDecomposed10, 20, 0,
     "\x1b[1G\x1b[0J> " + utf8(kDecomposed10) + "\x1b[13G", 0},
    {"mixed", "> ", 10, U"a漢e\u0301👍b中", 6, 0, "\x1b[1G\x1b[0J> a漢e\u0301👍b中\x1b[1A\x1b[10G",
     0},
    {"mixed_on_80", "> ", 80, U"a漢e\u0301👍b中", 7, 0, "\x1b[1G\x1b[0J> a漢e\u0301👍b中\x1b[12G", 0},
    {"committed_cjk", "> ", 80, U"漢字\n", 3, 0, "\x1b[1G\x1b[0J> 漢字\n\x1b[1A\x1b[8G", 0},
    // A prompt is measured in the columns of its characters, not its bytes.
    {"utf8_prompt", "λ→ ", 80, U"abc", 1, 0, "\x1b[1G\x1b[0Jλ→ abc\x1b[5G", 0},
    {"utf8_prompt_wraps", "λ→ ", 10, k8, 8, 0, "\x1b[1G\x1b[0Jλ→ abcdefgh\x1b[2G", 1},
    {"wide_prompt", "漢字> ", 10, U"abcd", 4, 0, "\x1b[1G\x1b[0J漢字> abcd\n\x1b[1G", 1},
    // A prompt row longer than the screen: the line starts where the
    // terminal leaves the cursor, on the row below, with or without text.
    {"long_prompt_empty_line", "123456789012", 10, U"", 0, 1,
     "\x1b[1A\x1b[1G\x1b[0J123456789012\x1b[3G", 1},
    {"long_prompt_typed", "123456789012", 10, U"ab", 2, 1,
     "\x1b[1A\x1b[1G\x1b[0J123456789012ab\x1b[5G", 1},
    {"long_prompt_caret_home", "123456789012", 10, U"ab", 0, 1,
     "\x1b[1A\x1b[1G\x1b[0J123456789012ab\x1b[3G", 1},
    {"prompt_of_two_full_rows", "12345678901234567890", 10, U"", 0, 1,
     "\x1b[1A\x1b[1G\x1b[0J12345678901234567890\n\x1b[1G", 2},
};

INSTANTIATE_TEST_SUITE_P(Examples, RefreshLineTest, ::testing::ValuesIn(kRedraws),
                         [](const ::testing::TestParamInfo<Redraw>& param_info) {
                           return std::string(param_info.param.name);
                         });

// A prompt and line taller than the screen: a window of the screen's rows
// with the caret's row in it, written from the window's first row (the
// erase starts one column in and the first row is erased on its own, for
// tmux); nothing is written past its last row.
struct WindowRedraw {
  const char* name;
  std::string prompt;
  std::u32string text;
  std::int32_t caret;
  std::int32_t caret_row;  // before the redraw
  std::string bytes;
  std::int32_t caret_row_after;
};

void PrintTo(const WindowRedraw& c, std::ostream* os) {
  *os << c.name;
}

const std::u32string k35 = U"abcdefghijklmnopqrstuvwxyz012345678";

class WindowRedrawTest : public EditorTest, public ::testing::WithParamInterface<WindowRedraw> {};

// Ten columns, three rows. "> " and 35 letters take four rows.
TEST_P(WindowRedrawTest, WritesTheRowsOfTheWindowOnly) {
  const WindowRedraw& k = GetParam();
  zem::test::TestEnvironment size;
  size.set_screen_columns(10);
  size.set_screen_rows(3);
  Readline r = editing(k.text, k.caret);
  r.prompt = zem::String::copy_of(k.prompt);
  r.prompt_offset = readline::get_prompt_offset(r.prompt);
  r.caret_row = k.caret_row;
  zem::test::CapturedConsole console;
  r.refresh_line();
  EXPECT_EQ(::testing::PrintToString(console.out()), ::testing::PrintToString(k.bytes));
  EXPECT_EQ(r.caret_row, k.caret_row_after);
}

const std::string kWindowErase = "\x1b[2G\x1b[0J\x1b[1G\x1b[0K";

const WindowRedraw kWindowRedraws[] = {
    // The last three rows: from the line's ninth code point on.
    {"at_the_end", "> ", k35, 35, 0, kWindowErase + ascii(k35.substr(8)) + "\x1b[8G", 2},
    // The same with a letter beyond ASCII, laid out code point by code point:
    // the same rows.
    {"at_the_end_not_ascii", "> ", U"abcdefghij\u00e9lmnopqrstuvwxyz012345678", 35, 0,
     kWindowErase + "ij\xC3\xA9lmnopqrstuvwxyz012345678\x1b[8G", 2},
    // The first three rows: the prompt and 28 letters; the cursor back up.
    {"at_the_start", "> ", k35, 0, 2,
     "\x1b[2A" + kWindowErase + "> " + ascii(k35.substr(0, 28)) + "\x1b[2A\x1b[3G", 0},
    // Two prompt rows: the window from the prompt's second, "> ".
    {"prompt_of_two_rows", "title\n> ", k35.substr(0, 25), 25, 0,
     kWindowErase + "> " + ascii(k35.substr(0, 25)) + "\x1b[8G", 2},
    // Its attributes are written before the part of it drawn.
    {"coloured_prompt_of_two_rows", "\x1b[1mtitle\x1b[0m\n> ", k35.substr(0, 25), 25, 0,
     kWindowErase + "\x1b[1m\x1b[0m> " + ascii(k35.substr(0, 25)) + "\x1b[8G", 2},
    // Enter: the last rows, the line feed on the last of them.
    {"committed", "> ", k35 + U"\n", 36, 2,
     "\x1b[2A" + kWindowErase + ascii(k35.substr(18)) + "\n\x1b[1A\x1b[9G", 1},
    // Caret notation cut by the window's first row: its second character
    // starts the row.
    {"caret_notation_cut_above", "> ", U"abcdefg\x1b" + k35.substr(0, 27), 35, 0,
     kWindowErase + "[" + ascii(k35.substr(0, 27)) + "\x1b[9G", 2},
    // And by its last row: its first character ends the row, the rest is
    // not written.
    {"caret_notation_cut_below", "> ", k35.substr(0, 27) + U"\x1b" + k35.substr(0, 5), 0, 2,
     "\x1b[2A" + kWindowErase + "> " + ascii(k35.substr(0, 27)) + "^\x1b[2A\x1b[3G", 0},
    // A line ending at the margin: the row its line feed opens is the last.
    {"at_the_margin", "> ", k35.substr(0, 28), 28, 0,
     kWindowErase + ascii(k35.substr(8, 20)) + "\n\x1b[1G", 2},
};

INSTANTIATE_TEST_SUITE_P(Examples, WindowRedrawTest, ::testing::ValuesIn(kWindowRedraws),
                         [](const ::testing::TestParamInfo<WindowRedraw>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Within a read, the window keeps its first row while the caret stays on
// it: fifteen Lefts from the end of "> " and 36 letters (rows 1 to 3 shown)
// move the caret from the fourth row to the third, still shown, and the
// caret's row counts from the window's first.
TEST_F(RenderTest, TheWindowKeepsItsRowsWhileTheCaretIsOnThem) {
  zem::test::TestEnvironment size;
  size.set_screen_columns(10);
  size.set_screen_rows(3);
  std::string keys = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int i = 0; i < 15; ++i) {
    keys += "\x1b[D";
  }
  zem::test::CapturedConsole console(keys);
  Readline r;
  EXPECT_FALSE(r.read_line_utf8("> ").ok());  // the input ends before the line
  EXPECT_EQ(r.caret, 21);
  EXPECT_EQ(r.caret_row, 1);
  // The last redraw, from the window's first row (the caret's second) on.
  EXPECT_TRUE(console.out().ends_with("\x1b[1A" + kWindowErase + "ijklmnopqrstuvwxyz0123456789" +
                                      "\x1b[1A\x1b[4G"))
      << ::testing::PrintToString(console.out());
}

// A redraw that starts on the screen's top row (the last one filled the
// screen) erases from the second column and then the first row, so that
// tmux takes it for no clear of the screen. "> " and 18 letters fill two
// rows, and the line feed after them opens the third: the redraw after the
// 19th letter starts at the top.
TEST_F(RenderTest, ARedrawFromTheScreensTopRowErasesFromItsSecondColumn) {
  zem::test::TestEnvironment size;
  size.set_screen_columns(10);
  size.set_screen_rows(3);
  const std::string letters = "abcdefghijklmnopqrs";
  zem::test::CapturedConsole console(letters);
  Readline r;
  EXPECT_FALSE(r.read_line_utf8("> ").ok());
  EXPECT_TRUE(console.out().ends_with("\x1b[1A\x1b[1G\x1b[0J> " + letters.substr(0, 18) +
                                      "\n\x1b[1G\x1b[2A" + kWindowErase + "> " + letters +
                                      "\x1b[2G"))
      << ::testing::PrintToString(console.out());
  EXPECT_EQ(r.caret_row, 2);
}

// Where a terminal that rewraps its rows puts the cursor once the width
// changed: the text from the first row drawn up to the caret, laid out at
// the new width; after a last row filled to the margin, on the row of its
// own the line feed opened.
TEST(RewrappedCaretRow, IsWhereTheRewrappedTextPutsTheCursor) {
  struct Case {
    const char* what;
    std::string prompt;
    std::int32_t length;
    std::int32_t caret;
    std::int32_t prompt_from;
    std::int32_t text_from;
    bool on_margin_row;
    std::int32_t columns;
    std::int32_t row;
  };
  const std::vector<Case> cases = {
      {"narrowed", "asdf\n", 100, 100, 0, 0, false, 40, 3},
      {"widened", "asdf\n", 150, 150, 0, 0, false, 80, 2},
      {"caret inside", "asdf\n", 100, 70, 0, 0, false, 80, 1},
      {"at the margin, widened", "asdf\n", 80, 80, 0, 0, true, 60, 3},
      {"at the margin, narrowed", "asdf\n", 80, 80, 0, 0, true, 30, 4},
      {"at the margin, still at the margin", "asdf\n", 80, 80, 0, 0, true, 80, 2},
      {"a window: from its first row", "asdf\n", 600, 600, 5, 40, false, 60, 9},
      {"a prompt wider than the new width", "> ", 10, 10, 0, 0, false, 5, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Runes text = runes(std::u32string(static_cast<std::size_t>(k.length), U'x'));
    readline::View v;
    v.prompt = zem::String::copy_of(k.prompt);
    v.text = text.begin();
    v.len = text.len();
    v.caret = k.caret;
    readline::detail::Drawn d;
    d.caret_index = k.caret;
    d.prompt_from = k.prompt_from;
    d.text_from = k.text_from;
    d.on_margin_row = k.on_margin_row;
    EXPECT_EQ(readline::detail::rewrapped_caret_row(v, d, k.columns,
                                                    readline::detail::Clusters::code_points),
              k.row);
  }
}

// A redraw reaches the terminal in one write: the erase never goes out apart
// from the text, so a slow link never shows the line blank in between, and
// nothing waits in the buffer for the next flush.
TEST_F(RenderTest, ARedrawGoesOutInOneWrite) {
  zem::test::TestEnvironment width;
  width.set_screen_columns(10);
  {
    Readline r = editing(k8, 7);
    r.caret_row = 1;
    zem::test::CapturedConsole console;
    r.refresh_line();
    EXPECT_EQ(console.chunks(),
              (std::vector<std::string>{"\x1b[1A\x1b[1G\x1b[0J> abcdefgh\n\x1b[1A\x1b[10G"}));
    EXPECT_EQ(console.pending(), "");
  }
  {
    Readline r = editing(U"abc", 1);
    zem::test::CapturedConsole console;
    r.refresh_line();
    EXPECT_EQ(console.chunks(), (std::vector<std::string>{"\x1b[1G\x1b[0J> abc\x1b[4G"}));
    EXPECT_EQ(console.pending(), "");
  }
}

// A layer's view whose line feeds break rows (a multi-line input): each
// "\n" is written as a carriage return, a line feed and the continuation
// prompt, attributes are closed around that prompt and opened again after
// it, and the cursor lands on the caret's row.
class RowsLayer : public readline::ReadHooks {
 public:
  bool on_key(Readline&, const readline::Key&, readline::ReadStep&) override { return false; }
  void on_redraw(const Readline&, readline::View& v) override {
    v.line_feeds_break = true;
    v.continuation = continuation;
    v.mask = mask;
    if (span.start < span.end) {
      v.spans = &span;
      v.span_count = 1;
    }
  }
  bool passes_text() const override { return true; }
  zem::String continuation;
  readline::Span span{0, 0, ""};
  bool mask = false;
};

TEST_F(RenderTest, LineFeedsBreakRowsUnderTheContinuationPrompt) {
  struct Rows {
    const char* what;
    std::u32string text;
    std::int32_t caret;
    std::int32_t columns;
    const char* continuation;
    readline::Span span;
    bool mask;
    std::string bytes;
    std::int32_t caret_row;
  };
  const std::string head = "\x1b[1G\x1b[0J> ";
  const std::vector<Rows> cases = {
      {"two lines", U"ab\ncd", 5, 80, ".. ", {0, 0, ""}, false, head + "ab\r\n.. cd\x1b[6G", 1},
      {"caret on the first",
       U"ab\ncd",
       1,
       80,
       ".. ",
       {0, 0, ""},
       false,
       head + "ab\r\n.. cd\x1b[1A\x1b[4G",
       0},
      // The feed leaves the cursor at the next row's start: no margin "\n".
      {"feed at the end", U"ab\n", 3, 80, "", {0, 0, ""}, false, head + "ab\r\n\x1b[1G", 1},
      {"filled row then a feed",
       U"abcdefgh\nk",
       10,
       10,
       ".. ",
       {0, 0, ""},
       false,
       head + "abcdefgh\r\n.. k\x1b[5G",
       1},
      {"a span across the feed",
       U"ab\ncd",
       5,
       80,
       ".. ",
       {1, 4, "31"},
       false,
       head + "a\x1b[31mb\x1b[0m\r\n.. \x1b[31mc\x1b[0md\x1b[6G",
       1},
      {"a coloured continuation",
       U"a\nb",
       3,
       80,
       "\x1b[2m.\x1b[0m ",
       {0, 0, ""},
       false,
       head + "a\r\n\x1b[2m.\x1b[0m b\x1b[4G",
       1},
      {"masked: no rows", U"a\nb", 3, 80, ".. ", {0, 0, ""}, true, head + "***\x1b[6G", 0},
  };
  for (const Rows& k : cases) {
    SCOPED_TRACE(k.what);
    zem::test::TestEnvironment width;
    width.set_screen_columns(k.columns);
    RowsLayer layer;
    layer.continuation = zem::String::copy_of(k.continuation);
    layer.span = k.span;
    layer.mask = k.mask;
    zem::test::CapturedConsole console;
    Readline r;
    r.start_read("> ", &layer);
    console.clear();
    r.text = runes(k.text);
    r.caret = k.caret;
    r.refresh_line();
    EXPECT_EQ(console.out(), k.bytes);
    EXPECT_EQ(r.caret_row, k.caret_row);
    r.end_read();
  }
}

// A layer that puts a prompt of its own in the view (as a search does).
class PromptLayer : public readline::ReadHooks {
 public:
  bool on_key(Readline&, const readline::Key&, readline::ReadStep&) override { return false; }
  void on_redraw(const Readline&, readline::View& v) override { v.prompt = prompt; }
  bool passes_text() const override { return true; }
  zem::String prompt;
};

// A redraw measures the prompt it draws, also when the layer's view puts
// another prompt of the same length in place of the last one: the line and
// the caret move with it.
TEST_F(RenderTest, AnotherPromptOfTheSameLengthIsMeasuredAgain) {
  zem::test::TestEnvironment width;
  width.set_screen_columns(80);
  PromptLayer layer;
  layer.prompt = zem::String::copy_of("> ");
  zem::test::CapturedConsole console;
  Readline r;
  r.start_read("> ", &layer);
  r.text = runes(U"abc");
  r.caret = 3;
  r.refresh_line();
  EXPECT_EQ(r.caret_row, 0);
  console.clear();
  layer.prompt = zem::String::copy_of("\n>");  // one row more, one column less
  r.refresh_line();
  EXPECT_EQ(console.out(), "\x1b[1G\x1b[0J\n>abc\x1b[5G");
  EXPECT_EQ(r.caret_row, 1);
  r.end_read();
}

// Lines longer than the writer's buffer are written whole, in the plain
// UTF-8 form (controls in caret notation), and the caret lands where the
// layout says.
TEST_F(RenderTest, LongLinesAreWrittenWhole) {
  struct LongLine {
    std::string name;
    std::int32_t length;
    std::function<std::int32_t(std::int32_t)> code_at;
    std::int32_t caret;
    std::string tail;  // the bytes after the line
    std::int32_t caret_row;
  };
  std::vector<LongLine> cases = {
      // Code points of one to four bytes, so that the encoding crosses every
      // boundary of the writer's buffer in a different place. Five columns
      // for every four code points (the emoji is wide), and an emoji that
      // would start in a row's last column starts the next row: the end
      // falls on row 78 at column 12.
      {"one to four bytes", 5000,
       [](std::int32_t i) {
         const std::int32_t kinds[] = {'a', 0xE9, 0x20AC, 0x1F600};
         return kinds[i % 4];
       },
       5000, "\x1b[13G", 78},
      // 78 code points on the prompt's row, 124 full rows and 5 more: the
      // three newlines are stored text, drawn as ^J in two columns each.
      {"ASCII with newlines at the buffer's end", 10000,
       [](std::int32_t i) { return (i == 4095 || i == 4096 || i == 8000) ? '\n' : 'a' + i % 26; },
       10000, "\x1b[6G", 125},
  };
  // k three-byte code points first shift every later run of ASCII by 2k
  // bytes against the writer's buffer, so that some run straddles its end.
  // The end is 53 rows down at column 62; the caret at the prompt's end.
  for (std::int32_t k = 0; k < 16; ++k) {
    cases.push_back({"ASCII after " + std::to_string(k) + " euro signs", 4300,
                     [k](std::int32_t i) { return i < k ? 0x20AC : 'a' + i % 26; }, 0,
                     "\x1b[53A\x1b[3G", 0});
  }
  for (const LongLine& k : cases) {
    SCOPED_TRACE(k.name);
    Readline r = editing(U"", 0);
    std::vector<std::int32_t> codes;
    for (std::int32_t i = 0; i < k.length; ++i) {
      codes.push_back(k.code_at(i));
      r.text.push(codes.back());
    }
    r.caret = k.caret;
    zem::test::CapturedConsole console;
    r.refresh_line();
    std::string drawn;
    for (char c : zem::test::utf8_of(codes)) {
      drawn += c == '\n' ? std::string("^J") : std::string(1, c);
    }
    EXPECT_EQ(console.out(), "\x1b[1G\x1b[0J> " + drawn + k.tail);
    EXPECT_EQ(r.caret_row, k.caret_row);
  }
}

// Whole reads typed key by key: every redraw's bytes, and the caret's row at
// the end.
TEST_F(RenderTest, TypedReadsRedrawFromThePromptsFirstRow) {
  struct Typed {
    const char* name;
    std::int32_t columns;
    std::string prompt;
    std::string keys;
    std::string out;
    std::int32_t caret_row;
  };
  std::vector<Typed> cases;
  {
    const std::string up = "\x1b[1A\x1b[1G\x1b[0Jasdf\n";
    cases.push_back({"a prompt ending in a newline keeps one prompt row", 80, "asdf\n", "hi\x04",
                     "asdf\n" + up + "h\x1b[2G" + up + "hi\x1b[3G" + up + "hi\x1b[3G", 1});
  }
  {
    // The prompt leaves the cursor on its second row; each redraw moves up
    // that one row to the prompt's first.
    const std::string up = "\x1b[1A\x1b[1G\x1b[0J123456789012";
    cases.push_back({"a prompt longer than the screen keeps its row", 10, "123456789012", "a\x04",
                     "123456789012" + up + "a\x1b[4G" + up + "a\x1b[4G", 1});
  }
  {
    // Four wide characters fill the prompt's row to the margin; Left goes
    // back onto it, Home to the prompt's end.
    const std::string draw = "\x1b[1G\x1b[0J> ";
    const std::string up = "\x1b[1A" + draw;
    cases.push_back({"typing wide characters keeps the cursor on the caret", 10, "> ",
                     "漢字かな\x1b[D\x1b[H\x04",
                     "> " + draw + "漢\x1b[5G" + draw + "漢字\x1b[7G" + draw + "漢字か\x1b[9G" +
                         draw + "漢字かな\n\x1b[1G" + up + "漢字かな\n\x1b[1A\x1b[9G" + draw +
                         "漢字かな\n\x1b[1A\x1b[3G" + draw + "漢字かな\n\x1b[1G",
                     1});
  }
  {
    // Nine code points: the ninth fills the first row to the margin.
    const std::string draw = "\x1b[1G\x1b[0J" + kColoured;
    const std::string up = "\x1b[1A" + draw;
    std::string expected = kColoured;
    for (int n = 1; n <= 7; ++n) {
      expected += draw + std::string("abcdefghi", static_cast<std::size_t>(n)) + "\x1b[" +
                  std::to_string(3 + n) + "G";
    }
    expected += draw + "abcdefgh\n\x1b[1G";       // eight: at the margin
    expected += up + "abcdefghi\x1b[2G";          // nine: one on the second row
    expected += up + "abcdefghi\x1b[1G";          // Left: on the "i", first on its row
    expected += up + "abcdefghi\x1b[1A\x1b[10G";  // Left: back onto the first row
    expected += draw + "abcdefghi\x1b[2G";        // Ctrl-D: the caret at the end
    cases.push_back({"wrapped typing with a coloured prompt", 10, kColoured,
                     "abcdefghi\x1b[D\x1b[D\x04", expected, 1});
  }
  for (const Typed& k : cases) {
    SCOPED_TRACE(k.name);
    zem::test::TestEnvironment width;
    width.set_screen_columns(k.columns);
    zem::test::CapturedConsole console(k.keys);
    Readline r;
    ASSERT_TRUE(r.read_line_utf8(zem::String::copy_of(k.prompt)).ok());
    EXPECT_EQ(console.out(), k.out);
    EXPECT_EQ(r.caret_row, k.caret_row);
  }
}

// Puts descriptors 0 and 1 in place for as long as it lives.
class StandardDescriptors {
 public:
  StandardDescriptors(int in, int out) : saved_in_(dup(0)), saved_out_(dup(1)) {
    std::fflush(stdout);
    dup2(in, 0);
    dup2(out, 1);
  }
  ~StandardDescriptors() {
    dup2(saved_in_, 0);
    dup2(saved_out_, 1);
    close(saved_in_);
    close(saved_out_);
  }
  StandardDescriptors(const StandardDescriptors&) = delete;
  StandardDescriptors& operator=(const StandardDescriptors&) = delete;

 private:
  int saved_in_;
  int saved_out_;
};

TEST(GetScreenColumns, AsksStandardInputWhenStandardOutputIsNoTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  winsize size{};
  size.ws_row = 12;
  size.ws_col = 40;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  int file = open("/dev/null", O_RDWR);
  ASSERT_GE(file, 0);
  struct Case {
    const char* what;
    int in;
    int out;
    std::int32_t columns;
  };
  const std::vector<Case> cases = {
      {"output a terminal", pipe_ends[0], terminal, 40},
      {"output a pipe, input the terminal", terminal, pipe_ends[1], 40},
      {"neither a terminal", file, pipe_ends[1], 80},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::int32_t columns = 0;
    {
      StandardDescriptors fds(k.in, k.out);
      columns = readline::get_screen_columns();
    }
    EXPECT_EQ(columns, k.columns);
  }
  close(file);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  close(terminal);
  close(master);
}

}  // namespace
}  // namespace editor_test
