// Editing operations: word deletion, word moves, which operations draw nothing
// when they have nothing to do and which redraw all the same, and the
// overwrite switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

using Operation = void (Readline::*)();

// One deletion case: the line and caret before, and both as they should be after. Carets are
// indexes in code points, not UTF-8 bytes, so the end of "x été" is 5.
struct Edit {
  std::u32string text;
  std::int32_t caret;
  std::u32string text_after;
  std::int32_t caret_after;
};

using EditingTest = EditorTest;

TEST_F(EditingTest, DeleteWordLeft) {
  // The expected results follow one rule: spaces just left of the caret go first, then the run of
  // non-spaces before them, and what lies at or right of the caret stays. From caret 12 in "hello
  // world " the space at 11 goes, then "world", leaving "hello " with the caret at 6.
  const std::vector<Edit> cases = {
      {U"hello world", 11, U"hello ", 6},
      {U"hello world ", 12, U"hello ", 6},
      {U"hello world", 8, U"hello rld", 6},
      {U"hello world", 6, U"world", 0},   // on the w: the word before goes
      {U"hello world", 5, U" world", 0},  // on the space after hello
      // A one-letter last word goes alone, not with the word before it.
      {U"ab c", 4, U"ab ", 3},
      {U"x ab c", 6, U"x ab ", 5},
      {U"git commit -m x", 15, U"git commit -m ", 14},
      {U"ab  c", 5, U"ab  ", 4},
      {U"ab c", 3, U"c", 0},
      {U"a", 1, U"", 0},
      {U"a  ", 3, U"", 0},
      {U"a  b", 2, U" b", 0},  // on a space after a space
      {U"a  b", 3, U"b", 0},   // on the first code point of a word
      // Only the space separates words here: punctuation and tabs do not.
      {U"foo.bar", 7, U"", 0},
      {U"a\tb", 3, U"", 0},
      {U"x \u00E9t\u00E9", 5, U"x ", 2},
  };
  for (const Edit& e : cases) {
    SCOPED_TRACE(::testing::PrintToString(runes(e.text)) + " caret " + std::to_string(e.caret));
    zem::test::CapturedConsole console;
    Readline r = editing(e.text, e.caret);
    r.delete_word_left();
    EXPECT_EQ(r.text, runes(e.text_after));
    EXPECT_EQ(r.caret, e.caret_after);
    // The exact bytes are not compared here, only that something was drawn. This holds because
    // every case in the table removes at least one code point.
    EXPECT_NE(console.out(), "");
  }
}

// One line and caret with two independent results: left and right both start from caret, not one
// from where the other ended.
struct Move {
  std::u32string text;
  std::int32_t caret;
  std::int32_t left;   // where the word move left lands, from caret
  std::int32_t right;  // where the word move right lands, from caret
};

TEST_F(EditingTest, WordMoves) {
  // A move skips the separators next to the caret, then crosses one word. From 8 in "foo.bar baz",
  // left passes the space at 7 and stops at 4, where "bar" starts. Here the dot separates, while
  // the word deletion above takes "foo.bar" whole. A line of nothing but separators has no word to
  // stop at, so the move runs to the edge.
  const std::vector<Move> cases = {
      {U"foo.bar baz", 11, 8, 11},
      {U"foo.bar baz", 8, 4, 11},
      {U"foo.bar baz", 7, 4, 11},
      {U"foo.bar baz", 4, 0, 7},
      {U"foo.bar baz", 3, 0, 7},
      {U"foo.bar baz", 0, 0, 3},
      {U"x_y", 3, 0, 3},  // the underscore is part of the word
      {U"x_y", 0, 0, 3},
      {U"\u00E9t\u00E9 \u043C\u0438\u0440", 7, 4, 7},  // non-ASCII letters are word characters
      {U"\u00E9t\u00E9 \u043C\u0438\u0440", 0, 0, 3},
      {U"a\x01"
       U"b",
       3, 0, 3},  // a control code outside the separators
      {U"a\tb", 3, 2, 3},
      {U"a\tb", 0, 0, 1},
      {U" \t\v\f\a\b\r\n`~!@#$%^&*()-=+[{]}\\|;:'\",<.>/?", 39, 0, 39},
      {U" \t\v\f\a\b\r\n`~!@#$%^&*()-=+[{]}\\|;:'\",<.>/?", 0, 0, 39},
  };
  for (const Move& m : cases) {
    SCOPED_TRACE(::testing::PrintToString(runes(m.text)) + " caret " + std::to_string(m.caret));
    zem::test::CapturedConsole console;
    Readline left = editing(m.text, m.caret);
    left.move_cursor_word_left();
    EXPECT_EQ(left.caret, m.left);
    // A second record, because the first one's caret has already moved.
    Readline right = editing(m.text, m.caret);
    right.move_cursor_word_right();
    EXPECT_EQ(right.caret, m.right);
    EXPECT_EQ(left.text, runes(m.text));
    EXPECT_EQ(right.text, runes(m.text));
  }
}

