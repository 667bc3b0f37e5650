// The cursor-control sequences: their exact bytes, and that each one reaches
// the terminal as one flushed chunk, taking earlier printed text with it.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/console.hpp"
#include "terminal/term.hpp"
#include "tests/support/console_capture.hpp"

namespace term {
namespace {

using zem::test::CapturedConsole;

struct SequenceCase {
  const char* name;
  std::function<void()> write;
  std::string expected;
};

// Names the case in test listings instead of dumping the object.
void PrintTo(const SequenceCase& c, std::ostream* os) {
  *os << c.name;
}

class ControlSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(ControlSequenceTest, ExactBytesInOneFlushedChunk) {
  const SequenceCase& c = GetParam();
  CapturedConsole console;
  c.write();
  EXPECT_EQ(console.chunks(), (std::vector<std::string>{c.expected}));
  EXPECT_EQ(console.pending(), "");
  EXPECT_EQ(console.err(), "");
}

TEST_P(ControlSequenceTest, CarriesEarlierTextInTheSameFlush) {
  const SequenceCase& c = GetParam();
  CapturedConsole console;
  zem::print("asdf\n");
  zem::print("hi");
  EXPECT_TRUE(console.chunks().empty());
  c.write();
  EXPECT_EQ(console.chunks(), (std::vector<std::string>{"asdf\nhi" + c.expected}));
  EXPECT_EQ(console.pending(), "");
}

TEST_P(ControlSequenceTest, EachCallIsAChunkOfItsOwn) {
  const SequenceCase& c = GetParam();
  CapturedConsole console;
  c.write();
  c.write();
  zem::print("tail");
  EXPECT_EQ(console.chunks(), (std::vector<std::string>{c.expected, c.expected}));
  EXPECT_EQ(console.pending(), "tail");
}

const SequenceCase kSequences[] = {
    {"cursor_up_1", [] { cursor_up(1); }, "\x1b[1A"},
    {"cursor_up_0", [] { cursor_up(0); }, "\x1b[0A"},
    {"cursor_up_100", [] { cursor_up(100); }, "\x1b[100A"},
    {"cursor_down_12", [] { cursor_down(12); }, "\x1b[12B"},
    {"cursor_down_minus_2", [] { cursor_down(-2); }, "\x1b[-2B"},
    {"cursor_down_int_min", [] { cursor_down(INT32_MIN); }, "\x1b[-2147483648B"},
    {"cursor_up_int_max", [] { cursor_up(INT32_MAX); }, "\x1b[2147483647A"},
    {"move_column", [] { move(7, "G"); }, "\x1b[7G"},
    {"move_forward", [] { move(3, "C"); }, "\x1b[3C"},
    {"move_negative", [] { move(-40, "D"); }, "\x1b[-40D"},
    {"erase_toend", [] { erase_toend(); }, "\x1b[0J"},
    {"erase_display_2", [] { erase_display("2"); }, "\x1b[2J"},
    {"erase_clear", [] { erase_clear(); }, "\x1b[H\x1b[J"},
    {"position_1_1",
     [] {
       set_cursor_position(Coord{1, 1});
     },
     "\x1b[1;1H"},
    {"position_row_first",
     [] {
       set_cursor_position(Coord{5, 2});
     },
     "\x1b[2;5H"},
    {"position_large",
     [] {
       set_cursor_position(Coord{132, 50});
     },
     "\x1b[50;132H"},
    {"position_zero_and_negative",
     [] {
       set_cursor_position(Coord{0, -3});
     },
     "\x1b[-3;0H"},
    // The longest sequence there is must not be cut off.
    {"position_extremes",
     [] {
       set_cursor_position(Coord{INT32_MIN, INT32_MIN});
     },
     "\x1b[-2147483648;-2147483648H"},
};

std::string case_name(const ::testing::TestParamInfo<SequenceCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sequences, ControlSequenceTest, ::testing::ValuesIn(kSequences),
                         case_name);

TEST(ControlSequenceOrderTest, SequencesAndTextInterleave) {
  // A redraw as the editor writes it: up, column, erase, text, then the text
  // waits for the next sequence's flush.
  CapturedConsole console;
  cursor_up(2);
  move(1, "G");
  erase_toend();
  zem::print("asdf\nhello");
  cursor_down(1);
  EXPECT_EQ(console.chunks(),
            (std::vector<std::string>{"\x1b[2A", "\x1b[1G", "\x1b[0J", "asdf\nhello\x1b[1B"}));
  EXPECT_EQ(console.pending(), "");
}

}  // namespace
}  // namespace term
