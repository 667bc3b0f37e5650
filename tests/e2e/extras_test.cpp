// The opt-in features as a person meets them in the example program
// (zemline-demo): completion and its list, hints, reverse search and the
// history file across runs, on terminals 20 and 80 columns wide; the emacs
// keys, undo, clusters, the Escape key, bracketed paste (and the terminal's
// paste mode on every way out), search both ways, completion suffixes and
// displays, colours, multi-line input and a bound key; the screen and the
// cursor read back after each key.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.hpp"
#include "tests/e2e/text_rows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace {

using e2e::keys;
using e2e::PtyOptions;
using e2e::PtySession;
using e2e::Screen;
namespace fs = std::filesystem;

// A folder for the history file of one test, removed afterwards.
using zem::test::TempDir;

using zem::test::read_file;
using zem::test::rtrim;

PtyOptions demo(const std::string& history, unsigned short cols, unsigned short rows = 12) {
  PtyOptions o;
  o.argv = {ZEMLINE_DEMO_PATH, history};
  o.cols = cols;
  o.rows = rows;
  o.unset_env = {"XDG_STATE_HOME"};
  return o;
}

// Waits until the rows from the top show want (and nothing below them) and
// the cursor stands at cursor. Rows are compared without trailing blanks.
::testing::AssertionResult shows(PtySession& s, std::vector<std::string> want, Screen::Pos cursor) {
  for (std::string& w : want) {
    w = rtrim(w);
  }
  ::testing::AssertionResult r = s.wait_screen([&](const Screen& sc) {
    for (size_t i = 0; i < want.size(); ++i) {
      if (sc.row(static_cast<int>(i)) != want[i]) {
        return false;
      }
    }
    return sc.row(static_cast<int>(want.size())).empty() && sc.cursor() == cursor;
  });
  if (!r) {
    std::string expected;
    for (const std::string& w : want) {
      expected += "  |" + w + "|\n";
    }
    return r << "\nexpected rows:\n"
             << expected << "and the cursor at " << cursor << "\n"
             << s.screen().dump();
  }
  return r;
}

class Features : public ::testing::TestWithParam<int> {
 protected:
  unsigned short cols() const { return static_cast<unsigned short>(GetParam()); }
  void SetUp() override { ASSERT_TRUE(dir_.made()); }
  std::string history() const { return dir_.path() + "/history"; }
  void write_history(const std::string& bytes) { std::ofstream(history()) << bytes; }
  TempDir dir_{"zem-demo"};
};

INSTANTIATE_TEST_SUITE_P(Widths, Features, ::testing::Values(20, 80),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "cols" + std::to_string(i.param);
                         });

TEST_P(Features, CompletionInsertsThenListsAndDrawsThePromptAgain) {
  PtySession s(demo(history(), cols()));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("he");  // hinted: the rest of "help", the first word it starts
  ASSERT_TRUE(shows(s, {"demo> help"}, {0, 8}));
  s.send(keys("<tab>"));  // help, hello: "l" in common
  ASSERT_TRUE(shows(s, {"demo> help"}, {0, 9}));
  s.send(keys("<tab>"));
  ASSERT_TRUE(shows(s, {"demo> hel", "help   hello", "demo> help"}, {2, 9}));
  s.send("l");
  ASSERT_TRUE(shows(s, {"demo> hel", "help   hello", "demo> hello"}, {2, 10}));
  s.send(keys("<enter>"));
  ASSERT_TRUE(
      shows(s, {"demo> hel", "help   hello", "demo> hell", "you said: hell", "demo>"}, {4, 6}));
}

TEST_P(Features, CompletionListBelowAWrappedLine) {
  PtySession s(demo(history(), cols()));
  ASSERT_TRUE(s.wait_for("demo> "));
  std::string filler(24, 'x');
  s.send(filler + " s");
  int first = 6 + static_cast<int>(filler.size()) + 2;  // columns of prompt and line
  s.send(keys("<tab>"));  // search, select, set, show: nothing in common
  s.send(keys("<tab>"));
  std::vector<std::string> want;
  std::string all = "demo> " + filler + " s";
  for (size_t at = 0; at < all.size(); at += cols()) {
    want.push_back(all.substr(at, cols()));
  }
  size_t line_rows = want.size();
  if (cols() == 20) {
    // Cells of 6 and a gap of 2: two columns, down the columns.
    want.push_back("search  set");
    want.push_back("select  show");
  } else {
    want.push_back("search  select  set     show");
  }
  for (size_t i = 0; i < line_rows; ++i) {
    want.push_back(want[i]);
  }
  want.back() += "earch";  // the hint for "s": the rest of "search"
  int caret_row = static_cast<int>(want.size()) - 1;
  ASSERT_TRUE(shows(s, want, {caret_row, first % cols()}));
}

