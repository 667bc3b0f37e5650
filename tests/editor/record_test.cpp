// The record's read: classification of single code points, the dispatch from
// action to operation, the three operations that grow or end the line, the
// input loop and the one-shot reads.
#include <gc.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/heap.hpp"
#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

struct Classified {
  std::int32_t c;
  Action action;
};

using RecordTest = EditorTest;

// Every code point below 32 and the other values with a meaning of their own;
// 27 starts an escape sequence and is covered with the decoder.
TEST_F(RecordTest, AnalyseClassifiesControlCodesAndMarkers) {
  const std::vector<Classified> cases = {
      {0, Action::eof},  // NUL, and input cut short inside a character
      {1, Action::move_cursor_begining},
      {2, Action::nothing},
      {3, Action::eof},
      {4, Action::eof},
      {5, Action::move_cursor_end},
      {6, Action::nothing},
      {7, Action::nothing},
      {8, Action::delete_left},
      {9, Action::nothing},  // tab
      {10, Action::commit_line},
      {11, Action::nothing},
      {12, Action::clear_screen},
      {13, Action::commit_line},
      {14, Action::nothing},
      {15, Action::nothing},
      {16, Action::nothing},
      {17, Action::nothing},
      {18, Action::nothing},
      {19, Action::nothing},
      {20, Action::nothing},
      {21, Action::delete_line},
      {22, Action::nothing},
      {23, Action::delete_word_left},
      {24, Action::nothing},
      {25, Action::nothing},
      {26, Action::suspend},
      {28, Action::nothing},
      {29, Action::nothing},
      {30, Action::nothing},
      {31, Action::nothing},
      {32, Action::insert_character},
      {126, Action::insert_character},
      {127, Action::delete_left},
      {128, Action::insert_character},
      {233, Action::insert_character},  // é
      {254, Action::insert_character},
      {255, Action::insert_character},  // ÿ is a letter, not the end of input
      // Above the byte range everything is text, whatever the low bits say.
      {256, Action::insert_character},
      {256 + 3, Action::insert_character},
      {256 + 13, Action::insert_character},
      {256 + 27, Action::insert_character},
      {8364, Action::insert_character},  // €
      {0x10FFFF, Action::insert_character},
      {0x110000, Action::insert_character},
      {INT32_MAX, Action::insert_character},
      // Negative values go by their low eight bits.
      {-1, Action::eof},  // malformed input
      {-2, Action::nothing},
      {-256, Action::eof},
      {-252, Action::eof},                   // low bits 4
      {-255, Action::move_cursor_begining},  // low bits 1
      {INT32_MIN, Action::eof},              // low bits 0
  };
  zem::test::CapturedConsole console;  // nothing here may read a key
  for (const Classified& k : cases) {
    SCOPED_TRACE(k.c);
    Readline r;
    EXPECT_EQ(r.analyse(k.c), k.action);
  }
  EXPECT_EQ(console.out(), "");
}

TEST_F(RecordTest, AnalyseInsertsEveryPrintableByte) {
  Readline r;
  for (std::int32_t c = 32; c <= 255; ++c) {
    if (c == 127) {
      continue;
    }
    SCOPED_TRACE(c);
    EXPECT_EQ(r.analyse(c), Action::insert_character);
  }
}

// What each action does to the line "ab cd" with the caret on the "c" and one
// earlier line "old", and whether it ends the read.
struct Dispatch {
  Action action;
  std::int32_t c;
  bool ends;
  std::u32string text;
  std::int32_t caret;
};