TEST_F(EditingTest, EveryAsciiSeparatorButTheUnderscoreBreaksAWord) {
  const std::u32string separators = U" \t\v\f\a\b\r\n`~!@#$%^&*()-=+[{]}\\|;:'\",<.>/?";
  // Guards the escapes in the literal: a miscounted one would change which characters the loop
  // expects to separate. The all-separator cases of WordMoves rely on the same length for their
  // caret of 39.
  ASSERT_EQ(separators.size(), 39u);
  for (char32_t c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    // For c = 0 this is false, since the literal's terminating zero is not part of the string; NUL
    // is therefore expected to be a word character.
    bool separates = separators.find(c) != std::u32string::npos;
    zem::test::CapturedConsole console;
    Readline r = editing(U"", 0);
    r.text = runes(U"ab");
    // The line becomes "a", c, "b" with the caret at its end, 3. Moving left crosses "b" and stops
    // at 2 if c separates; otherwise all three form one word and the caret reaches 0.
    r.text.insert(1, static_cast<std::int32_t>(c));
    r.caret = 3;
    r.move_cursor_word_left();
    EXPECT_EQ(r.caret, separates ? 2 : 0);
  }
}

TEST_F(EditingTest, CodePointAboveTheRangeStopsAWordMove) {
  zem::test::CapturedConsole console;
  Readline r = editing(U"abcd", 0);
  // The value acts as a separator at index 2: left from 5 stops at 3, and left again passes it and
  // "ab" to reach 0. Going right, the stops are 2, the end of "ab", and then 5.
  r.text.insert(2, 0x110000);  // "ab" 0x110000 "cd"
  r.caret = 5;
  r.move_cursor_word_left();
  EXPECT_EQ(r.caret, 3);
  r.move_cursor_word_left();
  EXPECT_EQ(r.caret, 0);
  r.move_cursor_word_right();
  EXPECT_EQ(r.caret, 2);
  r.move_cursor_word_right();
  EXPECT_EQ(r.caret, 5);
  // U+10FFFF itself is a word character.
  Readline s = editing(U"ab\U0010FFFFcd", 5);
  s.move_cursor_word_left();
  EXPECT_EQ(s.caret, 0);
}

// Pairs a member function with its name, so that a failure in a table-driven test says which
// operation was running.
struct NamedOperation {
  const char* name;
  Operation op;
};

const NamedOperation kDeleteLeft{"delete_character", &Readline::delete_character};
const NamedOperation kDeleteRight{"suppr_character", &Readline::suppr_character};
const NamedOperation kDeleteWordLeft{"delete_word_left", &Readline::delete_word_left};
const NamedOperation kDeleteLine{"delete_line", &Readline::delete_line};
const NamedOperation kLeft{"move_cursor_left", &Readline::move_cursor_left};
const NamedOperation kRight{"move_cursor_right", &Readline::move_cursor_right};
const NamedOperation kBegin{"move_cursor_begining", &Readline::move_cursor_begining};
const NamedOperation kEnd{"move_cursor_end", &Readline::move_cursor_end};
const NamedOperation kWordLeft{"move_cursor_word_left", &Readline::move_cursor_word_left};
const NamedOperation kWordRight{"move_cursor_word_right", &Readline::move_cursor_word_right};
const NamedOperation kOverwrite{"switch_overwrite", &Readline::switch_overwrite};