TEST_P(Features, CjkCandidatesAreLaidOutByWidth) {
  PtySession s(demo(history(), cols()));
  ASSERT_TRUE(s.wait_for("demo> "));
  s.send(keys("<tab><tab>"));  // on the empty line: all twelve words
  std::vector<std::string> want = {"demo>"};
  if (cols() == 20) {
    // Cells of 7 (history) and a gap of 2: two columns of six rows; the
    // screen's twelve rows less the line's one leave eleven.
    want.insert(want.end(), {"help     select", "hello    set", "history  show", "hint     中文",
                             "quit     中国", "search   日本語"});
  } else {
    want.push_back("help     hello    history  hint     quit     search   select   set");
    want.push_back("show     中文     中国     日本語");
  }
  want.push_back("demo>");
  // Down the columns at 80 too: eight columns, two rows.
  if (cols() == 80) {
    want[1] = "help     history  quit     select   show     中国";
    want[2] = "hello    hint     search   set      中文     日本語";
  }
  ASSERT_TRUE(shows(s, want, {static_cast<int>(want.size()) - 1, 6}));
}

TEST_P(Features, ListKeepsToTheScreenAndCountsTheRest) {
  PtyOptions o = demo(history(), cols(), 5);
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("demo> "));
  s.send(keys("<tab><tab>"));
  if (cols() == 20) {
    // Four rows for the list: three of two columns, and the count.
    ASSERT_TRUE(shows(
        s, {"help     hint", "hello    quit", "history  search", "… and 6 more", "demo>"}, {4, 6}));
  } else {
    // Eight columns: two rows, all shown.
    ASSERT_TRUE(shows(s,
                      {"demo>", "help     history  quit     select   show     中国",
                       "hello    hint     search   set      中文     日本語", "demo>"},
                      {3, 6}));
  }
}

TEST_P(Features, HintOnAWrappedLineAndGoneAfterEnter) {
  PtySession s(demo(history(), cols()));
  ASSERT_TRUE(s.wait_for("demo> "));
  std::string filler(cols() - 6 - 1, 'x');  // "h" at the last column of the first row
  s.send(filler + " h");
  // Not yet: the line has wrapped, "h" on the second row, and the hint
  // there too.
  s.send("i");
  std::string row0 = "demo> " + filler + " ";
  ASSERT_TRUE(shows(s,
                    {row0.substr(0, cols()),
                     "hi"
                     "story"},
                    {1, 2}));
  EXPECT_NE(s.transcript().find("\x1b[2mstory\x1b[0m"), std::string::npos);
  s.send(keys("<enter>"));
  ASSERT_TRUE(
      shows(s,
            {row0.substr(0, cols()), "hi", ("you said: " + filler + " hi").substr(0, cols()),
             ("you said: " + filler + " hi").substr(cols()), "demo>"},
            {4, 6}));
}

TEST_P(Features, WideHintDoesNotStartInTheLastColumn) {
  // Thirteen letters after the six columns of the prompt leave one column
  // at width 20; the hint's 中 goes to the next row.
  write_history("abcdefghijklm中文\n");
  PtySession s(demo(history(), cols()));
  ASSERT_TRUE(s.wait_for("demo> "));
  std::string typed = "abcdefghijklm";
  s.send(typed);
  if (cols() == 20) {
    ASSERT_TRUE(shows(s, {"demo> " + typed, "中文"}, {0, 19}));
  } else {
    ASSERT_TRUE(shows(s, {"demo> " + typed + "中文"}, {0, 19}));
  }
  // A letter the entry does not go on with: no hint. At width 20 the line
  // then fills its row, and the cursor stands at the next row's start.
  s.send("x");
  if (cols() == 20) {
    ASSERT_TRUE(shows(s, {"demo> " + typed + "x", ""}, {1, 0}));
  } else {
    ASSERT_TRUE(shows(s, {"demo> " + typed + "x"}, {0, 20}));
  }
}

