// What the screen shows when things happen around the line, read back
// through libvterm row by row with the cursor: the job stopped, the shell's
// output and fg; a line taller than the screen; the window resized; emoji
// sequences; a terminal whose output processing was changed (stty -onlcr);
// and how each redraw reaches the terminal (one write).
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.hpp"
#include "tests/e2e/text_rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace {

using e2e::keys;
using e2e::pattern;
using e2e::PtyOptions;
using e2e::PtySession;
using e2e::Screen;
using Variables = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> kShellOutput = {"out 1", "out 2", "out 3"};

// zemline after three rows of shell output, on a terminal of the given size
// that the environment names with variables.
PtyOptions after_output(unsigned short rows, unsigned short cols, const Variables& variables) {
  PtyOptions o;
  o.argv = {"/bin/sh", "-c", "printf 'out 1\\nout 2\\nout 3\\n'; exec \"$0\"", ZEMLINE_PATH};
  o.rows = rows;
  o.cols = cols;
  o.env = variables;
  o.unset_env = {"ZEMCHILD"};
  for (const std::string& name : e2e::kTerminalVariables) {
    bool named = false;
    for (const auto& [set, value] : variables) {
      named = named || set == name;
    }
    if (!named) {
      o.unset_env.push_back(name);
    }
  }
  return o;
}

// The rows from the prompt's on that the prompt "asdf" and a one-column
// line take at width cols, with the row a line filled to the margin opens.
std::vector<std::string> line_rows(const std::string& line, int cols) {
  std::vector<std::string> rows = {"asdf"};
  for (const std::string& r : e2e::wrapped("", line, cols)) {
    rows.push_back(r);
  }
  if (!line.empty() && line.size() % static_cast<size_t>(cols) == 0) {
    rows.push_back("");
  }
  return rows;
}

// Where the caret stands among those rows.
Screen::Pos caret_at(int caret, int cols) {
  return {1 + caret / cols, caret % cols};
}

// The first of the rows that the screen shows when it shows a window of
// them: its rows are rows[top] on (an empty row past their end), and the
// cursor stands at the caret. None when it shows no such window.
std::optional<int> window_top(const Screen& sc, const std::vector<std::string>& rows,
                              Screen::Pos caret) {
  for (int top = 0; top < static_cast<int>(rows.size()); ++top) {
    bool same = sc.cursor() == Screen::Pos{caret.row - top, caret.col};
    for (int i = 0; same && i < sc.rows(); ++i) {
      size_t at = static_cast<size_t>(top + i);
      same = sc.row(i) == (at < rows.size() ? rows[at] : "");
    }
    if (same) {
      return top;
    }
  }
  return std::nullopt;
}

// ---- a line taller than the screen ----------------------------------------

struct TallCase {
  const char* name;
  unsigned short rows;
  unsigned short cols;
  int length;
};

void PrintTo(const TallCase& c, std::ostream* os) {
  *os << c.name;
}

class TallLine : public ::testing::TestWithParam<TallCase> {};

