// The editor object's read: with no feature on it writes what the record's
// own read writes; completion, hints and search, as state and as exact bytes;
// the history file's part in a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "extras/extras.hpp"
#include "extras/internal.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/extras/extras_test_support.hpp"
#include "tests/support/test_environment.hpp"

namespace extras_test {
namespace {

using editor_test::runes;
using readline::Readline;
using readline::Runes;
using readline::extras::Completions;
using readline::extras::Editor;
using zem::String;

const char* const kWords[] = {"help", "hello", "history", "中文", "中国"};

Completions complete_word(const Runes& line, std::int32_t caret, void*) {
  std::int32_t start = caret;
  while (start > 0 && line[start - 1] != ' ') {
    --start;
  }
  Completions c;
  c.replace = caret - start;
  for (const char* w : kWords) {
    Runes word = readline::extras::detail::decode_utf8(String::copy_of(w), false);
    bool match = word.len() >= c.replace;
    for (std::int32_t i = 0; match && i < c.replace; ++i) {
      match = word[i] == line[start + i];
    }
    if (match) {
      c.candidates.push(String::copy_of(w));
    }
  }
  return c;
}

// The hint is whatever the test puts here, for every line.
String g_hint;
String fixed_hint(const Runes&, void*) {
  return g_hint;
}

class ExtrasTest : public editor_test::EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    env_.set_screen_rows(24);
  }
};

// With no feature on, every byte, every flush and the line are the record's:
// also for the keys the features take (emacs keys, Alt keys, Ctrl-S, the
// brackets of a paste, sequences the record's grammar only partly knows), and
// with every setter called to say "off".
TEST_F(ExtrasTest, NoFeatureWritesWhatTheRecordWrites) {
  const std::vector<std::string> inputs = {
      "abc\r",
      "ab\x1b[Dx\x7f\x1b[C\r",
      "\t\x12\x07tab and ctrl-r do nothing\x04",
      "one\r",  // the second read of the pair below sees the first in history
      "\x1b[A\x1b[Aedit\x1b[B\x1b[A\x0c\r",
      "wrap this line past the margin of twenty\x01\x05\x17\x15\r",
      "\x1b[2~over\x1b[1~x\x1b[3~\x03",
      "kill\x01\x0b\x19\x19yank\x14\x1f\x18\x15\x02\x06\x10\x0e\x13\r",
      "alt one two\x1b"
      "b\x1b"
      "f\x1b"
      "d\x1b\x7f\x1by\x1b_\x1b\r\r",
      "\x1b[200~pasted\rtext\x1b[201~\r",
      "\x1b[5~\x1b[15~\x1bOA\x1b[1;3D\x1b\x1b[A(unclosed \"quote\r",
      "e\xcc\x81\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\x1b[D\x1b[D\x7f\r",
      "ends early",
  };
  for (std::int32_t columns : {80, 20}) {
    zem::test::TestEnvironment width;
    width.set_screen_columns(columns);
    Editor e;
    Editor off;
    off.set_emacs_keys(false);
    off.set_grapheme_moves(false);
    off.set_escape_key(false);
    off.set_bracketed_paste(false);
    off.set_search_both_ways(false);
    off.set_completion_suffix("");
    off.set_highlighter(nullptr);
    off.set_multiline(nullptr);
    off.set_continuation_prompt("... ");
    Readline rec;
    for (const std::string& in : inputs) {
      SCOPED_TRACE(testing::Message()
                   << "width " << columns << ", input " << ::testing::PrintToString(in));
      Read got = read_with(e, in);
      Read got_off = read_with(off, in);
      Read want = read_with(rec, in);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.chunks, want.chunks);
      EXPECT_EQ(got.line, want.line);
      EXPECT_EQ(got_off.out, want.out);
      EXPECT_EQ(got_off.chunks, want.chunks);
      EXPECT_EQ(got_off.line, want.line);
    }
    EXPECT_EQ(e.record().history, rec.history);
    EXPECT_EQ(off.record().history, rec.history);
  }
}

// Off a terminal the record's read takes plain text in runs; the step by
// step read comes to the same bytes.
TEST_F(ExtrasTest, NoFeatureOffTerminalWritesWhatTheRecordWrites) {
  fake_.is_terminal = false;
  for (const std::string& in : {std::string("plain text\n"), std::string("ab\x1b[Dc\n")}) {
    Editor e;
    Readline rec;
    Read got = read_with(e, in);
    Read want = read_with(rec, in);
    EXPECT_EQ(got.out, want.out) << in;
    EXPECT_EQ(got.line, want.line) << in;
  }
}