TEST_P(Features, SearchShowsTheMatchAndEnterTakesIt) {
  write_history("git commit -m 中文\nmake test\ngit push\n");
  PtySession s(demo(history(), cols()));
  ASSERT_TRUE(s.wait_for("demo> "));
  s.send(keys("<c-r>"));
  std::string open = "(reverse-i-search)`': ";
  if (cols() == 20) {
    ASSERT_TRUE(shows(s, {open.substr(0, 20), open.substr(20)}, {1, 2}));
  } else {
    ASSERT_TRUE(shows(s, {"(reverse-i-search)`':"}, {0, 22}));
  }
  s.send("git");
  std::string found = "(reverse-i-search)`git': git push";
  if (cols() == 20) {
    ASSERT_TRUE(shows(s, {found.substr(0, 20), found.substr(20)}, {1, 5}));
  } else {
    ASSERT_TRUE(shows(s, {found}, {0, 25}));
  }
  s.send(keys("<c-r>"));  // older: skips make test
  found = "(reverse-i-search)`git': git commit -m 中文";
  if (cols() == 20) {
    // 中 does not start in the last column: it and 文 go to the next row.
    ASSERT_TRUE(shows(s, {"(reverse-i-search)`g", "it': git commit -m", "中文"}, {1, 5}));
  } else {
    ASSERT_TRUE(shows(s, {found}, {0, 25}));
  }
  s.send("x");  // no entry holds "gitx": the last match stays
  found = "(failed reverse-i-search)`gitx': git commit -m 中文";
  if (cols() == 20) {
    ASSERT_TRUE(shows(s, {found.substr(0, 20), found.substr(20, 20), found.substr(40)}, {1, 13}));
  } else {
    ASSERT_TRUE(shows(s, {found}, {0, 33}));
  }
  s.send(keys("<c-g>"));  // the line as it was: empty
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send(keys("<c-r>") + "make" + keys("<enter>"));
  ASSERT_TRUE(s.wait_for("you said: make test"));
  ASSERT_TRUE(s.wait_screen([](const Screen& sc) {
    return sc.row(0) == "demo> make test" && sc.row(1) == "you said: make test" &&
           sc.row(2) == "demo>";
  })) << s.screen().dump();
}

TEST_P(Features, SearchArrowTakesTheMatchForEditing) {
  write_history("make test\ngit push\n");
  PtySession s(demo(history(), cols()));
  ASSERT_TRUE(s.wait_for("demo> "));
  s.send(keys("<c-r>") + "push");
  s.send(keys("<left>"));  // the match for editing, the caret moved off it
  ASSERT_TRUE(shows(s, {"demo> git push"}, {0, 9}));
  s.send("-f" + keys("<enter>"));
  ASSERT_TRUE(s.wait_for("you said: git-f push"));
}

TEST(Demo, SecondRunFindsTheFirstRunsHistory) {
  TempDir dir("zem-demo");
  ASSERT_TRUE(dir.made());
  std::string history = dir.path() + "/history";
  {
    PtySession s(demo(history, 80));
    ASSERT_TRUE(s.wait_for("demo> "));
    s.send("first line" + keys("<enter>"));
    ASSERT_TRUE(s.wait_for("you said: first line"));
    s.send("two\\" + keys("<enter>"));
    ASSERT_TRUE(s.wait_for("you said: two\\"));
    s.send(keys("<c-d>"));
    EXPECT_TRUE(s.wait_exit().normal(0));
  }
  EXPECT_EQ(read_file(history), "first line\ntwo\\\\\n");
  struct stat st {};
  ASSERT_EQ(stat(history.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    PtySession s(demo(history, 80));
    ASSERT_TRUE(s.wait_for("demo> "));
    s.send(keys("<up><up>"));
    ASSERT_TRUE(shows(s, {"demo> first line"}, {0, 16}));
    s.send("fi");
    s.send(keys("<c-u>") + "fi");  // hinted from the history
    ASSERT_TRUE(shows(s, {"demo> first line"}, {0, 8}));
    s.send(keys("<enter>"));
    ASSERT_TRUE(s.wait_for("you said: fi"));
    s.send(keys("<c-d>"));
    EXPECT_TRUE(s.wait_exit().normal(0));
  }
  EXPECT_EQ(read_file(history), "first line\ntwo\\\\\nfi\n");
}

TEST(Demo, HistoryUnderXdgStateHome) {
  TempDir dir("zem-demo");
  ASSERT_TRUE(dir.made());
  PtyOptions o;
  o.argv = {ZEMLINE_DEMO_PATH};
  o.env = {{"XDG_STATE_HOME", dir.path()}};
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("demo> "));
  s.send("kept" + keys("<enter>"));
  ASSERT_TRUE(s.wait_for("you said: kept"));
  s.send(keys("<c-d>"));
  EXPECT_TRUE(s.wait_exit().normal(0));
  EXPECT_EQ(read_file(dir.path() + "/zemline/demo_history"), "kept\n");
}

