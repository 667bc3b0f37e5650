// Every editing key of zemline on a pseudo-terminal, as an xterm (and, for
// Home and End, a VT-style terminal) sends it: the screen and the cursor
// after the keys, and the exact line the program prints after Enter.
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.hpp"

namespace {

using e2e::keys;
using e2e::PtyOptions;
using e2e::PtySession;
using e2e::Screen;

struct KeyCase {
  const char* name;
  int cols;
  const char* typed;              // key names as keys() reads them
  std::vector<std::string> rows;  // the line's rows, from the row below "asdf"
  Screen::Pos cursor;
  const char* committed;  // the line the program prints after Enter
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, ScreenAndCommittedLine) {
  const KeyCase& c = GetParam();
  PtySession s(24, static_cast<unsigned short>(c.cols));
  ASSERT_TRUE(s.wait_for("asdf"));
  s.send(keys(c.typed));
  ASSERT_TRUE(s.wait_rows(1, c.rows, c.cursor));
  EXPECT_EQ(s.screen().row(0), "asdf");
  EXPECT_EQ(s.screen().count_rows("asdf"), 1) << s.screen().dump();
  EXPECT_TRUE(e2e::commits(s, c.committed));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Editing, Keys, ::testing::Values(
    KeyCase{"LeftThenType", 80, "abc<left><left>X", {"aXbc"}, {1, 2}, "aXbc"},
    KeyCase{"LeftAtStartDoesNothing", 80, "ab<left><left><left>X", {"Xab"}, {1, 1}, "Xab"},
    KeyCase{"RightThenType", 80, "abc<left><left><right>X", {"abXc"}, {1, 3}, "abXc"},
    KeyCase{"RightAtEndDoesNothing", 80, "abc<right>X", {"abcX"}, {1, 4}, "abcX"},
    KeyCase{"Home", 80, "abc<home>", {"abc"}, {1, 0}, "abc"},
    KeyCase{"HomeThenType", 80, "abc<home>X", {"Xabc"}, {1, 1}, "Xabc"},
    KeyCase{"EndThenType", 80, "abc<home><end>X", {"abcX"}, {1, 4}, "abcX"},
    // The VT forms, as tmux, screen and the Linux console send them: no key
    // after them is swallowed and no "~" is left in the line.
    KeyCase{"VtHomeThenType", 80, "abc<vt-home>X", {"Xabc"}, {1, 1}, "Xabc"},
    KeyCase{"VtEndThenType", 80, "abc<home><vt-end>X", {"abcX"}, {1, 4}, "abcX"},
    KeyCase{"VtHomeVtEnd", 80, "abc<vt-home>Y<vt-end>Z", {"YabcZ"}, {1, 5}, "YabcZ"},
    KeyCase{"CtrlA", 80, "abc<c-a>X", {"Xabc"}, {1, 1}, "Xabc"},
    KeyCase{"CtrlE", 80, "abc<c-a><c-e>X", {"abcX"}, {1, 4}, "abcX"},
    KeyCase{"CtrlLeftToWordStart", 80, "foo.bar baz<c-left>X", {"foo.bar Xbaz"}, {1, 9},
            "foo.bar Xbaz"},
    KeyCase{"CtrlLeftOverPunctuation", 80, "foo.bar baz<c-left><c-left>X", {"foo.Xbar baz"},
            {1, 5}, "foo.Xbar baz"},
    KeyCase{"CtrlLeftToStart", 80, "foo.bar baz<c-left><c-left><c-left>X", {"Xfoo.bar baz"},
            {1, 1}, "Xfoo.bar baz"},
    KeyCase{"CtrlRightToWordEnd", 80, "foo.bar baz<home><c-right>X", {"fooX.bar baz"}, {1, 4},
            "fooX.bar baz"},
    KeyCase{"CtrlRightTwice", 80, "foo.bar baz<home><c-right><c-right>X", {"foo.barX baz"},
            {1, 8}, "foo.barX baz"},
    KeyCase{"UnderscoreIsPartOfAWord", 80, "x_y z<c-left><c-left>W", {"Wx_y z"}, {1, 1},
            "Wx_y z"},
    KeyCase{"InsertTypesOver", 80, "abcdef<home><ins>XY", {"XYcdef"}, {1, 2}, "XYcdef"},
    KeyCase{"InsertTypesOverThenAppends", 80, "ab<left><ins>XYZ", {"aXYZ"}, {1, 4}, "aXYZ"},
    KeyCase{"InsertTwiceInsertsAgain", 80, "abc<home><ins><ins>X", {"Xabc"}, {1, 1}, "Xabc"},
    KeyCase{"DeleteAtCaret", 80, "abc<home><del>", {"bc"}, {1, 0}, "bc"},
    KeyCase{"DeleteInTheMiddle", 80, "abcd<left><left><del>", {"abd"}, {1, 2}, "abd"},
    KeyCase{"DeleteAtEndDoesNothing", 80, "abc<del>", {"abc"}, {1, 3}, "abc"},
    KeyCase{"Backspace", 80, "abc<bs>", {"ab"}, {1, 2}, "ab"},
    KeyCase{"BackspaceInTheMiddle", 80, "abc<left><bs>", {"ac"}, {1, 1}, "ac"},
    KeyCase{"BackspaceAtStartDoesNothing", 80, "abc<home><bs>", {"abc"}, {1, 0}, "abc"},
    KeyCase{"CtrlH", 80, "abc<c-h>", {"ab"}, {1, 2}, "ab"},
    KeyCase{"CtrlU", 80, "hello world<left><left><c-u>", {""}, {1, 0}, ""},
    KeyCase{"CtrlUThenType", 80, "hello<c-u>new", {"new"}, {1, 3}, "new"},
    KeyCase{"CtrlWLastWord", 80, "hello world<c-w>", {"hello"}, {1, 6}, "hello "},
    KeyCase{"CtrlWTrailingSpace", 80, "hello world <c-w>", {"hello"}, {1, 6}, "hello "},
    KeyCase{"CtrlWInsideWord", 80, "hello world<left><left><left><c-w>", {"hello rld"}, {1, 6},
            "hello rld"},
    KeyCase{"CtrlWOneLetterWord", 80, "ab c<c-w>", {"ab"}, {1, 3}, "ab "},
    KeyCase{"CtrlWOneLetterWordAfterOthers", 80, "x ab c<c-w>", {"x ab"}, {1, 5}, "x ab "},
    KeyCase{"CtrlWPunctuationIsInTheWord", 80, "foo.bar<c-w>", {""}, {1, 0}, ""},
    KeyCase{"CtrlWTwice", 80, "one two three<c-w><c-w>", {"one"}, {1, 4}, "one "},
    KeyCase{"TabIsIgnored", 80, "a<tab>b", {"ab"}, {1, 2}, "ab"},
    // On a line wrapped at ten columns: moves over the wrap and deletions
    // that take the line back onto one row.
    KeyCase{"WrappedLeftOverTheMargin", 10, "abcdefghijkl<left><left><left>X",
            {"abcdefghiX", "jkl"}, {2, 0}, "abcdefghiXjkl"},
    KeyCase{"WrappedHome", 10, "abcdefghijkl<home>", {"abcdefghij", "kl"}, {1, 0},
            "abcdefghijkl"},
    KeyCase{"WrappedVtHomeVtEnd", 10, "abcdefghijkl<vt-home>X<vt-end>", {"Xabcdefghi", "jkl"},
            {2, 3}, "Xabcdefghijkl"},
    KeyCase{"WrappedCtrlRight", 10, "abcdefghijkl mn<home><c-right>", {"abcdefghij", "kl mn"},
            {2, 2}, "abcdefghijkl mn"},
    KeyCase{"WrappedCtrlLeft", 10, "ab cdefghijklmn<c-left>", {"ab cdefghi", "jklmn"}, {1, 3},
            "ab cdefghijklmn"},
    KeyCase{"WrappedBackspaceUnwraps", 10, "abcdefghijk<bs><bs>", {"abcdefghi"}, {1, 9},
            "abcdefghi"},
    KeyCase{"WrappedBackspaceToTheMargin", 10, "abcdefghijk<bs>", {"abcdefghij"}, {2, 0},
            "abcdefghij"},
    KeyCase{"WrappedDeleteUnwraps", 10, "abcdefghijk<home><del><del>", {"cdefghijk"}, {1, 0},
            "cdefghijk"},
    KeyCase{"WrappedCtrlU", 10, "abcdefghijklmnopqrstuvw<c-u>", {""}, {1, 0}, ""},
    KeyCase{"WrappedCtrlW", 10, "abcdefgh ijklmnop<c-w>", {"abcdefgh"}, {1, 9}, "abcdefgh "},
    KeyCase{"WrappedInsertOverTheMargin", 10, "abcdefghijkl<home><right><right><right><right>"
            "<right><right><right><right><right><ins>XYZ", {"abcdefghiX", "YZ"}, {2, 2},
            "abcdefghiXYZ"}),
    [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });
// clang-format on

// Overwrite mode at each step: the text under the caret is replaced, the
// caret advances, and Insert switches back without redrawing anything.
TEST(KeysSteps, InsertThenTypingOverText) {
  PtySession s(24, 80);
  ASSERT_TRUE(s.wait_for("asdf"));
  s.send("hello");
  ASSERT_TRUE(s.wait_rows(1, {"hello"}, {1, 5}));
  s.send(keys("<home><right>"));
  ASSERT_TRUE(s.wait_rows(1, {"hello"}, {1, 1}));
  s.send(keys("<ins>"));
  s.send("E");
  ASSERT_TRUE(s.wait_rows(1, {"hEllo"}, {1, 2}));
  s.send("L");
  ASSERT_TRUE(s.wait_rows(1, {"hELlo"}, {1, 3}));
  s.send(keys("<ins>"));
  s.send("-");
  ASSERT_TRUE(s.wait_rows(1, {"hEL-lo"}, {1, 4}));
  EXPECT_TRUE(e2e::commits(s, "hEL-lo"));
}

// Ctrl-L clears the screen and draws the prompt and the line again at the
// top, with the caret where it was; editing goes on from there.
TEST(KeysSteps, CtrlLOnAWrappedLineRedrawsAtTheTop) {
  PtyOptions o;
  o.argv = {"/bin/sh", "-c", "printf 'one\\ntwo\\nthree\\n'; exec \"$0\"", ZEMLINE_PATH};
  o.rows = 12;
  o.cols = 10;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("asdf"));
  s.send("abcdefghijklmn");
  ASSERT_TRUE(s.wait_rows(4, {"abcdefghij", "klmn"}, {5, 4}));
  ASSERT_EQ(s.screen().row(0), "one");
  s.send(keys("<left><left><left><left><left>"));
  ASSERT_TRUE(s.wait_rows(4, {"abcdefghij", "klmn"}, {4, 9}));
  s.send(keys("<c-l>"));
  ASSERT_TRUE(s.wait_screen([](const Screen& sc) {
    return sc.row(0) == "asdf" && sc.row(1) == "abcdefghij" && sc.row(2) == "klmn" &&
           sc.row(3).empty() && sc.cursor() == Screen::Pos{1, 9};
  }));
  Screen sc = s.screen();
  for (int r = 3; r < sc.rows(); ++r) {
    EXPECT_EQ(sc.row(r), "") << "row " << r << "\n" << sc.dump();
  }
  EXPECT_EQ(sc.count_rows("asdf"), 1) << sc.dump();
  // The record's idea of where the prompt is moved with it.
  s.send("X");
  ASSERT_TRUE(s.wait_rows(0, {"asdf", "abcdefghiX", "jklmn"}, {2, 0}));
  EXPECT_TRUE(e2e::commits(s, "abcdefghiXjklmn"));
}