TEST_F(RecordTest, ExecuteRunsTheOperationOfEachAction) {
  const std::vector<Dispatch> cases = {
      {Action::eof, 0, true, U"ab cd", 5},
      {Action::nothing, 'x', false, U"ab cd", 3},
      {Action::insert_character, 'x', false, U"ab xcd", 4},
      {Action::commit_line, 0, true, U"ab cd\n", 6},
      {Action::delete_left, 0, false, U"abcd", 2},
      {Action::delete_right, 0, false, U"ab d", 3},
      {Action::delete_word_left, 0, false, U"cd", 0},
      {Action::delete_line, 0, false, U"", 0},
      {Action::move_cursor_left, 0, false, U"ab cd", 2},
      {Action::move_cursor_right, 0, false, U"ab cd", 4},
      {Action::move_cursor_begining, 0, false, U"ab cd", 0},
      {Action::move_cursor_end, 0, false, U"ab cd", 5},
      {Action::move_cursor_word_left, 0, false, U"ab cd", 0},
      {Action::move_cursor_word_right, 0, false, U"ab cd", 5},
      {Action::history_previous, 0, false, U"old", 3},
      {Action::history_next, 0, false, U"ab cd", 3},  // already on the edited line
      {Action::overwrite, 0, false, U"ab cd", 3},
      {Action::clear_screen, 0, false, U"ab cd", 3},
      {Action::suspend, 0, false, U"ab cd", 3},
  };
  for (const Dispatch& d : cases) {
    SCOPED_TRACE(readline::action_name(d.action));
    zem::test::CapturedConsole console;
    Readline r = editing(U"ab cd", 3);
    r.history.insert(1, runes(U"old"));
    g_stop_calls = 0;
    EXPECT_EQ(r.execute(d.action, d.c), d.ends);
    EXPECT_EQ(r.text, runes(d.text));
    EXPECT_EQ(r.caret, d.caret);
    EXPECT_EQ(r.overwrite_on, d.action == Action::overwrite);
    EXPECT_EQ(g_stop_calls, d.action == Action::suspend ? 1 : 0);
    if (d.action == Action::eof || d.action == Action::commit_line) {
      // The finished line went into the history, without its newline.
      ASSERT_EQ(r.history.len(), 4);
      EXPECT_EQ(r.history[1], runes(U"ab cd"));
      EXPECT_EQ(r.history[2], runes(U"old"));
    } else {
      EXPECT_EQ(r.history.len(), 3);
    }
    if (d.action == Action::clear_screen) {
      EXPECT_EQ(console.out().rfind("\x1b[1;1H", 0), 0u);
    }
  }
}

TEST_F(RecordTest, ExecuteOfAValueOutsideTheEnumerationDoesNothing) {
  for (int value : {19, 100, 255}) {
    SCOPED_TRACE(value);
    zem::test::CapturedConsole console;
    Readline r = editing(U"ab cd", 3);
    EXPECT_FALSE(r.execute(static_cast<Action>(value), 'x'));
    EXPECT_EQ(r.text, runes(U"ab cd"));
    EXPECT_EQ(r.caret, 3);
    EXPECT_EQ(r.history.len(), 2);
    EXPECT_EQ(console.out(), "");
  }
}

// Code points put in one after another from a line and caret, inserted or,
// in overwrite mode, replacing the one at the caret: the line and the caret
// after each. Not on a terminal: nothing is drawn.
TEST_F(RecordTest, InsertPutsEachCodePointAtTheCaret) {
  struct Step {
    std::int32_t c;
    std::u32string text;
    std::int32_t caret;
  };
  struct Insertion {
    const char* name;
    std::u32string text;
    std::int32_t caret;
    bool overwrite;
    std::vector<Step> steps;
  };
  const std::vector<Insertion> cases = {
      {"inserted", U"ac", 1, false, {{'b', U"abc", 2}, {0x1F600, U"ab\U0001F600c", 3}}},
      {"overwrite replaces inside and appends at the end",
       U"abc",
       1,
       true,
       {{'X', U"aXc", 2}, {'Y', U"aXY", 3}, {'Z', U"aXYZ", 4}}},
  };
  for (const Insertion& k : cases) {
    SCOPED_TRACE(k.name);
    zem::test::CapturedConsole console;
    Readline r = editing(k.text, k.caret);
    r.overwrite_on = k.overwrite;
    for (const Step& step : k.steps) {
      SCOPED_TRACE(step.c);
      r.insert_character(step.c);
      EXPECT_EQ(r.text, runes(step.text));
      EXPECT_EQ(r.caret, step.caret);
    }
    EXPECT_EQ(console.out(), "");
  }
}

TEST_F(RecordTest, InsertRedrawsOnlyOnATerminal) {
  zem::test::CapturedConsole console;
  Readline r = editing(U"ab", 2);
  r.interactive = true;
  r.insert_character('c');
  EXPECT_EQ(console.out(), one_row_redraw("> ", "abc", 5));
}

TEST_F(RecordTest, CommitStoresACopyAndEndsWithANewline) {
  zem::test::CapturedConsole console;
  Readline r = editing(U"abc", 1);
  EXPECT_TRUE(r.commit_line());
  EXPECT_EQ(r.text, runes(U"abc\n"));
  EXPECT_EQ(r.caret, 4);
  ASSERT_EQ(history_of(r), (std::vector<std::u32string>{U"", U"abc", U""}));
  // Changing the line's first code point leaves the entry alone.
  r.text.remove(0, 1);
  r.text.insert(0, 'z');
  EXPECT_EQ(r.text, runes(U"zbc\n"));
  EXPECT_EQ(r.history[1], runes(U"abc"));
  EXPECT_EQ(console.out(), "");
}

