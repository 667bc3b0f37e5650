// What a person sees when zemline (or a small program embedding the editor)
// runs on a terminal: the rows and the cursor of a terminal emulator fed with
// every byte the program wrote, and the terminal's attributes around the run.
#include <termios.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.hpp"
#include "tests/e2e/text_rows.hpp"
#include "tests/e2e/wide_text.hpp"

namespace {

using e2e::keys;
using e2e::pattern;
using e2e::PtyOptions;
using e2e::PtySession;
using e2e::Screen;
using e2e::wrapped;

// Where the caret stands when caret columns of the line lie before it.
Screen::Pos caret_pos(int first_row, int prompt_cols, int caret, int cols) {
  int x = prompt_cols + caret;
  return Screen::Pos{first_row + x / cols, x % cols};
}

TEST(Screen, PromptIsShownOnceWhileTyping) {
  PtySession s(24, 80);
  ASSERT_TRUE(s.wait_for("asdf"));
  // One key at a time, as a person types: every key is a redraw.
  for (char c : std::string("several")) {
    s.send(std::string(1, c));
  }
  ASSERT_TRUE(s.wait_row_cursor(1, "several", {1, 7}));
  s.read_until_idle(100);
  Screen sc = s.screen();
  EXPECT_EQ(sc.row(0), "asdf") << sc.dump();
  EXPECT_EQ(sc.count_rows("asdf"), 1) << sc.dump();
  EXPECT_EQ(sc.row(2), "") << sc.dump();
  EXPECT_EQ(sc.cursor(), (Screen::Pos{1, 7})) << sc.dump();
}

TEST(Screen, CursorFollowsTheLastTypedCharacter) {
  PtySession s(24, 80);
  ASSERT_TRUE(s.wait_for("asdf"));
  s.send("h");
  ASSERT_TRUE(s.wait_row_cursor(1, "h", {1, 1}));
  s.send("i");
  ASSERT_TRUE(s.wait_row_cursor(1, "hi", {1, 2}));
  EXPECT_EQ(s.screen().row(0), "asdf");
}

struct WrapCase {
  int cols;
  int length;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const WrapCase& c, std::ostream* os) {
  *os << c.length << " characters at width " << c.cols;
}

class Wrap : public ::testing::TestWithParam<WrapCase> {};

// The line starts on the row below "asdf" at column 0 and is wrapped at the
// margin; a line that fills a row exactly leaves the cursor at the start of
// the next row. The caret then moves back over the wrap and to the start,
// and Enter commits.
TEST_P(Wrap, LineWrapsAndCaretFollows) {
  const WrapCase& c = GetParam();
  PtySession s(24, static_cast<unsigned short>(c.cols));
  ASSERT_TRUE(s.wait_for("asdf"));
  const std::string text = pattern(c.length);
  s.send(text);
  ASSERT_TRUE(s.wait_rows(1, wrapped("", text, c.cols), caret_pos(1, 0, c.length, c.cols)));
  EXPECT_EQ(s.screen().count_rows("asdf"), 1) << s.screen().dump();

  // Left moves, one redraw each, to just past the wrap and over it.
  int caret = c.length;
  for (int target : {c.length - 1, c.cols, c.cols - 1}) {
    if (target < 0 || target > caret) {
      continue;
    }
    SCOPED_TRACE("caret at " + std::to_string(target));
    std::string lefts;
    for (; caret > target; --caret) {
      lefts += keys("<left>");
    }
    s.send(lefts);
    ASSERT_TRUE(s.wait_rows(1, wrapped("", text, c.cols), caret_pos(1, 0, caret, c.cols)));
  }
  s.send(keys("<home>"));
  ASSERT_TRUE(s.wait_rows(1, wrapped("", text, c.cols), Screen::Pos{1, 0}));
  s.send(keys("<end>"));
  ASSERT_TRUE(s.wait_rows(1, wrapped("", text, c.cols), caret_pos(1, 0, c.length, c.cols)));

  ASSERT_TRUE(e2e::commits(s, text));
  // The committed output stands below the edited line: the line's rows, a row
  // with the space, and the cursor at the start of the row after it.
  Screen sc = s.screen();
  std::vector<std::string> rows = wrapped("", text, c.cols);
  int out_rows = static_cast<int>(rows.size());
  for (int i = 0; i < out_rows; ++i) {
    EXPECT_EQ(sc.row(sc.cursor().row - 1 - out_rows + i), rows[static_cast<size_t>(i)])
        << sc.dump();
  }
  EXPECT_EQ(sc.row(sc.cursor().row - 1), "") << sc.dump();
  EXPECT_EQ(sc.cursor().col, 0) << sc.dump();
}

INSTANTIATE_TEST_SUITE_P(Widths, Wrap,
                         ::testing::Values(WrapCase{10, 7}, WrapCase{10, 10}, WrapCase{10, 11},
                                           WrapCase{10, 20}, WrapCase{10, 25}, WrapCase{20, 19},
                                           WrapCase{20, 20}, WrapCase{20, 47}, WrapCase{80, 79},
                                           WrapCase{80, 80}, WrapCase{80, 81}, WrapCase{80, 160}),
                         [](const ::testing::TestParamInfo<WrapCase>& i) {
                           return "w" + std::to_string(i.param.cols) + "_len" +
                                  std::to_string(i.param.length);
                         });

TEST(Screen, WidthZeroIsDrawnEightyWideAndEnds) {
  PtyOptions o;
  o.cols = 0;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("asdf"));
  const std::string text = pattern(85);
  s.send(text);
  ASSERT_TRUE(s.wait_rows(1, wrapped("", text, 80), Screen::Pos{2, 5}));
  EXPECT_TRUE(e2e::commits(s, text));
}