// ---- the keys and features beyond completion, hints and search ----------------

// A demo on an 80-column terminal with a fresh history file (or the given
// one) of a folder of the test's own.
class DemoKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.made()); }
  std::string history() const { return dir_.path() + "/history"; }
  void write_history(const std::string& bytes) { std::ofstream(history()) << bytes; }
  TempDir dir_{"zem-demo"};
};

const std::string kAltB =
    "\x1b"
    "b";
const std::string kAltF =
    "\x1b"
    "f";
const std::string kAltD =
    "\x1b"
    "d";
const std::string kAltY =
    "\x1b"
    "y";
const std::string kAltBackspace = "\x1b\x7f";
const std::string kCtrlUnderscore = "\x1f";
const std::string kAltUnderscore = "\x1b_";

TEST_F(DemoKeys, KillsYanksAndWordKeys) {
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("one two three");
  ASSERT_TRUE(shows(s, {"demo> one two three"}, {0, 19}));
  s.send(kAltB);
  ASSERT_TRUE(shows(s, {"demo> one two three"}, {0, 14}));
  s.send(keys("<c-k>"));
  ASSERT_TRUE(shows(s, {"demo> one two"}, {0, 14}));
  s.send(kAltBackspace);  // a kill right after a kill: one kill of both
  ASSERT_TRUE(shows(s, {"demo> one"}, {0, 10}));
  s.send(keys("<c-y>"));
  ASSERT_TRUE(shows(s, {"demo> one two three"}, {0, 19}));
  s.send(keys("<c-a>") + kAltF);
  ASSERT_TRUE(shows(s, {"demo> one two three"}, {0, 9}));
  s.send(kAltD);
  ASSERT_TRUE(shows(s, {"demo> one three"}, {0, 9}));
  s.send(keys("<c-e><c-y>"));
  ASSERT_TRUE(shows(s, {"demo> one three two"}, {0, 19}));
  s.send(kAltY);  // the kill before it, in its place
  ASSERT_TRUE(shows(s, {"demo> one threetwo three"}, {0, 24}));
  s.send(keys("<enter>"));
  ASSERT_TRUE(
      shows(s, {"demo> one threetwo three", "you said: one threetwo three", "demo>"}, {2, 6}));
}

TEST_F(DemoKeys, TransposeMovesUndoAndRedo) {
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("ab");
  ASSERT_TRUE(shows(s, {"demo> ab"}, {0, 8}));
  s.send(keys("<c-t>"));
  ASSERT_TRUE(shows(s, {"demo> ba"}, {0, 8}));
  s.send(keys("<c-b>"));
  ASSERT_TRUE(shows(s, {"demo> ba"}, {0, 7}));
  s.send(keys("<c-f>") + "cd");
  ASSERT_TRUE(shows(s, {"demo> bacd"}, {0, 10}));
  s.send(kCtrlUnderscore);  // the typing since the move, as one step
  ASSERT_TRUE(shows(s, {"demo> ba"}, {0, 8}));
  s.send(kCtrlUnderscore);
  ASSERT_TRUE(shows(s, {"demo> ab"}, {0, 8}));
  s.send(kAltUnderscore);
  ASSERT_TRUE(shows(s, {"demo> ba"}, {0, 8}));
  s.send(keys("<c-x><c-u>"));
  ASSERT_TRUE(shows(s, {"demo> ab"}, {0, 8}));
  s.send(kCtrlUnderscore);
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
}