TEST_F(RecordTest, CommitOnATerminalRedrawsAndWritesANewline) {
  zem::test::CapturedConsole console;
  Readline r = editing(U"abc", 1);
  r.interactive = true;
  EXPECT_TRUE(r.commit_line());
  // The end of the input is a row further down because of the line's
  // newline; the caret's column is after it, on the prompt's row.
  EXPECT_EQ(console.out(), "\x1b[1G\x1b[0J> abc\n\x1b[1A\x1b[7G\n");
  EXPECT_EQ(r.caret_row, 0);
}

TEST_F(RecordTest, EofStoresTheLineAndAppendsNothing) {
  {
    zem::test::CapturedConsole console;
    Readline r = editing(U"abc", 1);
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(r.text, runes(U"abc"));
    EXPECT_EQ(r.caret, 3);
    ASSERT_EQ(r.history.len(), 3);
    EXPECT_EQ(r.history[1], runes(U"abc"));
    EXPECT_EQ(console.out(), "");
  }
  {
    zem::test::CapturedConsole console;
    Readline r = editing(U"abc", 1);
    r.interactive = true;
    EXPECT_TRUE(r.eof());
    EXPECT_EQ(console.out(), one_row_redraw("> ", "abc", 5));
  }
}

// One read through a fresh record of the input given, on a terminal or not.
struct ReadCase {
  const char* name;
  std::string input;
  bool ok;
  std::u32string line;
};

TEST_F(RecordTest, ReadLoopEndsAndReturnsTheLine) {
  const std::vector<ReadCase> cases = {
      {"enter on an empty line", "\r", true, U"\n"},
      {"ctrl-j", "\n", true, U"\n"},
      {"ctrl-d on an empty line", "\x04", true, U""},
      {"ctrl-c on an empty line", "\x03", true, U""},
      {"nul on an empty line", std::string(1, '\0'), true, U""},
      {"ctrl-d after text", "ab\x04", true, U"ab"},
      {"text then enter", "abc\r", true, U"abc\n"},
      {"keys after enter stay unread", "ab\rcd", true, U"ab\n"},
      {"y with diaeresis is inserted", "\xC3\xBF\r", true, U"\u00FF\n"},
      {"accented letter and euro sign", "\xC3\xA9\xE2\x82\xAC\r", true, U"\u00E9\u20AC\n"},
      {"four-byte character", "\xF0\x9F\x98\x80\r", true, U"\U0001F600\n"},
      {"tab and ctrl-b change nothing", "a\tb\x02\r", true, U"ab\n"},
      {"backspace", "abc\x7f\x08x\r", true, U"ax\n"},
      {"malformed byte ends the read",
       "ab\x80"
       "cd\r",
       true, U"ab"},
      {"character cut short ends the read", "ab\xC3", true, U"ab"},
      {"byte 0xff ends the read",
       "ab\xFF"
       "xyz\r",
       true, U"ab"},
      {"ctrl-a then typing",
       "bc\x01"
       "a\r",
       true, U"abc\n"},
      {"input ends before the line", "abc", false, U""},
      {"empty input", "", false, U""},
  };
  for (bool terminal : {true, false}) {
    for (const ReadCase& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (terminal ? " (terminal)" : " (no terminal)"));
      fake_.is_terminal = terminal;
      zem::test::CapturedConsole console(k.input);
      Readline r;
      readline::Result<Runes> line = r.read_line_utf8("> ");
      ASSERT_EQ(line.ok(), k.ok);
      if (k.ok) {
        EXPECT_EQ(line.value(), runes(k.line));
      } else {
        EXPECT_EQ(line.error().message, zem::String(""));
      }
      EXPECT_EQ(r.interactive, terminal);
      EXPECT_FALSE(r.raw_active);
    }
  }
}

