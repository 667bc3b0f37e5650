// The control sequences: exact bytes, and each one handed on whole by a flush
// of its own, carrying along whatever text was printed before it.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "runtime/console.hpp"
#include "terminal/term.hpp"
#include "tests/support/console_capture.hpp"

namespace term {
namespace {

// Runs each control function against a captured console and compares both the bytes and how they
// were split into flushes. One table of calls and expected bytes serves the first two tests, once
// on an empty buffer and once with text already waiting in it. The other two tests issue several
// calls on one console, to show where the chunks divide and that repeated calls give the same
// output. Reading chunks() and pending() does not flush, so the checks leave the buffering as the
// calls left it.
struct Case {
  const char* call;
  // The call is wrapped so that it runs only once a console is there to capture it.
  std::function<void()> run;
  std::string bytes;
};

// The table is built on the first call and then shared by reference.
const std::vector<Case>& sequences() {
  static const std::vector<Case> cases = {
      {"cursor_up(1)", [] { cursor_up(1); }, "\x1b[1A"},
      {"cursor_up(0)", [] { cursor_up(0); }, "\x1b[0A"},
      {"cursor_up(123)", [] { cursor_up(123); }, "\x1b[123A"},
      {"cursor_down(12)", [] { cursor_down(12); }, "\x1b[12B"},
      {"cursor_down(-2)", [] { cursor_down(-2); }, "\x1b[-2B"},
      {"cursor_down(INT_MIN)", [] { cursor_down(INT_MIN); }, "\x1b[-2147483648B"},
      {"cursor_up(INT_MAX)", [] { cursor_up(INT_MAX); }, "\x1b[2147483647A"},
      {"move(3, C)", [] { move(3, "C"); }, "\x1b[3C"},
      {"move(10, D)", [] { move(10, "D"); }, "\x1b[10D"},
      {"move(7, G)", [] { move(7, "G"); }, "\x1b[7G"},
      {"move(-1, A)", [] { move(-1, "A"); }, "\x1b[-1A"},
      {"erase_toend()", [] { erase_toend(); }, "\x1b[0J"},
      {"erase_display(2)", [] { erase_display("2"); }, "\x1b[2J"},
      {"erase_line_toend()", [] { erase_line_toend(); }, "\x1b[0K"},
      {"erase_clear()", [] { erase_clear(); }, "\x1b[H\x1b[J"},
      {"set_cursor_position(1, 1)",
       [] {
         set_cursor_position({1, 1});
       },
       "\x1b[1;1H"},
      {"set_cursor_position(x 5, y 2)",
       [] {
         // The position is given as x then y, but the sequence puts the row first: {5, 2} becomes
         // "2;5H".
         set_cursor_position({5, 2});
       },
       "\x1b[2;5H"},
      {"set_cursor_position(x 132, y 43)",
       [] {
         set_cursor_position({132, 43});
       },
       "\x1b[43;132H"},
      {"set_cursor_position(0, -3)",
       [] {
         set_cursor_position({0, -3});
       },
       "\x1b[-3;0H"},
      {"set_cursor_position(INT_MIN, INT_MIN)",
       [] {
         // Numbers are written as given, with no clamping, so this is the longest sequence in the
         // table: two 11-character numbers, 26 bytes in all.
         set_cursor_position({INT_MIN, INT_MIN});
       },
       "\x1b[-2147483648;-2147483648H"},
  };
  return cases;
}

TEST(ControlSequence, ExactBytesAsOneFlushedChunk) {
  for (const Case& c : sequences()) {
    SCOPED_TRACE(c.call);
    // A fresh console for each case keeps the chunks of one call out of the next comparison.
    zem::test::CapturedConsole console;
    c.run();
    // Comparing the whole list also catches an extra flush; erase_clear must send its two
    // sequences as one chunk.
    EXPECT_EQ(console.chunks(), std::vector<std::string>{c.bytes});
    EXPECT_EQ(console.pending(), "");
    EXPECT_EQ(console.err(), "");
  }
}

TEST(ControlSequence, TextPrintedBeforeGoesOutWithTheSameFlush) {
  for (const Case& c : sequences()) {
    SCOPED_TRACE(c.call);
    zem::test::CapturedConsole console;
    zem::print("asdf\n");
    zem::print("h\xc3\xa9");
    // The captured stream is fully buffered, so even the line feed in the first text flushes
    // nothing.
    EXPECT_TRUE(console.chunks().empty());
    c.run();
    EXPECT_EQ(console.chunks(), std::vector<std::string>{"asdf\nh\xc3\xa9" + c.bytes});
    EXPECT_EQ(console.pending(), "");
  }
}

TEST(ControlSequence, EachSequenceIsTheLastChunkOfItsCall) {
  // A redraw: up, column 1, erase, text, down. Every sequence is its own flush
  // and the text after the last one waits for the next.
  zem::test::CapturedConsole console;
  cursor_up(2);
  move(1, "G");
  erase_toend();
  zem::print("abc");
  cursor_down(1);
  zem::print("tail");
  // Five writes up to cursor_down give four chunks, because "abc" is not flushed by print and
  // leaves with the sequence after it.
  EXPECT_EQ(console.chunks(),
            (std::vector<std::string>{"\x1b[2A", "\x1b[1G", "\x1b[0J", "abc\x1b[1B"}));
  EXPECT_EQ(console.pending(), "tail");
}

TEST(ControlSequence, SameCallSameBytes) {
  // Nothing is remembered between calls.
  zem::test::CapturedConsole console;
  for (int i = 0; i < 3; ++i) {
    erase_clear();
    // Repeating the same position must give the full sequence again, not a shortened or skipped
    // one.
    set_cursor_position({4, 9});
  }
  EXPECT_EQ(console.chunks(), (std::vector<std::string>{"\x1b[H\x1b[J", "\x1b[9;4H", "\x1b[H\x1b[J",
                                                        "\x1b[9;4H", "\x1b[H\x1b[J", "\x1b[9;4H"}));
}

}  // namespace
}  // namespace term