TEST_F(DemoKeys, CtrlPAndCtrlNWalkTheHistory) {
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("first" + keys("<enter>"));
  ASSERT_TRUE(shows(s, {"demo> first", "you said: first", "demo>"}, {2, 6}));
  s.send(keys("<c-p>"));
  ASSERT_TRUE(shows(s, {"demo> first", "you said: first", "demo> first"}, {2, 11}));
  s.send(keys("<c-n>"));
  ASSERT_TRUE(shows(s, {"demo> first", "you said: first", "demo>"}, {2, 6}));
}

// The caret steps over a letter and its combining mark as one: two Lefts
// from the end of "aéb" (é as e and U+0301) stand after the "a".
TEST_F(DemoKeys, TheCaretMovesByGraphemeCluster) {
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send(
      "ae\xcc\x81"
      "b");
  ASSERT_TRUE(shows(s,
                    {"demo> ae\xcc\x81"
                     "b"},
                    {0, 9}));
  s.send(keys("<left>"));
  ASSERT_TRUE(shows(s,
                    {"demo> ae\xcc\x81"
                     "b"},
                    {0, 8}));
  s.send(keys("<left>"));
  ASSERT_TRUE(shows(s,
                    {"demo> ae\xcc\x81"
                     "b"},
                    {0, 7}));
  s.send("X" + keys("<enter>"));
  ASSERT_TRUE(
      s.wait_for("you said: aXe\xcc\x81"
                 "b"));
}

// A lone Escape ends the search keeping the match; Escape and then another
// key are two keys, neither lost nor typed as text.
TEST_F(DemoKeys, EscapeIsAKey) {
  write_history("git push\n");
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send(keys("<c-r>") + "push");
  ASSERT_TRUE(shows(s, {"(reverse-i-search)`push': git push"}, {0, 30}));
  s.send(keys("<esc>"));
  ASSERT_TRUE(shows(s, {"demo> git push"}, {0, 10}));
  s.send("X");
  ASSERT_TRUE(shows(s, {"demo> git Xpush"}, {0, 11}));
  s.send(keys("<esc>"));
  s.read_until_idle(200);  // the Escape key's time runs out
  s.send(keys("<left>"));
  ASSERT_TRUE(shows(s, {"demo> git Xpush"}, {0, 10}));
  s.send(keys("<esc>"));
  s.read_until_idle(200);
  s.send(keys("<enter>"));
  ASSERT_TRUE(shows(s, {"demo> git Xpush", "you said: git Xpush", "demo>"}, {2, 6}));
}

// What is pasted goes into the line, line feed and all, and nothing of it
// runs: Enter ends the input with all of it.
TEST_F(DemoKeys, APasteIsTakenAsItIs) {
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  EXPECT_EQ(s.transcript().rfind("\x1b[?2004h", 0), 0u) << e2e::symbolise(s.transcript());
  s.send("\x1b[200~abc\recho PASTED-RAN\x1b[201~");
  ASSERT_TRUE(shows(s, {"demo> abc", "  ... echo PASTED-RAN"}, {1, 21}));
  s.send(keys("<enter>"));
  ASSERT_TRUE(
      shows(s, {"demo> abc", "  ... echo PASTED-RAN", "you said: abc", "echo PASTED-RAN", "demo>"},
            {4, 6}));
  s.send(keys("<c-d>"));
  EXPECT_TRUE(s.wait_exit().normal(0));
  // Paste mode was turned off at the end of each read, the last one included.
  const std::string& all = s.transcript();
  EXPECT_EQ(all.rfind("\x1b[?2004"), all.rfind("\x1b[?2004l")) << e2e::symbolise(all);
  EXPECT_EQ(e2e::count_of(all, "\x1b[?2004h"), e2e::count_of(all, "\x1b[?2004l"));
}

// The shell never gets a terminal in paste mode: not while the demo is
// stopped (by Ctrl-Z or from outside), nor when a signal ends it.
TEST_F(DemoKeys, PasteModeIsOffWheneverTheShellHasTheTerminal) {
  PtyOptions o = demo(history(), 80);
  o.through_parent = true;
  o.program_own_group = true;
  PtySession s(o);
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("ab");
  ASSERT_TRUE(shows(s, {"demo> ab"}, {0, 8}));
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl-Z" : "SIGTSTP");
    s.mark();
    if (typed) {
      s.send(keys("<c-z>"));
    } else {
      ASSERT_EQ(kill(s.program_pid(), SIGTSTP), 0);
    }
    ASSERT_TRUE(s.wait_proc_state(s.program_pid(), 'T'));
    ASSERT_TRUE(s.wait_for("\x1b[?2004l"));
    ASSERT_EQ(kill(s.program_pid(), SIGCONT), 0);
    ASSERT_TRUE(s.wait_for("\x1b[?2004h"));
    ASSERT_TRUE(s.wait_screen([](const Screen& sc) { return sc.cursor().col == 8; }));
  }
  s.mark();
  ASSERT_EQ(kill(s.program_pid(), SIGTERM), 0);
  ASSERT_TRUE(s.wait_for("\x1b[?2004l"));
  s.wait_exit();
}