// Pastes, whose input is known to wait (through a pipe, as on a terminal):
// the layer with no feature on takes them in the record's own loop, so they
// are drawn once and every byte is the record's, Tabs and unknown sequences
// inside them included.
TEST_F(ExtrasTest, NoFeaturePastesWriteWhatTheRecordWrites) {
  std::string words;
  while (words.size() < 64 * 1024) {
    words += "paste of words ";
  }
  const std::vector<std::string> inputs = {
      std::string(4096, 'x') + "\r",
      words + "\r",
      std::string(1500, 'a') + "\t" + std::string(600, 'b') + "\r",
      std::string(2000, 'a') + "\x1b[5~" + std::string(40, '\t') + "bc\x1b[D\x1b[Dd\r",
      "\xd0\x96" + std::string(3000, 'y') + "\x7f\x7f\r",
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(testing::Message() << in.size() << " bytes");
    Editor e;
    Readline rec;
    Read got = read_with(e, in, "> ", zem::test::CapturedConsole::Input::pipe);
    Read want = read_with(rec, in, "> ", zem::test::CapturedConsole::Input::pipe);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.chunks, want.chunks);
    EXPECT_EQ(got.line, want.line);
    // Drawn once, and again only for the keys after it that act (at most
    // four redraws of the whole line here), not once a key.
    EXPECT_LT(want.out.size(), 5 * in.size() + 200);
  }
}

// With every feature on, a paste is still drawn once: the hint and the
// layer's look at each key do not turn it back into a redraw a key.
TEST_F(ExtrasTest, EveryFeatureOnAPasteIsDrawnOnce) {
  std::string words;
  while (words.size() < 64 * 1024) {
    words += "help me hello ";
  }
  g_hint = "lp";
  Editor e;
  e.set_completion(&complete_word);
  e.set_hints(&fixed_hint);
  e.set_search(true);
  Read got = read_with(e, words + "\r", "> ", zem::test::CapturedConsole::Input::pipe);
  EXPECT_EQ(got.line, words + "\n");
  EXPECT_LT(got.out.size(), std::size_t{2} << 20);
}

struct TabCase {
  const char* keys;  // typed before Enter
  const char* line;  // the line that Enter ends
};

TEST_F(ExtrasTest, TabInsertsTheLongestCommonPart) {
  const std::vector<TabCase> cases = {
      {"he\t", "hel"},            // help, hello: "l" in common
      {"hi\t", "history"},        // the one candidate whole
      {"hel\t\t", "hel"},         // nothing more to insert: the second Tab lists
      {"x\t", "x"},               // no candidate: nothing changes
      {"\xe4\xb8\xad\t", "中"},   // 中文, 中国: nothing in common beyond 中
      {"say he\tp", "say help"},  // the word before the caret only
      {"he\x01\t", "he"},         // at the start the word is empty: all five, nothing common
  };
  for (const TabCase& c : cases) {
    SCOPED_TRACE(c.keys);
    Editor e;
    e.set_completion(&complete_word);
    Read r = read_with(e, std::string(c.keys) + "\r");
    EXPECT_EQ(r.line, std::string(c.line) + "\n");
  }
}

// The bytes of a read on the record alone, for the parts the layer leaves to
// it.
std::string record_bytes(const std::string& input, String prompt = "> ") {
  Readline rec;
  return read_with(rec, input, prompt).out;
}

TEST_F(ExtrasTest, TabWithoutCandidatesRingsTheBellAndChangesNothing) {
  Editor e;
  e.set_completion(&complete_word);
  Read r = read_with(e, "x\t\r");
  std::string want = record_bytes("x\r");
  std::string after_x = "> " + editor_test::one_row_redraw("> ", "x", 3);
  ASSERT_EQ(want.compare(0, after_x.size(), after_x), 0) << want;
  want.insert(after_x.size(), "\a");
  EXPECT_EQ(r.out, want);
}