// Plain text without a terminal is taken from the input's buffer a run at a
// time. Whatever ends a run, at whatever place in a block of 16 and across
// the buffer's refills, the line must be what one key at a time makes of it.
TEST_F(RecordTest, ReadWithoutATerminalTakesRunsOfPlainTextExactly) {
  // Every printable byte at every place of a block; long enough to cross
  // many refills of the input buffer.
  std::string run;
  std::u32string run32;
  for (int i = 0; i < 70'000; ++i) {
    run += static_cast<char>(' ' + i % 95);
    run32 += static_cast<char32_t>(' ' + i % 95);
  }
  struct Case {
    std::string input;
    std::u32string line;
  };
  std::vector<Case> cases = {
      {run + "\n", run32 + U"\n"},
      {run + "\xC3\xA9" + run + "\r", run32 + U"\u00E9" + run32 + U"\n"},
      {run + "\xE2\x82\xAC\xF0\x9F\x98\x80z\x04", run32 + U"\u20AC\U0001F600z"},
      {run + "\t" + run + "\x02!\n", run32 + run32 + U"!\n"},
      {run + "x\x7F" + "y\n", run32 + U"y\n"},
      {run + "\x80" + "zz\n", run32},
  };
  // The bytes on either side of the printable range, at each place of the
  // first blocks.
  for (int at = 0; at < 40; ++at) {
    std::string a(static_cast<std::size_t>(at), 'a');
    std::u32string a32(static_cast<std::size_t>(at), U'a');
    cases.push_back({a + "\x1F" + "~ b\n", a32 + U"~ b\n"});
    cases.push_back(
        {a + "\x7F" + "~ b\n", a32.substr(0, a32.empty() ? 0 : a32.size() - 1) + U"~ b\n"});
    cases.push_back({a + "\xC3\xA9" + "b\n", a32 + U"\u00E9b\n"});
  }
  fake_.is_terminal = false;
  for (const Case& c : cases) {
    SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes ending in " +
                 c.input.substr(c.input.size() < 8 ? 0 : c.input.size() - 8));
    zem::test::CapturedConsole console(c.input);
    Readline r;
    readline::Result<Runes> line = r.read_line_utf8("> ");
    ASSERT_TRUE(line.ok());
    EXPECT_TRUE(line.value() == runes(c.line))
        << "length " << line.value().len() << " instead of " << c.line.size();
    EXPECT_EQ(r.caret, line.value().len());
  }
}

// The longest line: typing stops one code point short of it, which leaves
// room for the newline of the end, and the next character ends the read with
// the fatal report. Overwriting inside a full line adds nothing.
TEST_F(RecordTest, ALineTooLongForItsPositionsEndsTheReadWithAReport) {
  struct Case {
    const char* name;
    std::string input;
    bool fits;
  };
  const Case cases[] = {
      {"one short, then Enter", "123456789\r", true},
      {"one short, then Ctrl-D", "123456789\x04", true},
      {"one more", "1234567890\r", false},
      {"far more", std::string(5000, 'x') + "\r", false},
      {"multibyte one more", "123456789\xC3\xA9\r", false},
      {"overwrite inside a full line", "123456789\x1b[D\x1b[2~x\r", true},
      {"insert inside a full line", "123456789\x1b[Dx\r", false},
  };
  zem::test::TestEnvironment limit;
  limit.limit_line(10);
  for (bool terminal : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (terminal ? " (terminal)" : " (no terminal)"));
      fake_.is_terminal = terminal;
      zem::test::CapturedConsole console(c.input);
      Readline r;
      if (c.fits) {
        readline::Result<Runes> line = r.read_line_utf8("> ");
        ASSERT_TRUE(line.ok());
        EXPECT_LE(line.value().len(), 10);
      } else {
        try {
          (void)r.read_line_utf8("> ");
          ADD_FAILURE() << "the read ended without a report";
        } catch (const Panicked& p) {
          EXPECT_EQ(p.message, "line too long");
        }
        EXPECT_EQ(r.text.len(), 9) << "the line holds what fitted";
      }
    }
  }
}

TEST_F(RecordTest, ReadLeavesWhatFollowsTheEndUnread) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "no terminal");
    fake_.is_terminal = terminal;
    zem::test::CapturedConsole console("ab\rcd\x04");
    Readline r;
    readline::Result<Runes> first = r.read_line_utf8("> ");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), runes(U"ab\n"));
    readline::Result<Runes> second = r.read_line_utf8("> ");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), runes(U"cd"));
  }
}

TEST_F(RecordTest, ReadOfAFreshRecordFillsTheHistory) {
  zem::test::CapturedConsole console("abc\r");
  Readline r;
  readline::Result<Runes> line = r.read_line_utf8("> ");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value(), runes(U"abc\n"));
  EXPECT_EQ(r.caret, 4);
  EXPECT_EQ(history_of(r), (std::vector<std::u32string>{U"", U"abc", U""}));
}