// ---------------------------------------------------------------- attributes

bool is_raw(const struct termios& t) {
  return (t.c_lflag & ICANON) == 0;
}

// Attributes a user might have that raw mode must change and give back: the
// kernel's defaults plus every input flag raw mode clears, seven-bit
// characters, and VMIN/VTIME values raw mode replaces.
struct termios unusual_attrs() {
  PtyOptions o;
  o.argv = {"true"};
  PtySession probe(o);
  struct termios t = probe.attrs_at_start();
  probe.wait_exit();
  t.c_iflag |= BRKINT | INPCK | ISTRIP | ICRNL | IXON;
  t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7;
  t.c_cc[VMIN] = 3;
  t.c_cc[VTIME] = 7;
  return t;
}

struct WayOut {
  const char* name;
  const char* typed;
  const char* output;  // what the program prints at the end
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const WayOut& c, std::ostream* os) {
  *os << c.name;
}

class Restore : public ::testing::TestWithParam<std::tuple<WayOut, bool>> {};

TEST_P(Restore, AttributesAreGivenBack) {
  const auto& [way, unusual] = GetParam();
  PtyOptions o;
  if (unusual) {
    o.initial_attrs = unusual_attrs();
  }
  PtySession s(o);
  const struct termios before = s.attrs_at_start();
  ASSERT_TRUE(s.wait_attrs(is_raw));
  ASSERT_TRUE(s.wait_for("asdf"));
  s.send(way.typed);
  e2e::ExitStatus st = s.wait_exit();
  ASSERT_TRUE(st.normal()) << st << "\n" << s.describe();
  const struct termios after = s.attrs();
  EXPECT_TRUE(e2e::same_attrs(before, after))
      << "before " << e2e::describe_attrs(before) << "\nafter  " << e2e::describe_attrs(after);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  const std::string out = way.output;
  ASSERT_GE(s.transcript().size(), out.size());
  EXPECT_EQ(e2e::symbolise(s.transcript().substr(s.transcript().size() - out.size())),
            e2e::symbolise(out));
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, Restore,
    ::testing::Combine(::testing::Values(WayOut{"Enter", "abc\r", "abc\r\n \r\n"},
                                         WayOut{"CtrlD", "abc\x04", "abc \r\n"},
                                         WayOut{"CtrlC", "abc\x03", "abc \r\n"},
                                         WayOut{"CtrlDFirst", "\x04", "asdf\r\n\x1b[1G \r\n"}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<WayOut, bool>>& i) {
      return std::string(std::get<0>(i.param).name) +
             (std::get<1>(i.param) ? "_UnusualAttrs" : "_KernelDefaults");
    });

class RawWhileWaiting : public ::testing::TestWithParam<bool> {};

TEST_P(RawWhileWaiting, ExactlyTheRawFlagsAreChanged) {
  PtyOptions o;
  if (GetParam()) {
    o.initial_attrs = unusual_attrs();
  }
  PtySession s(o);
  const struct termios before = s.attrs_at_start();
  ASSERT_TRUE(s.wait_attrs(is_raw));
  ASSERT_TRUE(s.wait_for("asdf"));
  const struct termios raw = s.attrs();
  const tcflag_t iclear = BRKINT | INPCK | ISTRIP | ICRNL | IXON;
  const tcflag_t lclear = ISIG | ICANON | ECHO | IEXTEN;
  EXPECT_EQ(raw.c_iflag, before.c_iflag & ~iclear) << e2e::describe_attrs(raw);
  EXPECT_EQ(raw.c_cflag, before.c_cflag | CS8) << e2e::describe_attrs(raw);
  EXPECT_EQ(raw.c_lflag, before.c_lflag & ~lclear) << e2e::describe_attrs(raw);
  EXPECT_EQ(raw.c_oflag, before.c_oflag) << e2e::describe_attrs(raw);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  for (size_t i = 0; i < NCCS; ++i) {
    if (i != VMIN && i != VTIME) {
      EXPECT_EQ(raw.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
    }
  }
  EXPECT_EQ(cfgetospeed(&raw), cfgetospeed(&before));
  // Still waiting: a key goes on as usual.
  s.send("x\r");
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal()) << st;
}

INSTANTIATE_TEST_SUITE_P(StartingFrom, RawWhileWaiting, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "UnusualAttrs" : "KernelDefaults";
                         });