// Ctrl-L on a line that fits one row, with the caret in the middle.
TEST(KeysSteps, CtrlLOnAShortLine) {
  PtyOptions o;
  o.argv = {"/bin/sh", "-c", "printf 'before\\n'; exec \"$0\"", ZEMLINE_PATH};
  o.rows = 8;
  o.cols = 40;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("asdf"));
  s.send(keys("abc<left><c-l>"));
  ASSERT_TRUE(s.wait_rows(0, {"asdf", "abc"}, {1, 2}));
  EXPECT_TRUE(e2e::commits(s, "abc"));
}

// Up and Down walk the history of a record kept over reads (the probe reads
// twice with one record).
TEST(KeysSteps, UpAndDownRecallTheEarlierLine) {
  PtyOptions o;
  o.argv = {PROMPT_PROBE_PATH, "> ", "2"};
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("> "));
  s.send(keys("first<enter>"));
  ASSERT_TRUE(s.wait_for("first\r\n \r\n> "));
  s.read_until_idle(50);
  const int row = s.screen().cursor().row;
  s.send("xy");
  ASSERT_TRUE(s.wait_rows(row, {"> xy"}, {row, 4}));
  s.send(keys("<up>"));
  ASSERT_TRUE(s.wait_rows(row, {"> first"}, {row, 7}));
  s.send(keys("<up>"));  // the oldest line: nothing changes
  s.send(keys("<down>"));
  ASSERT_TRUE(s.wait_rows(row, {"> xy"}, {row, 4}));
  s.send(keys("<up>!"));
  ASSERT_TRUE(s.wait_rows(row, {"> first!"}, {row, 8}));
  s.send(keys("<enter>"));
  e2e::ExitStatus st = s.wait_exit();
  ASSERT_TRUE(st.normal()) << st << "\n" << s.describe();
  const std::string& out = s.transcript();
  const std::string want = "\r\nfirst!\r\n \r\n";
  ASSERT_GE(out.size(), want.size());
  EXPECT_EQ(e2e::symbolise(out.substr(out.size() - want.size())), e2e::symbolise(want));
}

// In the one-shot read of zemline there is no earlier line: Up and Down
// leave the line alone.
TEST(KeysSteps, UpAndDownWithoutHistory) {
  PtySession s(24, 80);
  ASSERT_TRUE(s.wait_for("asdf"));
  s.send(keys("ab<up><down>c"));
  ASSERT_TRUE(s.wait_rows(1, {"abc"}, {1, 3}));
  EXPECT_TRUE(e2e::commits(s, "abc"));
}

}  // namespace