TEST_F(RecordTest, ReadOnATerminalDrawsEveryKey) {
  zem::test::CapturedConsole console("ab\r");
  Readline r;
  ASSERT_TRUE(r.read_line_utf8("> ").ok());
  EXPECT_EQ(console.out(), "> " + one_row_redraw("> ", "a", 3) + one_row_redraw("> ", "ab", 4) +
                               "\x1b[1G\x1b[0J> ab\n\x1b[1A\x1b[6G\n");
}

// The read in steps does what the blocking read does, one key per step: the
// same output, the same line, the terminal raw between the steps and given
// back by the end.
TEST_F(RecordTest, ReadInStepsTakesOneKeyPerStep) {
  zem::test::CapturedConsole console("a\x1b[Db\r");
  Readline r;
  r.start_read("> ");
  EXPECT_TRUE(r.raw_active);
  // Out already: the program waits for the first key itself.
  EXPECT_EQ(console.flushed(), "> ");
  const readline::ReadStep steps[] = {readline::ReadStep::editing, readline::ReadStep::editing,
                                      readline::ReadStep::editing, readline::ReadStep::line_ended};
  for (readline::ReadStep want : steps) {
    EXPECT_EQ(r.read_key(), want);
    EXPECT_TRUE(r.raw_active);
  }
  r.end_read();
  EXPECT_FALSE(r.raw_active);
  EXPECT_TRUE(same_attrs(fake_.attrs, cooked_attrs()));
  EXPECT_EQ(r.text, runes(U"ba\n"));
  EXPECT_EQ(console.out(), "> " + one_row_redraw("> ", "a", 3) + one_row_redraw("> ", "a", 2) +
                               one_row_redraw("> ", "ba", 3) +
                               "\x1b[1G\x1b[0J> ba\n\x1b[1A\x1b[6G\n");
}

TEST_F(RecordTest, ReadInStepsReportsTheEndOfInput) {
  zem::test::CapturedConsole console("ab");
  Readline r;
  r.start_read("> ");
  EXPECT_EQ(r.read_key(), readline::ReadStep::editing);
  EXPECT_EQ(r.read_key(), readline::ReadStep::editing);
  EXPECT_EQ(r.read_key(), readline::ReadStep::input_ended);
  EXPECT_EQ(r.text, runes(U"ab"));
  r.end_read();
  EXPECT_FALSE(r.raw_active);
}

// A step never waits once the key's first byte is read: the rest of an
// escape sequence or of a character that has not come yet is kept, the step
// returns, and the next one goes on with it. A program's own poll loop keeps
// running meanwhile.
TEST_F(RecordTest, ReadInStepsKeepsAKeyWhoseRestHasNotCome) {
  zem::test::CapturedConsole console("a\x1b[", zem::test::CapturedConsole::Input::open_pipe);
  Readline r;
  r.start_read("> ");
  EXPECT_EQ(r.read_key(), readline::ReadStep::editing);  // "a"
  EXPECT_EQ(r.read_key(), readline::ReadStep::editing);  // ESC [, and nothing more yet
  EXPECT_EQ(r.text, runes(U"a"));
  EXPECT_EQ(r.caret, 1);
  console.feed("D\xc3");
  EXPECT_EQ(r.read_key(), readline::ReadStep::editing);  // ESC [ D: Left
  EXPECT_EQ(r.caret, 0);
  EXPECT_EQ(r.read_key(), readline::ReadStep::editing);  // half of an é
  EXPECT_EQ(r.text, runes(U"a"));
  console.feed("\xa9\r");
  EXPECT_EQ(r.read_key(), readline::ReadStep::editing);
  EXPECT_EQ(r.read_key(), readline::ReadStep::line_ended);
  r.end_read();
  EXPECT_EQ(r.text, runes(U"éa\n"));
}

// The key that ends the line says how it ended; the line is the same text
// whichever it was, and only Enter adds its "\n".
TEST_F(RecordTest, ReadSaysHowTheLineEnded) {
  struct Ending {
    std::string input;
    readline::ReadStep ending;
    std::string line;
  };
  const std::vector<Ending> cases = {
      {"ab\r", readline::ReadStep::line_ended, "ab\n"},
      {"ab\n", readline::ReadStep::line_ended, "ab\n"},
      {"ab\x04", readline::ReadStep::end_of_file, "ab"},
      {"ab\x03", readline::ReadStep::interrupted, "ab"},
      {std::string("ab\0", 3), readline::ReadStep::end_of_file, "ab"},
      {"ab\x80", readline::ReadStep::end_of_file, "ab"},
      {"ab", readline::ReadStep::input_ended, ""},
  };
  for (const Ending& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.input));
    zem::test::CapturedConsole console(k.input);
    Readline r;
    readline::Reading read = r.read("> ");
    EXPECT_EQ(read.ending, k.ending);
    EXPECT_EQ(std::string(read.line.view()), k.line);
  }
}