// Typed (or pasted, when 1 KiB and more) and edited at the end, at the start
// and in the middle, the line is shown in a window of the screen's rows: the
// rows shown are rows of the whole line in their order, the caret's among
// them and the cursor on it, and in all no more than one screen of rows goes
// into the scrollback (what was above the prompt, as the line first fills
// the screen). Enter then prints the whole line.
TEST_P(TallLine, IsShownAsAWindowWithTheCaretAndFloodsNoScrollback) {
  const TallCase& c = GetParam();
  PtySession s(after_output(c.rows, c.cols, e2e::kXtermVariables));
  ASSERT_TRUE(s.wait_for("asdf"));
  std::string line = pattern(c.length);
  int caret = c.length;
  auto shows = [&](const char* what, std::optional<int> want_top = std::nullopt) {
    SCOPED_TRACE(what);
    std::vector<std::string> rows = line_rows(line, c.cols);
    Screen::Pos at = caret_at(caret, c.cols);
    ASSERT_TRUE(s.wait_screen([&](const Screen& sc) {
      std::optional<int> top = window_top(sc, rows, at);
      return top.has_value() && (!want_top.has_value() || *top == *want_top);
    })) << "wanted a window of the line with the caret on row "
        << at.row << " col " << at.col;
    EXPECT_LE(s.screen().scrolled(), c.rows) << s.screen().dump();
  };
  s.send(line);
  int last = static_cast<int>(line_rows(line, c.cols).size()) - 1;
  ASSERT_NO_FATAL_FAILURE(shows("typed", last - c.rows + 1));
  s.send(keys("<home>"));
  caret = 0;
  ASSERT_NO_FATAL_FAILURE(shows("home", 0));
  std::string rights;
  for (int i = 0; i < 5; ++i) {
    rights += keys("<right>");
  }
  s.send(rights + "H");
  line.insert(5, "H");
  caret = 6;
  ASSERT_NO_FATAL_FAILURE(shows("typed after home", 0));
  s.send(keys("<end>"));
  caret = static_cast<int>(line.size());
  ASSERT_NO_FATAL_FAILURE(shows("end"));
  // Up into the middle: three rows, then more than a screen.
  std::string lefts;
  for (int i = 0; i < 3 * c.cols + 7; ++i) {
    lefts += keys("<left>");
  }
  s.send(lefts + "M");
  caret -= 3 * c.cols + 7;
  line.insert(static_cast<size_t>(caret), "M");
  ++caret;
  ASSERT_NO_FATAL_FAILURE(shows("typed in the middle"));
  lefts.clear();
  for (int i = 0; i < c.rows * c.cols + 11; ++i) {
    lefts += keys("<left>");
  }
  s.send(lefts);
  caret = std::max(0, caret - (c.rows * c.cols + 11));
  ASSERT_NO_FATAL_FAILURE(shows("a screen further up"));
  s.send(keys("<end><bs><bs><bs><bs><bs><bs><bs><bs><bs><bs>"));
  line.resize(line.size() - 10);
  caret = static_cast<int>(line.size());
  last = static_cast<int>(line_rows(line, c.cols).size()) - 1;
  ASSERT_NO_FATAL_FAILURE(shows("ten backspaces at the end", last - c.rows + 1));
  EXPECT_TRUE(e2e::commits(s, line));
}

INSTANTIATE_TEST_SUITE_P(Lines, TallLine,
                         ::testing::Values(TallCase{"chars600_at_40x12", 12, 40, 600},
                                           TallCase{"kib16_at_40x12", 12, 40, 16384},
                                           TallCase{"chars2000_at_80x24", 24, 80, 2000},
                                           TallCase{"kib16_at_80x24", 24, 80, 16384}),
                         [](const ::testing::TestParamInfo<TallCase>& i) {
                           return std::string(i.param.name);
                         });

// ---- the window resized ------------------------------------------------------

struct ResizeCase {
  int length;      // 30, 70, 80, 150: one, two, two and a row opened, four rows of 40
  bool narrowing;  // 80 columns to 40; else 40 to 80
  bool xterm;      // the terminal named xterm (which keeps its rows); else unknown
  bool key_after;  // a key typed after the resize
};

std::string resize_case_name(const ResizeCase& c);

void PrintTo(const ResizeCase& c, std::ostream* os) {
  *os << resize_case_name(c);
}

std::vector<ResizeCase> resize_cases() {
  std::vector<ResizeCase> cases;
  for (bool xterm : {true, false}) {
    for (int length : {30, 70, 80, 150}) {
      for (bool narrowing : {true, false}) {
        for (bool key_after : {false, true}) {
          cases.push_back({length, narrowing, xterm, key_after});
        }
      }
    }
  }
  return cases;
}

std::string resize_case_name(const ResizeCase& c) {
  return std::string(c.xterm ? "xterm_" : "unknown_") + std::to_string(c.length) + "_chars_" +
         (c.narrowing ? "narrowed" : "widened") + (c.key_after ? "_then_a_key" : "");
}

class Resize : public ::testing::TestWithParam<ResizeCase> {};