TEST_F(DemoKeys, SearchBothWaysAndTheLastPatternAgain) {
  write_history("git commit -m x\nmake test\ngit push\n");
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send(keys("<c-r>") + "git");
  ASSERT_TRUE(shows(s, {"(reverse-i-search)`git': git push"}, {0, 25}));
  s.send(keys("<c-r>"));
  ASSERT_TRUE(shows(s, {"(reverse-i-search)`git': git commit -m x"}, {0, 25}));
  s.send(keys("<c-s>"));
  ASSERT_TRUE(shows(s, {"(i-search)`git': git push"}, {0, 17}));
  s.send(keys("<c-g>"));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  // From an older entry, Ctrl-S alone starts a search toward newer ones.
  s.send(keys("<up><up>"));
  ASSERT_TRUE(shows(s, {"demo> make test"}, {0, 15}));
  s.send(keys("<c-s>") + "git");
  ASSERT_TRUE(shows(s, {"(i-search)`git': git push"}, {0, 17}));
  s.send(keys("<c-g><c-u>"));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send(keys("<c-r><c-r>"));
  ASSERT_TRUE(shows(s, {"(reverse-i-search)`git': git push"}, {0, 25}));
  s.send(keys("<enter>"));
  ASSERT_TRUE(shows(s, {"demo> git push", "you said: git push", "demo>"}, {2, 6}));
}

TEST_F(DemoKeys, CompletionSuffixesDisplaysAndEscape) {
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("his");
  ASSERT_TRUE(shows(s, {"demo> history"}, {0, 9}));  // hinted
  s.send(keys("<tab>"));
  ASSERT_TRUE(shows(s, {"demo> history"}, {0, 14}));  // with a space after it
  s.send(keys("<c-u>") + "open d" + keys("<tab>"));
  ASSERT_TRUE(shows(s, {"demo> open do"}, {0, 13}));
  s.send(keys("<tab>"));
  ASSERT_TRUE(shows(s, {"demo> open do", "docs/       downloads/", "demo> open do"}, {2, 13}));
  s.send(keys("<esc>"));  // the list off the screen, the line kept
  ASSERT_TRUE(shows(s, {"demo> open do"}, {0, 13}));
  s.send("c" + keys("<tab>"));
  ASSERT_TRUE(shows(s, {"demo> open docs/"}, {0, 16}));
}

TEST_F(DemoKeys, WordsAreColouredAndTheCaretStaysPut) {
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("help \"x\" one");
  ASSERT_TRUE(shows(s, {"demo> help \"x\" one"}, {0, 18}));
  Screen sc = s.screen();
  EXPECT_EQ(sc.fg_index(0, 6), 2) << e2e::symbolise(s.transcript());  // green
  EXPECT_EQ(sc.fg_index(0, 9), 2);
  EXPECT_EQ(sc.fg_index(0, 11), 3);  // yellow
  EXPECT_EQ(sc.fg_index(0, 13), 3);
  EXPECT_EQ(sc.fg_index(0, 15), -1);
  s.send(keys("<home>"));
  ASSERT_TRUE(shows(s, {"demo> help \"x\" one"}, {0, 6}));
}