// A paste is drawn once, when the input waiting is used up, whatever keys it
// holds: a Tab or an unknown sequence does nothing, but its bytes are used up
// as any other's. The screen it leaves is the one of the last key drawn
// alone.
TEST_F(RecordTest, APasteIsDrawnOnceWhenItsInputIsUsedUp) {
  struct Paste {
    const char* what;
    std::string input;
    std::u32string line;
  };
  const std::vector<Paste> cases = {
      {"a tab inside", std::string(1500, 'a') + "\t" + std::string(600, 'b'),
       std::u32string(1500, U'a') + std::u32string(600, U'b')},
      {"an unknown sequence inside", std::string(1500, 'a') + "\x1b[5~" + std::string(600, 'b'),
       std::u32string(1500, U'a') + U"~" + std::u32string(600, U'b')},
      {"two-byte letters", "\xd0\x96" + std::string(1200, 'x') + "\xd0\x96\xd0\x96",
       U"Ж" + std::u32string(1200, U'x') + U"ЖЖ"},
  };
  for (const Paste& k : cases) {
    SCOPED_TRACE(k.what);
    zem::test::CapturedConsole console(k.input, zem::test::CapturedConsole::Input::pipe);
    Readline r;
    r.start_read("> ");
    std::int32_t steps = 0;
    while (r.read_key() == readline::ReadStep::editing) {
      ++steps;
    }
    r.end_read();
    EXPECT_EQ(r.text, runes(k.line));
    // Drawn once: the prompt, then one redraw of the whole line, which the
    // last key would have drawn alone.
    std::string out = console.out();
    Readline alone = editing(k.line, static_cast<std::int32_t>(k.line.size()));
    zem::test::CapturedConsole redraw;
    alone.refresh_line();
    EXPECT_EQ(out, "> " + redraw.out()) << steps << " steps";
  }
}

TEST_F(RecordTest, ReadWithoutATerminalStillRedrawsForEditingKeys) {
  fake_.is_terminal = false;
  zem::test::CapturedConsole console("abc\x7f\n");
  Readline r;
  readline::Result<Runes> line = r.read_line_utf8("> ");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value(), runes(U"ab\n"));
  // Typing and the end draw nothing; Backspace redraws regardless.
  EXPECT_EQ(console.out(), "> " + one_row_redraw("> ", "ab", 4));
  EXPECT_EQ(fake_.sets, 0);
}

TEST_F(RecordTest, ReadWithoutATerminalInsertsPlainTextAsIs) {
  fake_.is_terminal = false;
  zem::test::CapturedConsole console("h\xC3\xA9llo w\xE2\x82\xACrld\nnext\n");
  Readline r;
  readline::Result<Runes> line = r.read_line_utf8("asdf\n");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value(), runes(U"h\u00E9llo w\u20ACrld\n"));
  EXPECT_EQ(console.out(), "asdf\n");
  EXPECT_FALSE(r.interactive);
}

TEST_F(RecordTest, ReadLineConvertsToUtf8) {
  zem::test::CapturedConsole console("\xC3\xA9\xE2\x82\xAC!\r");
  Readline r;
  readline::Result<zem::String> line = r.read_line("> ");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value().view(), "\xC3\xA9\xE2\x82\xAC!\n");
}

TEST_F(RecordTest, ReadLinePassesTheErrorOn) {
  zem::test::CapturedConsole console("abc");
  Readline r;
  readline::Result<zem::String> line = r.read_line("> ");
  ASSERT_FALSE(line.ok());
  EXPECT_TRUE(line.error().message.empty());
}

TEST_F(RecordTest, SecondReadKeepsHistoryAndOverwriteMode) {
  Readline r;
  // Insert switches overwrite on during the first read.
  read_on(r, "abc\x1b[2~\r");
  EXPECT_TRUE(r.overwrite_on);
  // Up recalls "abc", Left puts the caret on the "c", and X replaces it.
  EXPECT_EQ(read_on(r, "\x1b[A\x1b[DX\r"), runes(U"abX\n"));
  EXPECT_TRUE(r.overwrite_on);
  EXPECT_EQ(history_of(r), (std::vector<std::u32string>{U"", U"abX", U"abc", U""}));
}