// libvterm keeps its rows when the width changes, as xterm does. The line
// is redrawn at the new width at once, before any key: named xterm, the
// editor moves up to the prompt's row where it stayed, so the shell's rows,
// the prompt once and the line below it are all the screen shows. Named
// nothing, it moves up as little as a terminal of either kind would need:
// narrowed, that is the same; widened, the rows the rewrapped text would no
// longer take stay above the prompt as they were (stale, never the shell's).
TEST_P(Resize, IsRedrawnAtOnceWithoutLosingARow) {
  const ResizeCase& c = GetParam();
  const int before = c.narrowing ? 80 : 40;
  const int after = c.narrowing ? 40 : 80;
  PtySession s(after_output(24, static_cast<unsigned short>(before),
                            c.xterm ? e2e::kXtermVariables : e2e::kUnknownTerminalVariables));
  ASSERT_TRUE(s.wait_for("asdf"));
  std::string line = pattern(c.length);
  s.send(line);
  std::vector<std::string> want = kShellOutput;
  for (const std::string& r : line_rows(line, before)) {
    want.push_back(r);
  }
  Screen::Pos caret = caret_at(c.length, before);
  ASSERT_TRUE(s.wait_rows(0, want, {3 + caret.row, caret.col}));
  s.resize(24, static_cast<unsigned short>(after));
  if (c.key_after) {
    s.send("Z");
    line += "Z";
  }
  std::vector<std::string> redrawn = line_rows(line, after);
  caret = caret_at(static_cast<int>(line.size()), after);
  // Rows the rewrapped text no longer takes, left above the prompt.
  int stale = 0;
  if (!c.xterm && !c.narrowing) {
    stale = caret_at(c.length, before).row - caret_at(c.length, after).row;
  }
  want = kShellOutput;
  for (int i = 0; i < stale; ++i) {
    // As the rows were drawn at 40 columns; a wider screen cuts nothing.
    want.push_back(line_rows(pattern(c.length), before)[static_cast<size_t>(i)]);
  }
  for (const std::string& r : redrawn) {
    want.push_back(r);
  }
  ASSERT_TRUE(s.wait_rows(0, want, {3 + stale + caret.row, caret.col}));
  EXPECT_TRUE(e2e::commits(s, line));
}

INSTANTIATE_TEST_SUITE_P(Lines, Resize, ::testing::ValuesIn(resize_cases()),
                         [](const ::testing::TestParamInfo<ResizeCase>& i) {
                           return resize_case_name(i.param);
                         });

// A prompt whose first line wraps at the new width: the prompt is measured
// again for it, and the line starts below its rows.
TEST(ResizeWithAWrappingPrompt, TheLineStartsBelowThePromptsNewRows) {
  PtyOptions o;
  o.argv = {PROMPT_PROBE_PATH, std::string(50, 'p') + "\n> "};
  o.rows = 24;
  o.cols = 80;
  o.env = e2e::kXtermVariables;
  o.unset_env = {"TMUX", "TERM_PROGRAM", "VTE_VERSION", "KITTY_WINDOW_ID", "WT_SESSION"};
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("> "));
  s.send("abc");
  ASSERT_TRUE(s.wait_rows(0, {std::string(50, 'p'), "> abc"}, {1, 5}));
  s.resize(24, 30);
  ASSERT_TRUE(s.wait_rows(0, {std::string(30, 'p'), std::string(20, 'p'), "> abc"}, {2, 5}));
  s.send("d");
  ASSERT_TRUE(s.wait_rows(0, {std::string(30, 'p'), std::string(20, 'p'), "> abcd"}, {2, 6}));
}

// ---- emoji sequences ---------------------------------------------------------

const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string kFlag = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";  // 🇯🇵
const std::string kHeart = "\xE2\x9D\xA4\xEF\xB8\x8F";         // ❤️

// What libvterm shows for text written once after the shell's output and the
// prompt: the rows and the cursor a redraw must leave.
Screen written_once(const std::string& text, int rows, int cols) {
  return Screen("out 1\r\nout 2\r\nout 3\r\nasdf\r\n" + text, rows, cols);
}