TEST_F(ExtrasTest, TabInsertsWithOneRedraw) {
  Editor e;
  e.set_completion(&complete_word);
  Read r = read_with(e, "hi\t\x04");
  EXPECT_EQ(r.out, "> " + editor_test::one_row_redraw("> ", "h", 3) +
                       editor_test::one_row_redraw("> ", "hi", 4) +
                       editor_test::one_row_redraw("> ", "history", 9) +
                       editor_test::one_row_redraw("> ", "history", 9));
}

// Only a Tab right after the one that found nothing to insert lists the
// candidates: with a key typed between them, each finds nothing and rings.
TEST_F(ExtrasTest, ATabAfterTypingRingsAgainInsteadOfListing) {
  Editor e;
  e.set_completion(&complete_word);
  Read r = read_with(e, "hel\t hel\t\r");
  EXPECT_EQ(r.line, "hel hel\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\a'), 2) << r.out;
  EXPECT_EQ(r.out.find("history"), std::string::npos) << r.out;  // shown by a list only
}

// The second Tab: the list below the line, then the prompt and the line
// drawn afresh below it, from which the next redraw starts.
TEST_F(ExtrasTest, SecondTabListsBelowTheLineAndDrawsThePromptAgain) {
  zem::test::TestEnvironment width;
  width.set_screen_columns(20);
  Editor e;
  e.set_completion(&complete_word);
  Read r = read_with(e, "h\t\t\x04");
  std::string before = "> " + editor_test::one_row_redraw("> ", "h", 3);
  ASSERT_EQ(r.out.compare(0, before.size(), before), 0) << r.out;
  // help, hello, history: cells of 7 columns and a gap of 2 make two
  // columns on 20; down the columns: help and history on the first row.
  std::string list = "\x1b[4G\x1b[0J\r\nhelp     history\r\nhello\r\n";
  std::string again = editor_test::one_row_redraw("> ", "h", 3);
  std::string end = editor_test::one_row_redraw("> ", "h", 3);
  // The first Tab found nothing to insert: the bell.
  EXPECT_EQ(r.out, before + "\a" + list + again + end);
  EXPECT_EQ(e.record().caret_row, 0);
}

// What a history file, another session or the program put there is text:
// recalled, searched for, hinted or listed, an entry holding a clipboard
// write (OSC 52), a clear of the screen and a request for the cursor's
// position reaches the terminal in caret notation, and not one of its ESC
// bytes is written.
const char kHostile[] = "x\x1b]52;c;ZXZpbA==\a\x1b[2J\x1b[6n";
String hostile_hint(const Runes& line, void*) {
  return line.len() == 1 && line[0] == 'x' ? String::copy_of(kHostile + 1) : String();
}
Completions hostile_candidates(const Runes&, std::int32_t caret, void*) {
  Completions c;
  c.replace = caret;
  c.candidates.push(String(kHostile));
  c.candidates.push(String("x\x1b[6nagain"));
  return c;
}

TEST_F(ExtrasTest, StoredControlsAreDrawnNeverSent) {
  const std::string shown = "x^[]52;c;ZXZpbA==^G^[[2J^[[6n";
  struct Case {
    const char* what;
    std::string keys;
  };
  const std::vector<Case> cases = {
      {"recalled", "\x1b[A\x04"},
      {"searched", "\x12x\x04"},
      {"hinted", "x\x04"},
      {"listed", "x\t\t\x04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Editor e;
    e.record().history.push(Runes());
    e.record().history.push(readline::extras::detail::decode_utf8(String(kHostile), false));
    e.record().history.push(Runes());
    e.set_search(true);
    e.set_hints(&hostile_hint);
    e.set_completion(&hostile_candidates);
    Read r = read_with(e, c.keys);
    // The only escape sequences written are the editor's own.
    for (const char* injected : {"\x1b]", "\x1b[2J", "\x1b[6n", "\a\x1b"}) {
      EXPECT_EQ(r.out.find(injected), std::string::npos) << ::testing::PrintToString(r.out);
    }
    EXPECT_NE(r.out.find(c.what == std::string("listed") ? "^[[6nagain" : shown.substr(1)),
              std::string::npos)
        << ::testing::PrintToString(r.out);
  }
}

TEST_F(ExtrasTest, ListKeepsToTheScreensRowsAndCountsTheRest) {
  zem::test::TestEnvironment width;
  width.set_screen_columns(10);
  zem::test::TestEnvironment rows;
  rows.set_screen_rows(4);
  Editor e;
  e.set_completion(&complete_word);
  Read r = read_with(e, "\t\t\x04");
  // Five candidates, one column of at most 7; four rows less the line's one
  // leave three: two candidates and the count.
  EXPECT_NE(r.out.find("\r\nhelp\r\nhello\r\n\xe2\x80\xa6 and 3 more\r\n"), std::string::npos)
      << r.out;
}

struct HintCase {
  std::int32_t columns;
  const char* typed;
  const char* hint;
  std::string after;  // what follows the line in the redraw of the last key
};

// The hint goes out with the line's redraw, in the same write.
TEST_F(ExtrasTest, HintIsDrawnDimAfterTheLineAndTheCursorComesBack) {
  const std::vector<HintCase> cases = {
      {80, "h", "ello", "\x1b[2mello\x1b[0m\x1b[4G"},
      // From column 8 of 10: two columns on the row, two on the next.
      {10, "abcdef", "WXYZ", "\x1b[2mWXYZ\x1b[0m\x1b[1A\x1b[9G"},
      // Filled to the margin exactly: a "\n" to the next row, as for a line.
      {10, "abcdef", "XY", "\x1b[2mXY\x1b[0m\n\x1b[1A\x1b[9G"},
      // A wide character does not start in the last column.
      {10, "abcdefg", "中", "\x1b[2m中\x1b[0m\x1b[1A\x1b[10G"},
      // Control characters are drawn in caret notation, never written.
      {80, "h", "e\x1b[6n\tllo", "\x1b[2me^[[6n^Illo\x1b[0m\x1b[4G"},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.typed + std::string(" / ") + c.hint);
    zem::test::TestEnvironment width;
    width.set_screen_columns(c.columns);
    g_hint = String::copy_of(c.hint);
    Editor e;
    e.set_hints(&fixed_hint);
    std::string typed = c.typed;
    Read r = read_with(e, typed + "\x04");
    // The last key's redraw with the hint in it, and the redraw of Ctrl-D,
    // which ends the line without it.
    std::string redraw =
        editor_test::one_row_redraw("> ", typed, 2 + static_cast<int>(typed.size()));
    std::string want = "\x1b[1G\x1b[0J> " + typed + c.after + redraw;
    ASSERT_GE(r.out.size(), want.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
    EXPECT_EQ(e.record().text, runes(std::u32string(typed.begin(), typed.end())));
  }
}

TEST_F(ExtrasTest, HintOnlyWithTheCaretAtTheEnd) {
  g_hint = "hint";
  Editor e;
  e.set_hints(&fixed_hint);
  Read r = read_with(e, "ab\x1b[D\x04");
  std::string left = editor_test::one_row_redraw("> ", "ab", 3);
  // Left redraws the line, which erases the hint, and draws none.
  std::size_t at = r.out.find(left);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at + left.size(), 4), "\x1b[1G") << r.out;
}