// ---------------------------------------------------------------- prompts

const std::string kRed = "\x1b[31m>\x1b[0m ";  // shows as "> ", two columns

struct PromptCase {
  const char* name;
  int cols;
  int length;  // characters typed
  int lefts;   // Left presses afterwards
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const PromptCase& c, std::ostream* os) {
  *os << c.name;
}

class ColouredPrompt : public ::testing::TestWithParam<PromptCase> {};

// The escape bytes of the prompt take no columns: the line starts right after
// "> " and wraps where the terminal wraps it.
TEST_P(ColouredPrompt, CursorStandsAtTheCaret) {
  const PromptCase& c = GetParam();
  PtyOptions o;
  o.argv = {PROMPT_PROBE_PATH, kRed};
  o.cols = static_cast<unsigned short>(c.cols);
  PtySession s(o);
  ASSERT_TRUE(s.wait_for(kRed));
  const std::string text = pattern(c.length);
  s.send(text);
  const std::vector<std::string> rows = wrapped("> ", text, c.cols);
  ASSERT_TRUE(s.wait_rows(0, rows, caret_pos(0, 2, c.length, c.cols)));
  std::string lefts;
  for (int i = 0; i < c.lefts; ++i) {
    lefts += keys("<left>");
  }
  s.send(lefts);
  ASSERT_TRUE(s.wait_rows(0, rows, caret_pos(0, 2, c.length - c.lefts, c.cols)));
  Screen sc = s.screen();
  EXPECT_EQ(sc.fg_index(0, 0), 1) << "the \">\" is red";
  EXPECT_EQ(sc.fg_index(0, 2), -1) << "the line is in the default colour";

  EXPECT_TRUE(e2e::commits(s, text));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ColouredPrompt,
    ::testing::Values(PromptCase{"Unwrapped", 80, 3, 1}, PromptCase{"Wrapped", 10, 11, 2},
                      PromptCase{"CaretBackOnFirstRow", 10, 11, 4},
                      PromptCase{"EndsAtTheMargin", 10, 8, 0}, PromptCase{"ThreeRows", 10, 25, 9}),
    [](const ::testing::TestParamInfo<PromptCase>& i) { return std::string(i.param.name); });