// Named xterm, the editor counts the code points of an emoji sequence as
// xterm and libvterm draw them, one by one: every row and the cursor are
// those of the text written once, after each key.
TEST(EmojiSequences, OnATerminalThatDrawsCodePointByCodePointEveryRowAndTheCaret) {
  PtySession s(after_output(12, 40, e2e::kXtermVariables));
  ASSERT_TRUE(s.wait_for("asdf"));
  const std::string emoji = kFamily + kFlag + kHeart;
  const std::string line = emoji + std::string(36, 'x');
  auto shows = [&](const std::string& before_caret, const char* what) {
    SCOPED_TRACE(what);
    Screen want = written_once(line, 12, 40);
    Screen::Pos cursor = written_once(before_caret, 12, 40).cursor();
    ASSERT_TRUE(s.wait_screen([&](const Screen& sc) {
      for (int r = 0; r < sc.rows(); ++r) {
        if (sc.row(r) != want.row(r)) {
          return false;
        }
      }
      return sc.cursor() == cursor;
    })) << "wanted\n"
        << want.dump() << "cursor " << cursor;
  };
  s.send(line);
  ASSERT_NO_FATAL_FAILURE(shows(line, "typed"));
  s.send(keys("<home>"));
  ASSERT_NO_FATAL_FAILURE(shows("", "home"));
  s.send(keys("<right><right><right><right><right><right>"));
  ASSERT_NO_FATAL_FAILURE(shows(kFamily + "\xF0\x9F\x87\xAF", "six code points on"));
  s.send(keys("<end>"));
  ASSERT_NO_FATAL_FAILURE(shows(line, "end"));
  EXPECT_TRUE(e2e::commits(s, line));
}

// Named nothing, the editor counts an emoji sequence the narrowest way a
// terminal may draw it (the family as one picture), fewer columns than
// libvterm draws: the cursor is off, and once the line takes a row more than
// counted, each redraw leaves the prompt's old row behind; but no redraw
// moves up into the shell's output, however many keys follow: the shell's
// rows come first, on the screen or scrolled off it.
TEST(EmojiSequences, OnAnUnknownTerminalNoRedrawErasesTheShellsRows) {
  PtySession s(after_output(12, 40, e2e::kUnknownTerminalVariables));
  ASSERT_TRUE(s.wait_for("asdf"));
  const std::string line = kFamily + kFlag + kHeart + std::string(36, 'x');
  s.send(line);
  ASSERT_TRUE(s.wait_for("xxxxxxxxxx"));
  for (const char* k : {"<left>", "<home>", "y", "<end>", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
                        "<bs>", "<left><left>", "w"}) {
    s.send(keys(k));
    s.read_until_idle(50);
    Screen sc = s.screen();
    std::vector<std::string> all = sc.scrollback();
    for (int r = 0; r < sc.rows(); ++r) {
      all.push_back(sc.row(r));
    }
    all.resize(3);
    ASSERT_EQ(all, kShellOutput) << "after " << k << "\n" << sc.dump();
  }
}

// ---- output processing -------------------------------------------------------

// With `stty -onlcr` a line feed only goes down a row. While raw, the
// editor's terminal turns it on again: the line starts at the first column
// under the prompt and the cursor is at the caret; afterwards the terminal
// has the user's attributes again.
TEST(OutputProcessing, WithoutOnlcrTheLineStartsAtTheFirstColumn) {
  PtyOptions probe;
  probe.argv = {"true"};
  struct termios attrs {};
  {
    PtySession p(probe);
    attrs = p.attrs_at_start();
    p.wait_exit();
  }
  attrs.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  PtyOptions o = after_output(24, 40, e2e::kXtermVariables);
  o.argv = {ZEMLINE_PATH};
  o.initial_attrs = attrs;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  EXPECT_NE(s.attrs().c_oflag & ONLCR, 0U) << e2e::describe_attrs(s.attrs());
  const std::string line = pattern(50);
  s.send(line);
  ASSERT_TRUE(s.wait_rows(0, {"asdf", line.substr(0, 40), line.substr(40)}, {2, 10}));
  s.send(keys("<home>"));
  ASSERT_TRUE(s.wait_rows(0, {"asdf", line.substr(0, 40), line.substr(40)}, {1, 0}));
  s.send("\r");
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal()) << st << "\n" << s.describe();
  EXPECT_TRUE(e2e::same_attrs(s.attrs(), attrs)) << e2e::describe_attrs(s.attrs());
}

