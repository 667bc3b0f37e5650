// The layer's opt-in keys and features, each turned on alone: the emacs keys
// (the kill ring, yanks, transposition, undo and redo), moves by grapheme
// cluster, the Escape key (on a pipe, where its time is real), bracketed
// paste, search both ways, the completion suffix and display texts,
// highlighting, multi-line input and key bindings; as the line and caret
// they leave, and as bytes where the bytes are the point.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extras/extras.hpp"
#include "extras/internal.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/extras/extras_test_support.hpp"
#include "tests/support/test_environment.hpp"

namespace extras_test {
namespace {

using editor_test::one_row_redraw;
using editor_test::runes;
using readline::Array;
using readline::Readline;
using readline::ReadStep;
using readline::Runes;
using readline::Span;
using readline::extras::Completions;
using readline::extras::Editor;
using zem::String;

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(
                          readline::utf32_decode_to_buffer(static_cast<std::int32_t>(c), bytes)));
  }
  return out;
}

// Entries newest first, below the slot of the line being edited.
void give_history(Editor& e, std::vector<std::u32string> newest_first) {
  e.record().history = readline::Array<Runes>();
  e.record().history.push(Runes());
  for (const std::u32string& entry : newest_first) {
    e.record().history.push(runes(entry));
  }
  e.record().history.push(Runes());
}

struct Keys {
  const char* what;
  std::string keys;  // the input of one read
  std::u32string line;
};

class FeaturesTest : public editor_test::EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    env_.set_screen_rows(24);
  }
  // Reads each case on a fresh editor that set_up readies.
  template <typename SetUpEditor>
  void expect_lines(const std::vector<Keys>& cases, SetUpEditor set_up) {
    for (const Keys& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << ": " << ::testing::PrintToString(c.keys));
      Editor e;
      set_up(e);
      Read r = read_with(e, c.keys);
      EXPECT_EQ(r.line, utf8(c.line));
    }
  }
};

// ---- emacs keys -----------------------------------------------------------------

TEST_F(FeaturesTest, EmacsMovesAndHistory) {
  const std::vector<Keys> cases = {
      {"ctrl-b", "abc\x02\x02X\r", U"aXbc\n"},
      {"ctrl-b at the start", "ab\x01\x02X\r", U"Xab\n"},
      {"ctrl-f", "abc\x01\x06X\r", U"aXbc\n"},
      {"alt-b",
       "one two three\x1b"
       "b\x1b"
       "bX\r",
       U"one Xtwo three\n"},
      {"alt-f",
       "one two\x01\x1b"
       "fX\r",
       U"oneX two\n"},
      {"ctrl-p", "\x10\r", U"newest\n"},
      {"ctrl-p twice", "\x10\x10\r", U"oldest\n"},
      {"ctrl-p then ctrl-n", "typed\x10\x10\x0e\x0e\r", U"typed\n"},
  };
  expect_lines(cases, [](Editor& e) {
    e.set_emacs_keys(true);
    give_history(e, {U"newest", U"oldest"});
  });
}

TEST_F(FeaturesTest, KillsGoToTheRingAndYanksTakeThem) {
  const std::vector<Keys> cases = {
      {"ctrl-k", "hello world\x01\x06\x06\x0b\r", U"he\n"},
      {"ctrl-k at the end does nothing", "abc\x0b\r", U"abc\n"},
      {"ctrl-k then ctrl-y twice", "hello\x01\x0b\x19\x19\r", U"hellohello\n"},
      {"alt-d",
       "one two\x01\x1b"
       "d\r",
       U" two\n"},
      {"alt-d twice make one kill",
       "one two\x01\x1b"
       "d\x1b"
       "d\x19\r",
       U"one two\n"},
      {"alt-backspace", "one two\x1b\x7f\r", U"one \n"},
      {"alt-backspace as alt-ctrl-h", "one two\x1b\x08\r", U"one \n"},
      {"ctrl-w keeps what it deletes", "one two\x17\x01\x19\r", U"twoone \n"},
      {"ctrl-u keeps the line", "abc\x15x\x19\r", U"xabc\n"},
      // Backward kills in a row are put before what they follow.
      {"ctrl-w twice", "a b c\x17\x17\x19\r", U"a b c\n"},
      {"forward then backward",
       "one two three\x1b"
       "b\x1b"
       "d\x1b\x7f\x19\r",
       U"one two three\n"},
      // Anything between two kills makes them two.
      {"a key between", "ab cd\x17x\x7f\x17\x19\r", U"ab \n"},
      {"alt-y after ctrl-y", "one\x17two\x17\x19\x1by\r", U"one\n"},
      {"alt-y goes round", "one\x17two\x17\x19\x1by\x1by\r", U"two\n"},
      {"alt-y without a yank", "one\x17two\x1by\r", U"two\n"},
      {"ctrl-y with nothing killed", "ab\x19\r", U"ab\n"},
      {"yank in the middle", "ab\x17xy\x02\x19\r", U"xaby\n"},
      // Ctrl-X opens the pair of Ctrl-X Ctrl-U (undo); a letter after it is
      // typed and closes the pair, so that Ctrl-U after it kills the line.
      {"ctrl-x then a letter, then ctrl-u",
       "ab\x18"
       "c\x15\x19\r",
       U"abc\n"},
  };
  expect_lines(cases, [](Editor& e) { e.set_emacs_keys(true); });
}