// A record kept over two reads: the second read draws below what the first
// printed and erases none of it, even when the first line wrapped.
TEST(KeptRecord, SecondReadLeavesEarlierOutputAlone) {
  PtyOptions o;
  o.argv = {PROMPT_PROBE_PATH, "$ ", "2"};
  o.cols = 10;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("$ "));
  const std::string first = pattern(12);
  s.send(first);
  ASSERT_TRUE(s.wait_rows(0, wrapped("$ ", first, 10), Screen::Pos{1, 4}));
  s.send(keys("<enter>"));
  ASSERT_TRUE(s.wait_for(first + "\r\n \r\n$ "));
  s.read_until_idle(100);
  const Screen above = s.screen();
  const int prompt_row = above.cursor().row;
  ASSERT_EQ(above.row(prompt_row), "$") << above.dump();
  ASSERT_EQ(above.cursor().col, 2) << above.dump();

  s.send("x");
  ASSERT_TRUE(s.wait_row_cursor(prompt_row, "$ x", {prompt_row, 3}));
  s.send("y");
  ASSERT_TRUE(s.wait_row_cursor(prompt_row, "$ xy", {prompt_row, 4}));
  Screen now = s.screen();
  for (int r = 0; r < prompt_row; ++r) {
    EXPECT_EQ(now.row(r), above.row(r)) << "row " << r << "\nbefore:\n"
                                        << above.dump() << "now:\n"
                                        << now.dump();
  }
  s.send(keys("<enter>"));
  e2e::ExitStatus st = s.wait_exit();
  ASSERT_TRUE(st.normal()) << st << "\n" << s.describe();
  const std::string& out = s.transcript();
  EXPECT_EQ(out.substr(out.size() - 7), "xy\r\n \r\n");
}

// ---- wide and zero-width characters --------------------------------------

std::string key_bytes(e2e::wide::Key k, const std::string& text) {
  switch (k) {
    case e2e::wide::Key::text:
      return text;
    case e2e::wide::Key::left:
      return keys("<left>");
    case e2e::wide::Key::home:
      return keys("<home>");
    case e2e::wide::Key::end:
      return keys("<end>");
    case e2e::wide::Key::backspace:
      return keys("<bs>");
  }
  return "";
}

class WideText : public ::testing::TestWithParam<e2e::wide::Session> {};

// Each step's rows and cursor exactly, the shell's output above the prompt
// untouched and the prompt shown once; then the committed line.
TEST_P(WideText, RowsAndCursorAfterEachStep) {
  const e2e::wide::Session& session = GetParam();
  PtyOptions o;
  o.argv = {"/bin/sh", "-c", "printf 'out 1\\nout 2\\nout 3\\n'; exec \"$0\"", ZEMLINE_PATH};
  o.rows = e2e::wide::kRows;
  o.cols = e2e::wide::kCols;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("asdf"));
  const int prompt_row = static_cast<int>(e2e::wide::kAbove.size());
  for (size_t n = 0; n < session.steps.size(); ++n) {
    const e2e::wide::Step& step = session.steps[n];
    SCOPED_TRACE(::testing::Message() << "step " << n);
    s.send(key_bytes(step.key, step.text));
    std::vector<std::string> want = e2e::wide::kAbove;
    want.push_back("asdf");
    want.insert(want.end(), step.rows.begin(), step.rows.end());
    Screen::Pos cursor{prompt_row + 1 + step.row, step.col};
    ASSERT_TRUE(s.wait_screen([&](const Screen& sc) {
      for (int r = 0; r < sc.rows(); ++r) {
        size_t i = static_cast<size_t>(r);
        if (sc.row(r) != (i < want.size() ? want[i] : "")) {
          return false;
        }
      }
      return sc.cursor() == cursor;
    })) << "wanted cursor "
        << cursor;
  }
  EXPECT_TRUE(e2e::commits(s, session.committed));
}