TEST_F(RecordTest, SecondReadResetsTheEditedLineAndHistoryPosition) {
  Readline r;
  read_on(r, "abc\r");
  // Ends while showing the recalled entry.
  EXPECT_EQ(read_on(r, "\x1b[Az\x04"), runes(U"abcz"));
  EXPECT_EQ(r.history_pos, 1);
  // Up starts again from the edited line: it shows the newest entry.
  EXPECT_EQ(read_on(r, "\x1b[A\r", "$ "), runes(U"abcz\n"));
  EXPECT_EQ(r.prompt, zem::String("$ "));
  EXPECT_EQ(read_on(r, "x\r"), runes(U"x\n"));
}

TEST_F(RecordTest, PromptOffsetIsSetForEachRead) {
  Readline r;
  read_on(r, "\r", "\x1b[31m>\x1b[0m ");
  EXPECT_EQ(r.prompt_offset, 9);
  read_on(r, "\r");
  EXPECT_EQ(r.prompt_offset, 0);
}

// The row the set-up puts the caret on: where printing the prompt leaves the
// terminal's cursor, whatever the previous read left.
struct SetUpRow {
  std::string prompt;
  std::int32_t columns;
  std::int32_t caret_row;
};

TEST_F(RecordTest, SetUpPutsCaretRowWhereThePromptEnds) {
  const std::vector<SetUpRow> cases = {
      {"> ", 80, 0},
      {"", 80, 0},
      {"asdf\n", 80, 1},
      {"\n", 80, 1},
      {"a\n\nb", 80, 2},
      {"0123456789", 10, 0},  // filled to the margin: the cursor waits there
      {"0123456789a", 10, 1},
      {"ab\n0123456789012345678901234", 10, 3},
      {"0123456789012\n> ", 10, 2},  // the first line takes two rows
      {"0123456789\n> ", 10, 1},     // the first line fills its row exactly
      {"\x1b[1mtitle\x1b[0m\n> ", 10, 1},
      {"\x1b[31m0123456789\x1b[0m", 10, 0},  // escape bytes take no columns
      {"\x1b[1m\n\x1b[0m> ", 80, 1},
      // Characters take their columns, not their bytes.
      {"\xCE\xBB\xE2\x86\x92 \xCE\xBB\xE2\x86\x92 \xCE\xBB\xE2\x86\x92 \xCE\xBB", 10, 0},
      {"\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97", 8, 0},
      {"\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2", 9, 1},  // wraps early
  };
  for (const SetUpRow& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.prompt) + " width " + std::to_string(k.columns));
    zem::test::TestEnvironment width;
    width.set_screen_columns(k.columns);
    fake_.is_terminal = false;  // no redraw may change the value afterwards
    zem::test::CapturedConsole console("\n");
    Readline r;
    r.caret_row = 7;
    ASSERT_TRUE(r.read_line_utf8(zem::String::copy_of(k.prompt)).ok());
    EXPECT_EQ(r.caret_row, k.caret_row);
  }
}

TEST_F(RecordTest, SecondReadStartsItsRedrawOnItsOwnPrompt) {
  zem::test::TestEnvironment width;
  width.set_screen_columns(10);
  Readline r;
  // Twelve code points wrap onto a second row; the read ends there.
  read_on(r, "abcdefghijkl\r");
  EXPECT_EQ(r.caret_row, 1);
  zem::test::CapturedConsole console("x\r");
  ASSERT_TRUE(r.read_line_utf8("> ").ok());
  // No upward move before the first redraw: the previous read's rows stay.
  const std::string first_redraw = "> \x1b[1G\x1b[0J> x\x1b[4G";
  EXPECT_EQ(console.out().substr(0, first_redraw.size()), first_redraw);
}

// The collector does not scan memory from new, so a record there would lose
// its line and history under it; only placement in collected memory is open.
template <typename T>
concept MadeWithNew = requires {
  new T;
}
|| requires {
  new T[1];
};
static_assert(!MadeWithNew<Readline>);

TEST_F(RecordTest, ARecordInCollectedMemoryKeepsItsHistory) {
  auto* r = new (zem::ScannedHeap::allocate(sizeof(Readline))) Readline;
  read_on(*r, "first\r");
  // Garbage that would reuse the history's storage, were it not reachable.
  for (int i = 0; i < 2000; ++i) {
    Runes noise = runes(U"noise noise noise noise");
    noise.push(i);
  }
  GC_gcollect();
  EXPECT_EQ(r->history[1], runes(U"first"));
}