TEST_F(FeaturesTest, TransposeSwapsAroundTheCaret) {
  const std::vector<Keys> cases = {
      {"at the end: the two before", "ab\x14\r", U"ba\n"},
      {"in the middle: around, the caret past both", "abc\x02\x14X\r", U"acbX\n"},
      {"at the start: nothing", "ab\x01\x14\r", U"ab\n"},
      {"one character: nothing", "a\x14\r", U"a\n"},
      {"code points without clusters", "ae\xcc\x81\x14\r", U"a\u0301e\n"},
  };
  expect_lines(cases, [](Editor& e) { e.set_emacs_keys(true); });
}

TEST_F(FeaturesTest, UndoTakesARunOfTypingAsOneStep) {
  const std::vector<Keys> cases = {
      {"typing is one step", "abc def\x1f\r", U"\n"},
      {"a move ends the run",
       "abc\x02\x06"
       "def\x1f\r",
       U"abc\n"},
      {"each deletion a step", "abc\x7f\x7f\x1f\r", U"ab\n"},
      {"down to the start", "abc\x7f\x1f\x1f\x1f\r", U"\n"},
      {"ctrl-x ctrl-u", "ab\x7f\x18\x15\r", U"ab\n"},
      {"ctrl-x and a key of no pair: that key acts, nothing is undone", "ab\x18z\r", U"abz\n"},
      {"a kill, and the caret back", "abc\x01\x0b\x1fX\r", U"Xabc\n"},
      {"a yank", "abc\x17\x19\x19\x1f\r", U"abc\n"},
      {"a transposition", "ab\x14\x1f\r", U"ab\n"},
      {"nothing to undo", "\x1f\r", U"\n"},
      {"a step that changed nothing is passed over", "ab\x01\x7f\x1f\r", U"\n"},
      {"redo", "abc\x1f\x1b_\r", U"abc\n"},
      {"redo of two undone", "ab\x7f\x7f\x1f\x1f\x1b_\r", U"a\n"},
      {"redo twice", "ab\x7f\x7f\x1f\x1f\x1b_\x1b_\r", U"\n"},
      {"an edit drops the redo", "ab\x1fx\x1b_\r", U"x\n"},
      {"history recall is a step", "now\x1b[A\x1f\r", U"now\n"},
  };
  expect_lines(cases, [](Editor& e) {
    e.set_emacs_keys(true);
    give_history(e, {U"old"});
  });
}

// ---- grapheme clusters -------------------------------------------------------------

TEST_F(FeaturesTest, ClusterMovesStepOverWholeCharacters) {
  const std::string e_acute = "e\xcc\x81";                      // e and a combining acute
  const std::string flag = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";  // two regional indicators
  const std::string coder = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb";  // woman ZWJ laptop
  const std::vector<Keys> cases = {
      {"left over a mark", "a" + e_acute + "\x1b[DX\r", U"aXe\u0301\n"},
      {"left over a flag", "a" + flag + "\x1b[DX\r", U"aX\U0001F1EB\U0001F1F7\n"},
      {"left over a joined emoji", "a" + coder + "\x1b[DX\r", U"aX\U0001F469\u200D\U0001F4BB\n"},
      {"right over a mark", e_acute + "b\x01\x1b[CX\r", U"e\u0301Xb\n"},
      {"backspace takes the cluster", "a" + flag + "\x7f\r", U"a\n"},
      {"delete takes the cluster", "a" + e_acute + "\x1b[D\x1b[3~\r", U"a\n"},
      {"ctrl-b and ctrl-f too", "a" + e_acute + "\x02\x02\x06X\r", U"aXe\u0301\n"},
      {"transposition of clusters", "a" + e_acute + "\x14\r", U"e\u0301a\n"},
  };
  expect_lines(cases, [](Editor& e) {
    e.set_grapheme_moves(true);
    e.set_emacs_keys(true);
  });
  // Without the option the caret stops between the letter and its mark.
  std::vector<Keys> off = {{"left without clusters", "a" + e_acute + "\x1b[DX\r", U"aeX\u0301\n"}};
  expect_lines(off, [](Editor&) {});
}