INSTANTIATE_TEST_SUITE_P(Sessions, WideText, ::testing::ValuesIn(e2e::wide::sessions()),
                         [](const ::testing::TestParamInfo<e2e::wide::Session>& i) {
                           return std::string(i.param.name);
                         });

// A prompt of two-byte and three-byte characters takes its columns, not its
// bytes: the cursor stands right of what was typed.
TEST(Utf8Prompt, CursorStandsAtTheCaret) {
  PtyOptions o;
  o.argv = {PROMPT_PROBE_PATH, "\xCE\xBB\xE2\x86\x92 "};  // "λ→ ", three columns
  o.cols = 10;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("\xE2\x86\x92 "));
  s.send("abcdefgh");
  const std::vector<std::string> rows = {"\xCE\xBB\xE2\x86\x92 abcdefg", "h"};
  ASSERT_TRUE(s.wait_rows(0, rows, Screen::Pos{1, 1}));
  s.send(keys("<left><left><left>"));
  ASSERT_TRUE(s.wait_rows(0, rows, Screen::Pos{0, 8}));
  s.send(keys("<home>"));
  ASSERT_TRUE(s.wait_rows(0, rows, Screen::Pos{0, 3}));
}

// A prompt row wider than the screen: the line goes on where the terminal
// leaves the cursor after it, on the row below, empty or typed.
TEST(LongPrompt, LineStartsBelowWhereThePromptEnds) {
  PtyOptions o;
  o.argv = {PROMPT_PROBE_PATH, "123456789012"};
  o.cols = 10;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("9012"));
  ASSERT_TRUE(s.wait_rows(0, {"1234567890", "12"}, Screen::Pos{1, 2}));
  for (const char* c : {"a", "b", "c"}) {
    s.send(c);
  }
  ASSERT_TRUE(s.wait_rows(0, {"1234567890", "12abc"}, Screen::Pos{1, 5}));
  s.send(keys("<bs><bs><bs>"));
  ASSERT_TRUE(s.wait_rows(0, {"1234567890", "12"}, Screen::Pos{1, 2}));
  EXPECT_EQ(s.screen().count_rows("1234567890"), 1) << s.screen().dump();
}

// Standard output a pipe: the width is that of the terminal the keys come
// from, so the line wraps where the terminal wraps it and no row is left
// behind.
TEST(PipedOutput, WrapsAtTheWidthOfTheKeysTerminal) {
  PtyOptions o;
  o.argv = {"/bin/sh", "-c", "\"$0\" | cat", ZEMLINE_PATH};
  o.cols = 40;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("asdf"));
  const std::string text = pattern(44);
  for (char c : text) {
    s.send(std::string(1, c));
  }
  const std::vector<std::string> rows = wrapped("", text, 40);
  ASSERT_TRUE(s.wait_rows(1, rows, Screen::Pos{2, 4}));
  s.send(keys("<home>"));
  ASSERT_TRUE(s.wait_rows(1, rows, Screen::Pos{1, 0}));
  s.send(keys("<end><left><left><left><left><left>"));
  ASSERT_TRUE(s.wait_rows(1, rows, Screen::Pos{1, 39}));
  Screen sc = s.screen();
  EXPECT_EQ(sc.row(0), "asdf") << sc.dump();
  EXPECT_EQ(sc.count_rows("asdf"), 1) << sc.dump();
  EXPECT_TRUE(e2e::commits(s, text));
}

}  // namespace