// At an edge of the line an operation with nothing to do draws nothing.
TEST_F(EditingTest, NothingToDoDrawsNothing) {
  struct AtEdge {
    NamedOperation op;
    std::int32_t caret;
  };
  // Operations that work leftward start at 0, those that work rightward at 3, the length of "abc".
  const std::vector<AtEdge> cases = {
      {kDeleteLeft, 0},  {kDeleteWordLeft, 0}, {kLeft, 0},      {kWordLeft, 0},
      {kDeleteRight, 3}, {kRight, 3},          {kWordRight, 3},
  };
  for (const AtEdge& k : cases) {
    // Both settings are tried so that the silence cannot come from the interactive flag alone.
    for (bool interactive : {true, false}) {
      SCOPED_TRACE(std::string(k.op.name) + " at " + std::to_string(k.caret));
      zem::test::CapturedConsole console;
      Readline r = editing(U"abc", k.caret);
      r.interactive = interactive;
      (r.*k.op.op)();
      EXPECT_EQ(r.text, runes(U"abc"));
      EXPECT_EQ(r.caret, k.caret);
      EXPECT_EQ(console.out(), "");
    }
  }
}

// The moves to either end and the line deletion redraw even when they change
// nothing, on a terminal or not.
TEST_F(EditingTest, EndsAndLineDeletionAlwaysRedraw) {
  struct Always {
    NamedOperation op;
    std::u32string text;
    std::int32_t caret;
    std::string redraw;
  };
  // The last argument is the caret's column counted from 0, with the two columns of the prompt
  // included: caret 3 gives 5, which the helper writes as column 6.
  const std::vector<Always> cases = {
      {kBegin, U"abc", 0, one_row_redraw("> ", "abc", 2)},
      {kEnd, U"abc", 3, one_row_redraw("> ", "abc", 5)},
      {kDeleteLine, U"", 0, one_row_redraw("> ", "", 2)},
      {kBegin, U"", 0, one_row_redraw("> ", "", 2)},
      {kEnd, U"", 0, one_row_redraw("> ", "", 2)},
  };
  for (const Always& k : cases) {
    for (bool interactive : {true, false}) {
      SCOPED_TRACE(k.op.name);
      zem::test::CapturedConsole console;
      Readline r = editing(k.text, k.caret);
      r.interactive = interactive;
      (r.*k.op.op)();
      EXPECT_EQ(r.text, runes(k.text));
      EXPECT_EQ(r.caret, k.caret);
      EXPECT_EQ(console.out(), k.redraw);
    }
  }
}

// Whatever changes the line or the caret redraws, whether on a terminal or
// not.
TEST_F(EditingTest, ChangesRedrawOnceWithoutATerminalToo) {
  struct Change {
    NamedOperation op;
    std::u32string text_after;
    std::int32_t caret_after;
  };
  // Every case starts from "abc d" with the caret at 3, on the space. Deleting left takes the "c",
  // deleting right takes the space, and the word move right skips the space and crosses "d" to
  // reach 5.
  const std::vector<Change> cases = {
      {kDeleteLeft, U"ab d", 2}, {kDeleteRight, U"abcd", 3}, {kDeleteWordLeft, U" d", 0},
      {kDeleteLine, U"", 0},     {kLeft, U"abc d", 2},       {kRight, U"abc d", 4},
      {kBegin, U"abc d", 0},     {kEnd, U"abc d", 5},        {kWordLeft, U"abc d", 0},
      {kWordRight, U"abc d", 5},
  };
  for (const Change& k : cases) {
    SCOPED_TRACE(k.op.name);
    zem::test::CapturedConsole console;
    Readline r = editing(U"abc d", 3);
    (r.*k.op.op)();
    EXPECT_EQ(r.text, runes(k.text_after));
    EXPECT_EQ(r.caret, k.caret_after);
    std::string line;
    for (char32_t c : k.text_after) {
      // Narrowing a code point to one char is correct only while the expected texts stay ASCII;
      // another character would need its UTF-8 form.
      line += static_cast<char>(c);
    }
    // Comparing the whole output also shows that there was exactly one redraw; a second would add
    // bytes.
    EXPECT_EQ(console.out(), one_row_redraw("> ", line, 2 + k.caret_after));
  }
}