// Every line the hint function was asked about, in order; the hint is the
// rest of "hello" after the line, or "+" for a line that is no prefix of it.
std::vector<std::string> g_hinted;
String counting_hint(const Runes& line, void*) {
  std::string text(readline::Array_rune_string(line).view());
  g_hinted.push_back(text);
  const std::string word = "hello";
  if (text.size() < word.size() && word.compare(0, text.size(), text) == 0) {
    return String::copy_of(word.substr(text.size()));
  }
  return "+";
}

std::string repeated(const std::string& keys, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += keys;
  }
  return out;
}

struct HintCallCase {
  const char* name;
  std::string typed;               // text typed first: the hint is asked about each of its lines
  std::string keys;                // then these, then Ctrl-D
  std::vector<std::string> asked;  // the lines the hint function was asked about after typed
  std::string last_hint;           // the hint drawn by the last key before Ctrl-D
};

// The hint function is asked about a line once: keys that leave the line as
// it was draw the hint it gave, and a key that changes the line anywhere,
// at its end or far before it, asks again and draws the new hint.
TEST_F(ExtrasTest, HintAskedAgainOnlyOnceTheLineChanges) {
  // A line kept whole, and one kept as a copy of its end beside its own
  // storage (longer than the lines kept whole).
  const std::string x40(40, 'x');
  std::string x300;  // of many characters, so that a stale copy of any part of it shows
  for (int i = 0; i < 300; ++i) {
    x300 += static_cast<char>('a' + (i * 7) % 26);
  }
  const std::string left = "\x1b[D", right = "\x1b[C", home = "\x1b[H", end = "\x1b[F";
  const std::string overwrite = "\x1b[2~", clear = "\x0c";
  const std::vector<HintCallCase> cases = {
      {"typing", "he", "", {}, "llo"},
      // Left takes the hint off; Right back to the end draws it again, and so
      // do End at the end and Ctrl-L, without asking.
      {"moves and redraws of the same line", "he", left + right + end + clear, {}, "llo"},
      {"a deletion at the end", "hel", "\x7f", {"he"}, "llo"},
      // Ctrl-L draws the fresh line, which has no storage yet.
      {"the empty line, before and after typing",
       "",
       clear + "h\x7f" + left + right,
       {"", "h", ""},
       "hello"},
      {"the same length, changed before the caret", "hx", overwrite + left + "e", {"he"}, "llo"},
      {"a long line, moved in", x40, left + home + end, {}, "+"},
      {"a long line changed at its start",
       x40,
       overwrite + home + "h" + end,
       {"h" + x40.substr(1)},
       "+"},
      {"a long line changed at its end",
       x40,
       overwrite + left + "y",
       {x40.substr(0, 39) + "y"},
       "+"},
      {"a longer line, moved in", x300, left + home + end + clear, {}, "+"},
      {"a longer line changed at its start",
       x300,
       overwrite + home + "h" + end,
       {"h" + x300.substr(1)},
       "+"},
      {"a longer line, typed on at its end", x300, "xy", {x300 + "x", x300 + "xy"}, "+"},
      {"a longer line changed before its copied end",
       x300,
       overwrite + home + repeated(right, 250) + "0" + end,
       {x300.substr(0, 250) + "0" + x300.substr(251)},
       "+"},
      {"a longer line changed at its end",
       x300,
       overwrite + left + "0",
       {x300.substr(0, 299) + "0"},
       "+"},
      {"a longer line shortened at its end and grown back",
       x300,
       "\x7f\x7f" + x300.substr(298, 1) + "y",
       {x300.substr(0, 299), x300.substr(0, 298), x300.substr(0, 299), x300.substr(0, 299) + "y"},
       "+"},
  };
  for (const HintCallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Editor e;
    e.set_hints(&counting_hint);
    g_hinted.clear();
    Read r = read_with(e, c.typed + c.keys + "\x04");
    std::vector<std::string> asked;
    for (std::size_t n = 1; n <= c.typed.size(); ++n) {
      asked.push_back(c.typed.substr(0, n));
    }
    asked.insert(asked.end(), c.asked.begin(), c.asked.end());
    EXPECT_EQ(g_hinted, asked);
    // The redraw of the last key shows the hint for the line as it is; after
    // it comes only Ctrl-D's redraw, which shows none.
    const std::string hint = "\x1b[2m" + c.last_hint + "\x1b[0m";
    std::size_t at = r.out.rfind(hint);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\x1b[0J", r.out.find("\x1b[0J", at) + 1), std::string::npos) << r.out;
  }
}

// A redraw that no key asked for (output printed above the line) draws the
// line with the hint it was given, without asking again; the next key that
// changes the line asks.
TEST_F(ExtrasTest, ARedrawWithoutAKeyDrawsTheHintItWasGiven) {
  zem::test::CapturedConsole console(
      "he"
      "l");
  Editor e;
  e.set_hints(&counting_hint);
  g_hinted.clear();
  e.start_read("> ");
  e.read_key();
  e.read_key();
  const std::size_t before = console.out().size();
  e.print_above("note");
  const std::string redrawn = console.out().substr(before);
  EXPECT_EQ(g_hinted, (std::vector<std::string>{"h", "he"}));
  EXPECT_NE(redrawn.find("note"), std::string::npos) << redrawn;
  EXPECT_NE(redrawn.find("\x1b[2mllo\x1b[0m"), std::string::npos) << redrawn;
  e.read_key();
  EXPECT_EQ(g_hinted, (std::vector<std::string>{"h", "he", "hel"}));
  e.end_read();
}

// The rest of "hello" after the line, and no hint for a line that is no
// start of it.
String hello_hint(const Runes& line, void*) {
  std::string text(readline::Array_rune_string(line).view());
  const std::string word = "hello";
  if (!text.empty() && text.size() < word.size() && word.compare(0, text.size(), text) == 0) {
    return String::copy_of(word.substr(text.size()));
  }
  return String();
}

// A line that has no hint after one that had draws none: the last one goes.
TEST_F(ExtrasTest, HintGoesWithALineThatHasNone) {
  Editor e;
  e.set_hints(&hello_hint);
  Read r = read_with(e, "hex\x04");
  const std::string dim = "\x1b[2m";
  std::size_t hinted = 0;
  for (std::size_t at = r.out.find(dim); at != std::string::npos; at = r.out.find(dim, at + 1)) {
    ++hinted;
  }
  EXPECT_EQ(hinted, 2U) << r.out;  // "ello" after "h", "llo" after "he"
  std::string hex = editor_test::one_row_redraw("> ", "hex", 5);
  EXPECT_NE(r.out.find(hex + hex), std::string::npos) << r.out;  // "x", then Ctrl-D
}

// Each read asks afresh: what the program's hint says may have changed
// between two reads of the same line.
TEST_F(ExtrasTest, HintAskedAfreshInEachRead) {
  Editor e;
  e.set_hints(&counting_hint);
  g_hinted.clear();
  (void)read_with(e, "h\x04");
  (void)read_with(e, "h\x04");
  EXPECT_EQ(g_hinted, (std::vector<std::string>{"h", "h"}));
}

struct SearchCase {
  const char* keys;
  const char* line;  // what the read gives
};

// The history, newest first: "git push", "make test", "git commit -m 中文".
TEST_F(ExtrasTest, SearchKeys) {
  const std::vector<SearchCase> cases = {
      {"\x12git\r", "git push\n"},                    // the newest match
      {"\x12git\x12\r", "git commit -m 中文\n"},      // Ctrl-R again: older
      {"\x12git\x12\x12\r", "git commit -m 中文\n"},  // no older one: the match stays
      {"\x12t\r", "git push\n"},
      {"\x12te\r", "make test\n"},                     // incremental: "te" is in make test
      {"\x12tex\x7f\r", "make test\n"},                // failed, then shortened
      {"\x12mt\x7f\x7f\r", "\n"},                      // nothing left: no match, the line as it was
      {"\x12\xe4\xb8\xad\r", "git commit -m 中文\n"},  // by code points
      {"ab\x12git\x07\r", "ab\n"},                     // Ctrl-G: the line as it was
      {"ab\x12zzz\r", "ab\n"},                // nothing matches: Enter ends the line as it was
      {"\x12make\x1b[DX\r", "Xmake test\n"},  // an arrow: the caret at the match, then moved
      {"\x12test\x1b[CX\r", "make tXest\n"},
      {"\x12push\x1bxY\r", "git Ypush\n"},  // Escape and the key it swallows
      {"\x12push\x05!\r", "git push!\n"},   // Ctrl-E acts after taking the match
      {"\x12push\x04", "git push"},         // Ctrl-D ends the line with the match
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.keys);
    Editor e;
    e.set_search(true);
    for (const char32_t* entry : {U"", U"git push", U"make test", U"git commit -m 中文", U""}) {
      e.record().history.push(runes(entry));
    }
    Read r = read_with(e, c.keys);
    EXPECT_EQ(r.line, c.line);
  }
}

TEST_F(ExtrasTest, SearchDrawsItsPromptAndTheMatchOnTheLinesRows) {
  zem::test::TestEnvironment width;
  width.set_screen_columns(20);
  Editor e;
  e.set_search(true);
  for (const char32_t* entry : {U"", U"git push", U""}) {
    e.record().history.push(runes(entry));
  }
  Read r = read_with(e, "\x12p\x07\x04");
  // Ctrl-R on the empty line: the search prompt alone, 22 columns that
  // wrap; then "p" finds "git push", the caret on its "p", column 7 of row 1;
  // Ctrl-G draws the prompt and the line from the row the search began on.
  std::string open = "> \x1b[1G\x1b[0J(reverse-i-search)`': \x1b[3G";
  std::string found = "\x1b[1A\x1b[1G\x1b[0J(reverse-i-search)`p': git push\x1b[8G";
  std::string back = "\x1b[1A\x1b[1G\x1b[0J> \x1b[3G";
  EXPECT_EQ(r.out, open + found + back + editor_test::one_row_redraw("> ", "", 2));
  EXPECT_EQ(e.record().text, runes(U""));
}

}  // namespace
}  // namespace extras_test