TEST(ClusterBoundaries, AroundAnIndex) {
  Runes text = runes(U"ae\u0301\U0001F1EB\U0001F1F7b");
  //                  0 1 2     3          4         5   (6: the end)
  const std::int32_t before[] = {0, 0, 1, 1, 3, 3, 5};
  const std::int32_t after[] = {1, 3, 3, 5, 5, 6, 6};
  for (std::int32_t at = 0; at <= text.len(); ++at) {
    EXPECT_EQ(readline::extras::detail::cluster_before(text, at), before[at]) << at;
    EXPECT_EQ(readline::extras::detail::cluster_after(text, at), after[at]) << at;
  }
  // Values that are no code point break like any character.
  Runes odd;
  odd.push(-5);
  odd.push(0x7FFFFFFF);
  EXPECT_EQ(readline::extras::detail::cluster_after(odd, 0), 1);
}

// ---- bracketed paste -----------------------------------------------------------------

TEST_F(FeaturesTest, APasteGoesIntoTheLineAsItIsInOneRedraw) {
  Editor e;
  e.set_bracketed_paste(true);
  Read r = read_with(e, "ab\x1b[200~x\ry\r\nz\x04\x1b[201~!\r");
  EXPECT_EQ(r.line, "abx\ny\nz\x04!\n");
  // The terminal is asked to bracket pastes before the prompt; the paste is
  // drawn in one redraw, its line feeds and Ctrl-D in caret notation.
  std::string before =
      "\x1b[?2004h> " + one_row_redraw("> ", "a", 3) + one_row_redraw("> ", "ab", 4);
  ASSERT_EQ(r.out.compare(0, before.size(), before), 0) << r.out;
  std::string paste = one_row_redraw("> ", "abx^Jy^Jz^D", 13);
  EXPECT_EQ(r.out.compare(before.size(), paste.size(), paste), 0) << r.out;
}

TEST_F(FeaturesTest, PasteCases) {
  const std::vector<Keys> cases = {
      {"never ends the line", "\x1b[200~one\rtwo\r\x1b[201~\x04", U"one\ntwo\n"},
      {"at the caret", "ad\x1b[D\x1b[D\x1b[C\x1b[200~bc\x1b[201~\r", U"abcd\n"},
      {"in overwrite mode it inserts", "ab\x1b[2~\x01\x1b[200~x\x1b[201~\r", U"xab\n"},
      // Cut short by the end of the input: the line is what came.
      {"without its end", "ab\x1b[200~cd\ref", U"abcd\nef"},
  };
  expect_lines(cases, [](Editor& e) { e.set_bracketed_paste(true); });
}

TEST_F(FeaturesTest, APasteIsOneUndoStepAndLeavesASearch) {
  const std::vector<Keys> cases = {
      {"one step", "x\x1b[200~abc\x1b[201~\x1f\r", U"x\n"},
      {"after a search, at the match", "\x12push\x1b[200~!\x1b[201~\r", U"git !push\n"},
  };
  expect_lines(cases, [](Editor& e) {
    e.set_bracketed_paste(true);
    e.set_emacs_keys(true);
    e.set_search(true);
    give_history(e, {U"git push"});
  });
}

TEST(PastedText, CarriageReturnsAreLineFeeds) {
  Runes in = runes(U"a\rb\r\nc\n\rd\r");
  Runes out = readline::extras::detail::pasted_text(in.begin(), in.len());
  EXPECT_EQ(out, runes(U"a\nb\nc\n\nd\n"));
}

// ---- search both ways ------------------------------------------------------------------

TEST_F(FeaturesTest, SearchBothWays) {
  // Newest first.
  const std::vector<Keys> cases = {
      {"ctrl-s turns back", "\x12git\x12\x13\r", U"git push\n"},
      {"ctrl-s after a failed ctrl-r", "\x12git\x12\x12\x13\r", U"git push\n"},
      {"ctrl-r turns again", "\x12git\x12\x13\x12\r", U"git commit\n"},
      // A miss toward newer entries says nothing of older ones.
      {"ctrl-r after a failed ctrl-s", "\x12git\x13\x12\r", U"git commit\n"},
      {"ctrl-s from an older entry", "\x1b[A\x1b[A\x1b[A\x13git\r", U"git push\n"},
      {"ctrl-s from the line: nothing newer", "\x13git\r", U"\n"},
      {"ctrl-s backspace searches again", "\x1b[A\x1b[A\x1b[A\x13gitx\x7f\r", U"git push\n"},
      {"ctrl-r on an empty search: nothing yet", "\x12\x12\r", U"\n"},
  };
  expect_lines(cases, [](Editor& e) {
    e.set_search_both_ways(true);
    give_history(e, {U"git push", U"make test", U"git commit"});
  });
}