TEST_F(EditingTest, EmptyLineLeavesOnlyTheAlwaysRedrawingOperations) {
  // The line deletion and the moves to either end are left out because they redraw even on an
  // empty line. The overwrite switch belongs here since it changes only a mode, which this test
  // does not check.
  for (const NamedOperation& op : {kDeleteLeft, kDeleteRight, kDeleteWordLeft, kLeft, kRight,
                                   kWordLeft, kWordRight, kOverwrite}) {
    SCOPED_TRACE(op.name);
    zem::test::CapturedConsole console;
    Readline r = editing(U"", 0);
    (r.*op.op)();
    EXPECT_EQ(r.text, runes(U""));
    EXPECT_EQ(r.caret, 0);
    EXPECT_EQ(console.out(), "");
  }
}

TEST_F(EditingTest, SwitchOverwriteTogglesAndDrawsNothing) {
  zem::test::CapturedConsole console;
  Readline r = editing(U"abc", 1);
  r.interactive = true;
  r.switch_overwrite();
  EXPECT_TRUE(r.overwrite_on);
  r.switch_overwrite();
  EXPECT_FALSE(r.overwrite_on);
  EXPECT_EQ(r.text, runes(U"abc"));
  EXPECT_EQ(r.caret, 1);
  EXPECT_EQ(console.out(), "");
}

TEST_F(EditingTest, DeleteLineKeepsOverwriteMode) {
  zem::test::CapturedConsole console;
  Readline r = editing(U"abc", 1);
  // Set directly, so the test does not depend on switch_overwrite.
  r.overwrite_on = true;
  r.delete_line();
  EXPECT_TRUE(r.overwrite_on);
}

// The argument is looked up as a substring of the separators, which is why the empty string counts
// as found.
TEST_F(EditingTest, IsBreakCharacterLooksForTheFormInTheSeparators) {
  Readline r;
  EXPECT_TRUE(r.is_break_character(" "));
  EXPECT_TRUE(r.is_break_character("\t"));
  EXPECT_TRUE(r.is_break_character("?"));
  EXPECT_TRUE(r.is_break_character("\\"));
  EXPECT_TRUE(r.is_break_character("\""));
  EXPECT_TRUE(r.is_break_character(""));  // the form of a value with no encoding
  EXPECT_FALSE(r.is_break_character("_"));
  EXPECT_FALSE(r.is_break_character("a"));
  EXPECT_FALSE(r.is_break_character("0"));
  // Built with an explicit length, because a plain "\0" literal read as a C string would end at
  // once and become the empty case above.
  EXPECT_FALSE(r.is_break_character(zem::String::copy_of(std::string(1, '\0'))));
  EXPECT_FALSE(r.is_break_character("\xC3\xA9"));
}

// The keys of the read loop reach the same operations.
TEST_F(EditingTest, KeysEditTheLineInARead) {
  // The raw bytes typed and the line the read should return. Each input ends in Enter, which adds
  // the "\n" to the expected line.
  struct Keys {
    const char* name;
    std::string input;
    std::u32string line;
  };
  // Some literals are split because a hex escape takes every hex digit after it: "\x01a" would be
  // one character, 0x1A. In the word moves case two Ctrl-Left reach 0, "_" is typed, and
  // Ctrl-Right crosses "_foo" to 4, where "!" goes in. In the type-over case "XY" replaces "ab",
  // then a second Insert makes "Z" push "cd" along.
  const std::vector<Keys> cases = {
      {"ctrl-w at the end", "git commit -m x\x17y\r", U"git commit -m y\n"},
      {"ctrl-u", "abc\x15xy\r", U"xy\n"},
      {"ctrl-a and ctrl-e",
       "bc\x01"
       "a\x05"
       "d\r",
       U"abcd\n"},
      {"left and delete", "abc\x1b[D\x1b[D\x1b[3~\r", U"ac\n"},
      {"word moves", "foo bar\x1b[1;5D\x1b[1;5D_\x1b[1;5C!\r", U"_foo! bar\n"},
      {"insert then type over", "abcd\x1b[H\x1b[2~XY\x1b[2~Z\r", U"XYZcd\n"},
      {"right at the end", "ab\x1b[C\x1b[Cc\r", U"abc\n"},
  };
  for (const Keys& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case reads on a fresh record, so an overwrite mode or history from one case cannot
    // reach the next.
    readline::Result<Runes> line = read_keys(k.input);
    // An assertion rather than an expectation, so that value() is not asked of a failed read; a
    // failure here also skips the remaining cases.
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value(), runes(k.line));
  }
}

}  // namespace
}  // namespace editor_test