TEST_F(DemoKeys, MultiLineInput) {
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("(a" + keys("<enter>"));  // unclosed: a new line
  ASSERT_TRUE(shows(s, {"demo> (a", "  ..."}, {1, 6}));
  s.send("b)");
  ASSERT_TRUE(shows(s, {"demo> (a", "  ... b)"}, {1, 8}));
  s.send(keys("<up>"));  // the line above, at the same column
  ASSERT_TRUE(shows(s, {"demo> (a", "  ... b)"}, {0, 8}));
  s.send("X");
  ASSERT_TRUE(shows(s, {"demo> (aX", "  ... b)"}, {0, 9}));
  s.send(keys("<down>"));
  ASSERT_TRUE(shows(s, {"demo> (aX", "  ... b)"}, {1, 8}));
  s.send(keys("<enter>"));
  ASSERT_TRUE(shows(s, {"demo> (aX", "  ... b)", "you said: (aX", "b)", "demo>"}, {4, 6}));
  // Up from the first line reaches the history, which holds the input whole.
  s.send(keys("<up>"));
  ASSERT_TRUE(
      shows(s, {"demo> (aX", "  ... b)", "you said: (aX", "b)", "demo> (aX", "  ... b)"}, {5, 8}));
  // Alt-Enter starts a new line in a complete input too.
  s.send(keys("<c-u>") + "x\x1b\r" + "y");
  ASSERT_TRUE(
      shows(s, {"demo> (aX", "  ... b)", "you said: (aX", "b)", "demo> x", "  ... y"}, {5, 7}));
}

// With multi-line input on, a line of no line feed taller than the screen
// is still shown as a window around the caret: Home shows the prompt's row
// with the cursor on the caret, and typing scrolls no copies of the line
// into the scrollback (a whole draw of it on every key left the cursor on
// the top row, a row below the caret's, and the prompt out of reach).
TEST_F(DemoKeys, ATallLineIsAWindowWithMultiLineInputOn) {
  PtyOptions o = demo(history(), 20, 5);
  PtySession s(o);
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  std::string line = std::string(30, 'x') + "abcdefghijklmnopqrstuvwxyz" + e2e::pattern(40);
  std::vector<std::string> rows = e2e::wrapped("demo> ", line, 20);
  ASSERT_EQ(rows.size(), 6U);
  s.send(line);
  ASSERT_TRUE(shows(s, {rows[1], rows[2], rows[3], rows[4], rows[5]}, {4, 2}));
  s.send(keys("<home>"));
  ASSERT_TRUE(shows(s, {rows[0], rows[1], rows[2], rows[3], rows[4]}, {0, 6}));
  s.send("H");
  rows = e2e::wrapped("demo> ", "H" + line, 20);
  ASSERT_TRUE(shows(s, {rows[0], rows[1], rows[2], rows[3], rows[4]}, {0, 7}));
  EXPECT_LE(s.screen().scrolled(), 1) << s.screen().dump();
}

// An input of more lines than the screen has rows is shown as a window
// too: Up to the first line brings the prompt's row back with the cursor on
// the caret, and a continuation row at the window's top begins with its
// prompt. Drawn whole, the first rows had scrolled away, and the cursor
// stood on the row of "b" while the caret was on "(a"'s.
TEST_F(DemoKeys, MoreLinesThanTheScreenAreAWindow) {
  PtySession s(demo(history(), 20, 5));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("(a" + keys("<enter>") + "b" + keys("<enter>") + "c" + keys("<enter>") + "d" +
         keys("<enter>") + "e" + keys("<enter>") + "f");
  ASSERT_TRUE(shows(s, {"  ... b", "  ... c", "  ... d", "  ... e", "  ... f"}, {4, 7}));
  s.send(keys("<up>") + keys("<up>") + keys("<up>") + keys("<up>") + keys("<up>"));
  ASSERT_TRUE(shows(s, {"demo> (a", "  ... b", "  ... c", "  ... d", "  ... e"}, {0, 7}));
  s.send("X");
  ASSERT_TRUE(shows(s, {"demo> (Xa", "  ... b", "  ... c", "  ... d", "  ... e"}, {0, 8}));
  s.send(keys("<down>") + keys("<down>") + keys("<down>") + keys("<down>") + keys("<down>"));
  ASSERT_TRUE(shows(s, {"  ... b", "  ... c", "  ... d", "  ... e", "  ... f"}, {4, 7}));
  EXPECT_LE(s.screen().scrolled(), 1) << s.screen().dump();
}

TEST_F(DemoKeys, AltUIsBoundToTheDemosOwnFunction) {
  PtySession s(demo(history(), 80));
  ASSERT_TRUE(shows(s, {"demo>"}, {0, 6}));
  s.send("abc");
  ASSERT_TRUE(shows(s, {"demo> abc"}, {0, 9}));
  s.send("\x1bu");
  ASSERT_TRUE(shows(s, {"demo> ABC"}, {0, 9}));
}

}  // namespace