TEST_F(RecordTest, OneShotReadsKeepNoHistory) {
  {
    zem::test::CapturedConsole console("abc\r");
    readline::Result<Runes> line = readline::read_line_utf8("> ");
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value(), runes(U"abc\n"));
  }
  {
    // Up finds nothing to recall.
    zem::test::CapturedConsole console("\x1b[A\r");
    readline::Result<Runes> line = readline::read_line_utf8("> ");
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value(), runes(U"\n"));
    EXPECT_EQ(console.out(), "> " + std::string("\x1b[1G\x1b[0J> \n\x1b[1A\x1b[4G\n"));
  }
  {
    zem::test::CapturedConsole console("\xC3\xBF\r");
    readline::Result<zem::String> line = readline::read_line("> ");
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value().view(), "\xC3\xBF\n");
  }
  {
    zem::test::CapturedConsole console("");
    EXPECT_FALSE(readline::read_line("> ").ok());
    EXPECT_FALSE(readline::read_line_utf8("> ").ok());
  }
  // Each one-shot read gave the terminal back.
  EXPECT_TRUE(same_attrs(fake_.attrs, cooked_attrs()));
}

// The one-shot read converts the line as its last reader, handing back the
// pages of code points already encoded: a line long enough for that, with
// text that is not ASCII near its end, converts to exactly the bytes read.
TEST_F(RecordTest, OneShotReadOfALongLineIsExact) {
  fake_.is_terminal = false;
  std::string text;
  for (int i = 0; i < 3'000'000; ++i) {
    text += static_cast<char>(' ' + i % 95);
  }
  text += "\xC3\xA9\xE2\x82\xAC!";
  zem::test::CapturedConsole console(text + "\n");
  readline::Result<zem::String> line = readline::read_line("> ");
  ASSERT_TRUE(line.ok());
  EXPECT_TRUE(line.value().view() == text + "\n") << line.value().len() << " bytes";
}

}  // namespace
}  // namespace editor_test

namespace editor_test {
namespace {

// Keys that are all waiting in a pipe when the read starts, read through an
// unbuffered stream as a terminal is read: the count of what waits is exact.
struct WaitingKeys {
  explicit WaitingKeys(const std::string& keys) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    close(fds[1]);
    in = fdopen(fds[0], "r");
    setvbuf(in, nullptr, _IONBF, 0);
  }
  ~WaitingKeys() { std::fclose(in); }
  WaitingKeys(const WaitingKeys&) = delete;
  WaitingKeys& operator=(const WaitingKeys&) = delete;
  std::FILE* in;
};

// A burst of printable keys with 1 KiB or more waiting behind its first key is
// drawn once, before the next key that acts; a shorter one key by key.
TEST_F(RecordTest, ReadDrawsAPasteOnceAndShortBurstsKeyByKey) {
  struct Case {
    const char* name;
    std::string keys;
    std::u32string line;
    std::size_t redraws;
  };
  const std::string a1023(1023, 'a');
  const std::string a1024(1024, 'a');
  const std::u32string u1023(1023, U'a');
  const std::u32string u1024(1024, U'a');
  const std::vector<Case> cases = {
      {"1,023 bytes behind the first key: key by key, then Enter", a1023 + "\r", u1023 + U"\n",
       1023 + 1},
      {"1,024 behind the first: one drawing before Enter, then Enter's", a1024 + "\r",
       u1024 + U"\n", 1 + 1},
      {"a Left inside: drawn before it, then its own, then the rest once",
       a1024 + a1024 + "\x1b[D" + std::string(1030, 'b') + "\r",
       u1024 + u1024.substr(1) + std::u32string(1030, U'b') + U"a\n", 2 + 2},
      {"Tab inside acts not and draws nothing", a1024 + "\t" + a1024 + "\r", u1024 + u1024 + U"\n",
       2},
  };
  fake_.is_terminal = true;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    zem::test::CapturedConsole console;
    WaitingKeys keys(k.keys);
    zem::test::TestEnvironment from_pipe;
    from_pipe.redirect_console(keys.in, nullptr);
    Readline r;
    readline::Result<Runes> line = r.read_line_utf8("> ");
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value(), runes(k.line));
    std::string out = console.out();
    std::size_t erases = 0;
    for (std::size_t at = out.find("\x1b[0J"); at != std::string::npos;
         at = out.find("\x1b[0J", at + 1)) {
      ++erases;
    }
    EXPECT_EQ(erases, k.redraws);
    // The last drawing before Enter shows the whole line.
    std::string shown(k.line.begin(), k.line.end() - 1);  // ASCII
    EXPECT_NE(out.find("\x1b[0J> " + shown), std::string::npos);
  }
}

}  // namespace
}  // namespace editor_test