// ---- one write per redraw ----------------------------------------------------

// The writes the program made to its standard output, in order, from the log
// of the write spy.
std::vector<std::string> writes_in(const std::string& log) {
  std::vector<std::string> writes;
  size_t at = 0;
  while (at + 9 <= log.size()) {
    size_t n = std::stoul(log.substr(at, 8), nullptr, 16);
    writes.push_back(log.substr(at + 9, n));
    at += 9 + n + 1;
  }
  return writes;
}

// Every redraw, whatever made it (a key, a line taller than the screen, a
// resize), reaches the terminal in one write of all its bytes: one write per
// redraw, each with the one erase a redraw makes.
TEST(Writes, EachRedrawIsOneWrite) {
  zem::test::TempDir dir("zem-e2e-writes");
  ASSERT_TRUE(dir.made());
  const std::string log_path = dir.path() + "/log";
  PtyOptions o = after_output(6, 20, e2e::kXtermVariables);
  o.argv = {ZEMLINE_PRELOADABLE_PATH};
  o.env.emplace_back("LD_PRELOAD", WRITE_SPY_PATH);
  o.env.emplace_back("ZEM_WRITE_LOG", log_path);
  // A sanitizer runtime insists on coming first among the loaded libraries.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env.emplace_back("ASAN_OPTIONS",
                     std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  // The spy notes a write once it is done, so the prompt can reach the
  // terminal before its note reaches the log: the count starts from there.
  e2e::Deadline noted = e2e::deadline_in();
  while (writes_in(zem::test::read_file(log_path)).empty() && e2e::Clock::now() < noted) {
    s.read_until_idle(5);
  }
  ASSERT_EQ(writes_in(zem::test::read_file(log_path)).size(), 1U) << s.describe();
  // Sends keys (or resizes to ten columns), each of which redraws: one write
  // for each, holding one erase; the first of them is first_redraw, when
  // given.
  auto redraws = [&](const std::string& typed, size_t count, const std::string& first_redraw) {
    SCOPED_TRACE(e2e::symbolise(typed));
    size_t before = writes_in(zem::test::read_file(log_path)).size();
    if (typed.empty()) {
      s.resize(6, 10);
    } else {
      s.send(typed);
    }
    std::vector<std::string> writes;
    e2e::Deadline d = e2e::deadline_in();
    do {
      s.read_until_idle(20);
      writes = writes_in(zem::test::read_file(log_path));
    } while (writes.size() < before + count && e2e::Clock::now() < d);
    s.read_until_idle(100);
    writes = writes_in(zem::test::read_file(log_path));
    ASSERT_EQ(writes.size(), before + count) << s.describe();
    for (size_t i = before; i < writes.size(); ++i) {
      EXPECT_EQ(e2e::count_of(writes[i], "\x1b[0J"), 1U) << e2e::symbolise(writes[i]);
    }
    if (!first_redraw.empty()) {
      EXPECT_EQ(e2e::symbolise(writes[before]), e2e::symbolise(first_redraw));
    }
  };
  const std::string up = "\x1b[1A\x1b[1G\x1b[0Jasdf\n";
  ASSERT_NO_FATAL_FAILURE(redraws("a", 1, up + "a\x1b[2G"));
  ASSERT_NO_FATAL_FAILURE(redraws("b", 1, up + "ab\x1b[3G"));
  // Typed one by one, to five rows of twenty on a screen of six: from the
  // sixth row on, the window.
  ASSERT_NO_FATAL_FAILURE(redraws(pattern(98), 98, up + "ab" + pattern(1) + "\x1b[4G"));
  ASSERT_NO_FATAL_FAILURE(redraws(keys("<home>"), 1, ""));
  ASSERT_NO_FATAL_FAILURE(redraws("", 1, ""));
  ASSERT_NO_FATAL_FAILURE(redraws(keys("<end>"), 1, ""));
  EXPECT_TRUE(e2e::commits(s, "ab" + pattern(98)));
}

}  // namespace