TEST_F(FeaturesTest, AnEmptySearchRecallsTheLastPattern) {
  Editor e;
  e.set_search_both_ways(true);
  give_history(e, {U"git push", U"make test", U"git commit"});
  EXPECT_EQ(read_with(e, "\x12mak\x07\r").line, "\n");  // searched, then given up
  EXPECT_EQ(read_with(e, "\x12\x12\r").line, "make test\n");
  // Ctrl-S recalls too: from the oldest entry toward newer ones.
  EXPECT_EQ(read_with(e, "\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x13\x13\r").line, "make test\n");
  // Plain search (no both ways) recalls nothing.
  Editor plain;
  plain.set_search(true);
  give_history(plain, {U"git push"});
  EXPECT_EQ(read_with(plain, "\x12push\x07\r").line, "\n");
  EXPECT_EQ(read_with(plain, "\x12\x12\r").line, "\n");
  // And its Ctrl-S is any other key: it takes the match, the caret on it.
  EXPECT_EQ(read_with(plain, "\x12git\x13X\r").line, "Xgit push\n");
}

TEST_F(FeaturesTest, ForwardSearchDrawsItsOwnPrompt) {
  Editor e;
  e.set_search_both_ways(true);
  give_history(e, {U"git push", U"make test"});
  Read r = read_with(e, "\x1b[A\x1b[A\x13git\x13\x07\r");
  EXPECT_NE(r.out.find("(i-search)`': make test"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(i-search)`git': git push"), std::string::npos) << r.out;
  // No newer entry holds it: the match stays, the search failed.
  EXPECT_NE(r.out.find("(failed i-search)`git': git push"), std::string::npos) << r.out;
  EXPECT_EQ(r.line, "make test\n");  // Ctrl-G: the line before the search
}

// ---- completion --------------------------------------------------------------------------

const char* const kWords[] = {"help", "hello", "history"};

Completions complete_word(const Runes& line, std::int32_t caret, void*) {
  std::int32_t start = caret;
  while (start > 0 && line[start - 1] != ' ') {
    --start;
  }
  Completions c;
  c.replace = caret - start;
  for (const char* w : kWords) {
    bool match = static_cast<std::int32_t>(std::string(w).size()) >= c.replace;
    for (std::int32_t i = 0; match && i < c.replace; ++i) {
      match = w[i] == line[start + i];
    }
    if (match) {
      c.candidates.push(String::copy_of(w));
      c.displays.push(String::copy_of((std::string(w) + "()").c_str()));
    }
  }
  return c;
}

Completions complete_folder(const Runes& line, std::int32_t caret, void*) {
  Completions c;
  c.replace = caret;
  (void)line;
  c.candidates.push("docs");
  c.suffixes.push("/");
  return c;
}

TEST_F(FeaturesTest, ALoneCandidateGetsItsSuffix) {
  const std::vector<Keys> cases = {
      {"a space after it", "hi\t\r", U"history \n"},
      {"then typing goes on", "hi\tx\r", U"history x\n"},
      {"a space already there is stepped over", "hi \x1b[D\tX\r", U"history X\n"},
      {"typed whole: the suffix alone", "history\tX\r", U"history X\n"},
      {"several: no suffix", "he\t\r", U"hel\n"},
  };
  expect_lines(cases, [](Editor& e) {
    e.set_completion(&complete_word);
    e.set_completion_suffix(" ");
  });
  const std::vector<Keys> own = {{"its own suffix first", "d\tx\r", U"docs/x\n"}};
  expect_lines(own, [](Editor& e) {
    e.set_completion(&complete_folder);
    e.set_completion_suffix(" ");
  });
}

TEST_F(FeaturesTest, TheListShowsTheDisplayTexts) {
  Editor e;
  e.set_completion(&complete_word);
  Read r = read_with(e, "h\t\t\x04");
  EXPECT_NE(r.out.find("\r\nhelp()     hello()    history()\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.line, "h");  // displays are never inserted
}

// ---- highlighting ------------------------------------------------------------------------

Array<Span> g_spans;
Array<Span> given_spans(const Runes&, void*) {
  return g_spans;
}

TEST_F(FeaturesTest, HighlightingColoursTheLineAndKeepsTheCaret) {
  g_spans = Array<Span>();
  g_spans.push(Span{0, 2, "1;31"});
  Editor e;
  e.set_highlighter(&given_spans);
  Read r = read_with(e, "abc\x1b[D\x04");
  // The redraw of Left: colours around "ab", the caret where it is without.
  std::string left = "\x1b[1G\x1b[0J> \x1b[1;31mab\x1b[0mc\x1b[5G";
  EXPECT_NE(r.out.find(left), std::string::npos) << r.out;
  EXPECT_EQ(r.line, "abc");
  // Masked, no colours.
  Editor masked;
  masked.set_highlighter(&given_spans);
  masked.set_mask(true);
  EXPECT_EQ(read_with(masked, "abc\x04").out.find("\x1b[1;31m"), std::string::npos);
}

TEST(OrderedSpans, SortedCutAndClean) {
  Array<Span> given;
  given.push(Span{4, 9, "33"});
  given.push(Span{0, 2, "1;31"});
  given.push(Span{1, 5, "32"});           // overlaps both: cut to 2..4
  given.push(Span{-3, 1, "34"});          // from before the start: after {0, 2}, so cut away
  given.push(Span{8, 20, "35m\x1b[2J"});  // past the end, and more than parameters
  given.push(Span{3, 3, "36"});           // empty
  Array<Span> got = readline::extras::detail::ordered_spans(given, 10);
  struct Want {
    std::int32_t start;
    std::int32_t end;
    std::string sgr;
  };
  const std::vector<Want> want = {{0, 2, "1;31"}, {2, 5, "32"}, {5, 9, "33"}, {9, 10, "352"}};
  ASSERT_EQ(got.len(), static_cast<std::int32_t>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const Span& span = got[static_cast<std::int32_t>(i)];
    EXPECT_EQ(span.start, want[i].start);
    EXPECT_EQ(span.end, want[i].end);
    EXPECT_EQ(std::string(span.sgr.view()), want[i].sgr);
  }
}

// ---- multi-line input ---------------------------------------------------------------------

// Complete once it ends with ";".
bool ends_with_semicolon(const Runes& line, void*) {
  return !line.empty() && line[line.len() - 1] == ';';
}

TEST_F(FeaturesTest, EnterEndsTheInputOnlyWhenItIsComplete) {
  const std::vector<Keys> cases = {
      {"a line feed, then the end", "a\rb;\r", U"a\nb;\n"},
      {"ctrl-j asks too", "a\nb;\n", U"a\nb;\n"},
      {"alt-enter always feeds", "a;\x1b\rb;\r", U"a;\nb;\n"},
      {"in the middle", "ab\x1b[D\r\x05;\r", U"a\nb;\n"},
      {"up and down keep the column", "abc\rde\x1b[AX\x1b[BY;\r", U"abXc\ndeY;\n"},
      {"up on the first line: history", "x\ry\x1b[A\x1b[A\r", U"old;\n"},
      {"down on the last line: history", "old\x1b[A\x1b[B\x1b[B;\r", U"old;\n"},
      {"wide characters by column", "\xe4\xb8\xad\xe6\x96\x87\rabcd\x1b[AX\x05;\r",
       U"\u4e2d\u6587X\nabcd;\n"},
      {"ctrl-p and ctrl-n as up and down", "ab\rcd\x10X\x0eY;\r", U"abX\ncdY;\n"},
  };
  expect_lines(cases, [](Editor& e) {
    e.set_multiline(&ends_with_semicolon);
    e.set_emacs_keys(true);
    give_history(e, {U"old;"});
  });
}

TEST_F(FeaturesTest, ContinuationRowsAreDrawnAndTheEndHasNoRowOfItsOwn) {
  Editor e;
  e.set_multiline(&ends_with_semicolon);
  e.set_continuation_prompt("... ");
  Read r = read_with(e, "a\rb;\r");
  EXPECT_EQ(r.line, "a\nb;\n");
  std::string want = "> " + one_row_redraw("> ", "a", 3) +
                     // Enter: the line feed, the row after it under "... ".
                     "\x1b[1G\x1b[0J> a\r\n... \x1b[5G" +
                     "\x1b[1A\x1b[1G\x1b[0J> a\r\n... b\x1b[6G" +
                     "\x1b[1A\x1b[1G\x1b[0J> a\r\n... b;\x1b[7G" +
                     // The end: drawn without its line feed, then the record's.
                     "\x1b[1A\x1b[1G\x1b[0J> a\r\n... b;\x1b[7G\n";
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(e.record().caret_row, 1);
  // Ctrl-D adds no line feed: the last one typed keeps its row.
  Read d = read_with(e, "a\r\x04");
  EXPECT_EQ(d.line, "a\n");
  std::string last = "\x1b[1A\x1b[1G\x1b[0J> a\r\n... \x1b[5G";
  ASSERT_GE(d.out.size(), last.size());
  EXPECT_EQ(d.out.substr(d.out.size() - last.size()), last) << d.out;
}

TEST(MultiLineHelpers, LinesAndColumns) {
  Runes text = runes(U"ab\n\ncd\u4e2d");
  EXPECT_EQ(readline::extras::detail::line_start(text, 0), 0);
  EXPECT_EQ(readline::extras::detail::line_start(text, 2), 0);
  EXPECT_EQ(readline::extras::detail::line_start(text, 3), 3);
  EXPECT_EQ(readline::extras::detail::line_start(text, 6), 4);
  EXPECT_EQ(readline::extras::detail::line_end(text, 0), 2);
  EXPECT_EQ(readline::extras::detail::line_end(text, 3), 3);
  EXPECT_EQ(readline::extras::detail::line_end(text, 5), 7);
  // "cd中": columns 0, 1, 2, then 4 after the wide one.
  EXPECT_EQ(readline::extras::detail::index_at_columns(text, 4, 7, 0), 4);
  EXPECT_EQ(readline::extras::detail::index_at_columns(text, 4, 7, 2), 6);
  EXPECT_EQ(readline::extras::detail::index_at_columns(text, 4, 7, 3), 6);
  EXPECT_EQ(readline::extras::detail::index_at_columns(text, 4, 7, 9), 7);
}

// ---- input that is no terminal -------------------------------------------------------------

// Off a terminal the text comes in runs, but every key the layer may act on
// still reaches it, also at the end of the line where the runs are taken.
TEST_F(FeaturesTest, KeysOfTheLayerActOffATerminalToo) {
  fake_.is_terminal = false;
  const std::vector<Keys> cases = {
      {"tab completes", "he\t\n", U"hel\n"},
      {"ctrl-y at the end", "ab\x17\x19\x19\n", U"abab\n"},
      {"ctrl-t at the end", "ab\x14\n", U"ba\n"},
      {"ctrl-_ at the end", "ab\x7f\x1f\n", U"ab\n"},
  };
  expect_lines(cases, [](Editor& e) {
    e.set_completion(&complete_word);
    e.set_emacs_keys(true);
  });
}

// ---- key bindings ---------------------------------------------------------------------------

bool upcase(Runes& line, std::int32_t& caret, void*) {
  for (std::int32_t i = 0; i < line.len(); ++i) {
    if (line[i] >= 'a' && line[i] <= 'z') {
      line.set(i, line[i] - 'a' + 'A');
    }
  }
  caret = 1000;  // kept within the line
  return false;
}

bool accept(Runes& line, std::int32_t& caret, void*) {
  line.push('!');
  caret = line.len();
  return true;
}

TEST_F(FeaturesTest, BindingsToActionsAndFunctions) {
  struct Bound {
    const char* what;
    std::vector<std::pair<const char*, const char*>> binds;  // keys, action ("" unbinds)
    std::string keys;
    std::u32string line;
  };
  const std::vector<Bound> cases = {
      {"a record action on another key",
       {{"C-a", "end-of-line"}},
       "abc\x1b[D\x1b[D\x01X\r",
       U"abcX\n"},
      {"a layer action", {{"C-o", "kill-line"}}, "abc\x1b[D\x0f\r", U"ab\n"},
      {"an alt key", {{"M-x", "beginning-of-line"}}, "abc\x1bxX\r", U"Xabc\n"},
      {"a named key", {{"F5", "undo"}}, "abc\x1b[15~\r", U"\n"},
      {"ctrl with a named key", {{"C-Left", "end-of-line"}}, "ab\x01\x1b[1;5DX\r", U"abX\n"},
      {"the latest binding wins",
       {{"C-o", "kill-line"}, {"C-o", "yank"}, {"C-w", "unix-word-rubout"}},
       "ab\x17\x0f\x0f\r",
       U"abab\n"},
      {"two keys", {{"C-x C-a", "end-of-line"}}, "ab\x01\x18\x01X\r", U"abX\n"},
      {"two keys, the second not bound: it acts",
       {{"C-x C-a", "end-of-line"}},
       "ab\x18z\r",
       U"abz\n"},
      {"unbound: nothing", {{"C-a", ""}}, "abc\x01X\r", U"abcX\n"},
      {"a letter unbound", {{"a", ""}}, "abc\r", U"bc\n"},
      {"enter bound to end the line", {{"C-d", "accept-line"}}, "ab\x04", U"ab\n"},
      {"interrupt", {{"C-g", "interrupt"}}, "ab\x07", U"ab"},
  };
  for (const Bound& c : cases) {
    SCOPED_TRACE(c.what);
    Editor e;
    for (const auto& [keys, action] : c.binds) {
      bool ok = action[0] == '\0' ? e.unbind(String::copy_of(keys))
                                  : e.bind(String::copy_of(keys), String::copy_of(action));
      ASSERT_TRUE(ok) << keys << " " << action;
    }
    EXPECT_EQ(read_with(e, c.keys).line, utf8(c.line));
  }
}

TEST_F(FeaturesTest, AFunctionChangesTheLineAndMayEndIt) {
  Editor e;
  ASSERT_TRUE(e.bind("M-u", &upcase));
  ASSERT_TRUE(e.bind("C-o", &accept));
  Read r = read_with(e,
                     "abc\x01\x1bu"
                     "d\r");
  EXPECT_EQ(r.line, "ABCd\n");  // the caret kept within the line: at its end
  zem::test::CapturedConsole console("xy\x0f");
  readline::Reading got = e.read("> ");
  EXPECT_EQ(got.ending, ReadStep::line_ended);
  EXPECT_EQ(std::string(got.line.view()), "xy!\n");
}

TEST_F(FeaturesTest, UnbindingADefaultOfAFeature) {
  const std::vector<Keys> cases = {
      // C-x no longer opens a pair: it does nothing, and C-u kills the line.
      {"ctrl-x ctrl-u unbound", "ab\x18\x15x\r", U"x\n"},
      {"ctrl-k unbound", "ab\x01\x0b\r", U"ab\n"},
  };
  expect_lines(cases, [](Editor& e) {
    e.set_emacs_keys(true);
    ASSERT_TRUE(e.unbind("C-x C-u"));
    ASSERT_TRUE(e.unbind("C-k"));
  });
}

TEST_F(FeaturesTest, BindRefusesNamesItDoesNotKnow) {
  Editor e;
  EXPECT_FALSE(e.bind("C-", "undo"));
  EXPECT_FALSE(e.bind("Q-x", "undo"));
  EXPECT_FALSE(e.bind("C-x C-y C-z", "undo"));
  EXPECT_FALSE(e.bind("C-o", "no-such-action"));
  EXPECT_FALSE(e.bind("C-o", static_cast<readline::extras::KeyFunction>(nullptr)));
  EXPECT_FALSE(e.unbind("Upp"));
  // Nothing refused was kept: with no binding, the bytes are the record's.
  Readline rec;
  EXPECT_EQ(read_with(e,
                      "ab\x0f\x1b"
                      "b\r")
                .out,
            read_with(rec,
                      "ab\x0f\x1b"
                      "b\r")
                .out);
}

// ---- reads in steps, on a pipe ---------------------------------------------------------------

class SteppedReadTest : public FeaturesTest {
 protected:
  void start(Editor& e) {
    console_ = std::make_unique<zem::test::CapturedConsole>(
        "", zem::test::CapturedConsole::Input::open_pipe);
    e.start_read("> ");
    editor_ = &e;
  }
  // Writes the bytes and takes every key they make.
  void type(const std::string& bytes, std::int32_t keys) {
    console_->feed(bytes);
    for (std::int32_t i = 0; i < keys; ++i) {
      last_ = editor_->read_key();
    }
  }
  // Ends the read and lets the input go, so that another may start.
  void finish() {
    if (editor_ != nullptr) {
      editor_->end_read();
      editor_ = nullptr;
    }
    console_.reset();
  }
  void TearDown() override {
    finish();
    FeaturesTest::TearDown();
  }

  std::unique_ptr<zem::test::CapturedConsole> console_;
  Editor* editor_ = nullptr;
  ReadStep last_ = ReadStep::editing;
};

// The Escape key's tests read key by key.
class EscapeKeyTest : public SteppedReadTest {};

// The lines a hint was asked of; the hint is "ello" for "h" and "+" for any
// other line.
std::vector<std::string> g_asked;
String hint_for_h(const Runes& line, void*) {
  g_asked.emplace_back(readline::Array_rune_string(line).view());
  return line.len() == 1 && line[0] == 'h' ? String("ello") : String("+");
}

// Typing that the read passed on without a redraw (a paste) changed the line
// the hint was asked of, also when a key that does nothing comes before the
// paste is drawn: the hint drawn at the end is the new line's.
TEST_F(SteppedReadTest, AHintIsAskedAgainAfterTypingThatWentInUndrawn) {
  Editor e;
  e.set_hints(&hint_for_h);
  g_asked.clear();
  start(e);
  type("h", 1);
  ASSERT_EQ(g_asked, std::vector<std::string>{"h"});
  const std::string pasted = "ello " + std::string(1100, 'x');
  // The paste, then ESC [ Z (nothing to the record), Left, and Right back to
  // the line's end.
  type(pasted + "\x1b[Z" + "\x1b[D" + "\x1b[C", static_cast<std::int32_t>(pasted.size()) + 3);
  ASSERT_EQ(e.record().text.len(), static_cast<std::int32_t>(1 + pasted.size()));
  ASSERT_EQ(g_asked.size(), 2u);
  EXPECT_EQ(g_asked[1], "h" + pasted);
  // The last hint drawn, with Right, is the pasted line's.
  const std::string out = console_->out();
  const std::size_t at = out.rfind("\x1b[2m");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.substr(at, out.find("\x1b[0m", at) + 4 - at), "\x1b[2m+\x1b[0m");
}

// The program may change the layer's keys between the steps of a read, after
// a run of typing: the next typed key is taken as the layer now stands (a
// binding of its own, an undo step, a kill that starts afresh).
TEST_F(SteppedReadTest, KeysChangedAfterTypingTakeEffectAtTheNextKey) {
  {
    SCOPED_TRACE("a binding of a printable key");
    Editor e;
    start(e);
    type("abc", 3);
    ASSERT_TRUE(e.bind("x", "beginning-of-line"));
    type("x", 1);
    EXPECT_EQ(e.record().text, runes(U"abc"));
    EXPECT_EQ(e.record().caret, 0);
    finish();
  }
  {
    SCOPED_TRACE("the emacs keys, which keep undo steps");
    Editor e;
    start(e);
    type("abc", 3);
    e.set_emacs_keys(true);
    type("de\x1f", 3);  // Ctrl-_ undoes the typing since they were turned on
    EXPECT_EQ(e.record().text, runes(U"abc"));
    finish();
  }
  {
    SCOPED_TRACE("a kill after typing, with the emacs keys off meanwhile");
    Editor e;
    e.set_emacs_keys(true);
    start(e);
    type("ab\x01\x0b", 4);  // Ctrl-A, Ctrl-K: "ab" killed
    e.set_emacs_keys(false);
    type("cde", 3);
    e.set_emacs_keys(true);
    type("\x17\x19", 2);  // Ctrl-W kills "cde" alone; Ctrl-Y puts it back
    EXPECT_EQ(e.record().text, runes(U"cde"));
    finish();
  }
  {
    SCOPED_TRACE("a read after one the program ended in the middle of typing");
    Editor e;
    e.set_emacs_keys(true);
    start(e);
    type("ab", 2);
    finish();
    start(e);
    type("cd\x1f", 3);  // the new read's typing is its first undo step
    EXPECT_EQ(e.record().text, runes(U""));
  }
}

TEST_F(EscapeKeyTest, EscapeEndsASearchKeepingTheMatch) {
  Editor e;
  e.set_search(true);
  e.set_escape_key(true, 20);
  give_history(e, {U"git push"});
  start(e);
  type("\x12push", 5);
  type("\x1b", 1);
  EXPECT_EQ(e.record().text, runes(U"git push"));
  EXPECT_EQ(e.record().caret, 4);
  type("X\r", 2);
  EXPECT_EQ(last_, ReadStep::line_ended);
  EXPECT_EQ(e.record().text, runes(U"git Xpush\n"));
}

TEST_F(EscapeKeyTest, EscapeTakesTheCompletionListOffTheScreen) {
  Editor e;
  e.set_completion(&complete_word);
  e.set_escape_key(true, 20);
  start(e);
  type("h\t\t", 3);
  console_->clear();
  type("\x1b", 1);
  // From the line drawn below the list, up past the list (one row) and the
  // row the line was on: the prompt and the line drawn there again.
  EXPECT_EQ(console_->out(), "\x1b[2A" + one_row_redraw("> ", "h", 3));
  EXPECT_EQ(e.record().caret_row, 0);
  EXPECT_EQ(e.record().text, runes(U"h"));
  // Only right after the list.
  type("e\t\t", 3);
  type("x", 1);
  console_->clear();
  type("\x1b", 1);
  EXPECT_EQ(console_->out(), "");
}

TEST_F(EscapeKeyTest, EscapeGoesBackFromACycledCandidate) {
  Editor e;
  e.set_completion(&complete_word);
  e.set_completion_cycles(true);
  e.set_escape_key(true, 20);
  start(e);
  type("he\t", 3);
  type("\x1b", 1);
  type("\r", 1);
  EXPECT_EQ(e.record().text, runes(U"he\n"));
}

TEST_F(EscapeKeyTest, EscapeThenAKeyIsTwoKeysAndTogetherAltWithIt) {
  Editor e;
  e.set_escape_key(true, 20);
  e.set_emacs_keys(true);
  start(e);
  type("one two", 7);
  type("\x1b", 1);  // the Escape key: nothing to end, nothing done
  type("b", 1);
  EXPECT_EQ(e.record().text, runes(U"one twob"));
  type(
      "\x1b"
      "b",
      1);  // within the time: Alt-B
  EXPECT_EQ(e.record().caret, 4);
  type("\x1b", 1);
  type("\r", 1);  // Escape then Enter: the Enter is not lost
  EXPECT_EQ(last_, ReadStep::line_ended);
}

}  // namespace
}  // namespace extras_test
