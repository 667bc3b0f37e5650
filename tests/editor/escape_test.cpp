// The escape-sequence decoder: which action each sequence gives, and which
// code points it leaves unread for the input loop to take as ordinary keys.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

struct Sequence {
  const char* name;
  std::string bytes;  // what the terminal sent, from the ESC on
  Action action;
  std::u32string leftover;  // what the next reads get
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const Sequence& c, std::ostream* os) {
  *os << c.name;
}

// Every code point still unread after the decoder returned.
Runes drain(Readline& r) {
  Runes rest;
  for (;;) {
    readline::Result<std::int32_t> c = r.read_char();
    if (!c.ok()) {
      return rest;
    }
    rest.push(c.value());
  }
}

class EscapeTest : public EditorTest, public ::testing::WithParamInterface<Sequence> {};

TEST_P(EscapeTest, DecodesAndConsumes) {
  const Sequence& s = GetParam();
  zem::test::CapturedConsole console(s.bytes);
  Readline r;
  readline::Result<std::int32_t> first = r.read_char();
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first.value(), 27);
  EXPECT_EQ(r.analyse(first.value()), s.action);
  EXPECT_EQ(drain(r), runes(s.leftover));
  // Decoding draws nothing.
  EXPECT_EQ(console.out(), "");
}

const Sequence kSequences[] = {
    {"up", "\x1b[A", Action::history_previous, U""},
    {"down", "\x1b[B", Action::history_next, U""},
    {"right", "\x1b[C", Action::move_cursor_right, U""},
    {"left", "\x1b[D", Action::move_cursor_left, U""},
    {"end_xterm", "\x1b[F", Action::move_cursor_end, U""},
    {"home_xterm", "\x1b[H", Action::move_cursor_begining, U""},
    {"home_vt", "\x1b[1~", Action::move_cursor_begining, U""},
    {"home_vt_then_key", "\x1b[1~x", Action::move_cursor_begining, U"x"},
    {"end_vt", "\x1b[4~", Action::move_cursor_end, U""},
    {"end_vt_then_key", "\x1b[4~x", Action::move_cursor_end, U"x"},
    {"four_then_other", "\x1b[4x~", Action::nothing, U"~"},
    {"ctrl_right", "\x1b[1;5C", Action::move_cursor_word_right, U""},
    {"ctrl_left", "\x1b[1;5D", Action::move_cursor_word_left, U""},
    {"ctrl_left_then_key", "\x1b[1;5Dz", Action::move_cursor_word_left, U"z"},
    {"ctrl_up", "\x1b[1;5A", Action::nothing, U""},
    {"ctrl_down", "\x1b[1;5B", Action::nothing, U""},
    // The code point in the place of ";" is not examined.
    {"ctrl_right_any_separator", "\x1b[1:5C", Action::move_cursor_word_right, U""},
    {"function_key_f5", "\x1b[15~", Action::nothing, U""},
    {"function_key_f5_then_key", "\x1b[15~z", Action::nothing, U"z"},
    {"page_up", "\x1b[5~", Action::nothing, U"~"},
    {"page_down", "\x1b[6~", Action::nothing, U"~"},
    {"shift_right", "\x1b[1;2C", Action::nothing, U"C"},
    {"alt_left", "\x1b[1;3D", Action::nothing, U"D"},
    {"ctrl_insert", "\x1b[2;5~", Action::nothing, U"5~"},
    {"insert", "\x1b[2~", Action::overwrite, U""},
    {"delete", "\x1b[3~", Action::delete_right, U""},
    {"delete_then_key", "\x1b[3~q", Action::delete_right, U"q"},
    {"unknown_after_bracket", "\x1b[Zq", Action::nothing, U"q"},
    // A second ESC is consumed as the code point that is not "[".
    {"escape_then_up", "\x1b\x1b[A", Action::nothing, U"[A"},
    {"application_mode_up", "\x1bOA", Action::nothing, U"A"},
    {"alt_letter",
     "\x1b"
     "a",
     Action::nothing, U""},
    {"alt_letter_then_key",
     "\x1b"
     "ab",
     Action::nothing, U"b"},
    // Only the low eight bits are compared: U+015B stands for "[", U+0141
    // for "A", U+0131 for "1" and U+017E for "~".
    {"u015b_for_bracket",
     "\x1b\xC5\x9B"
     "A",
     Action::history_previous, U""},
    {"u0141_for_a", "\x1b[\xC5\x81", Action::history_previous, U""},
    {"wide_digit_and_tilde", "\x1b[\xC4\xB1\xC5\xBE", Action::move_cursor_begining, U""},
    {"utf8_after_escape", "\x1b\xC3\xA9x", Action::nothing, U"x"},
};

INSTANTIATE_TEST_SUITE_P(Sequences, EscapeTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence>& param_info) {
                           return std::string(param_info.param.name);
                         });

using IncompleteSequenceTest = EditorTest;

// Input that ends inside a sequence is the fatal report, whatever the state.
TEST_F(IncompleteSequenceTest, EndOfInputInsideASequencePanics) {
  for (const char* rest : {"", "[", "[1", "[1;", "[1;5", "[2", "[3", "[4"}) {
    SCOPED_TRACE(rest);
    zem::test::CapturedConsole console(rest);
    Readline r;
    try {
      (void)r.analyse(27);
      ADD_FAILURE() << "analyse returned";
    } catch (const Panicked& p) {
      EXPECT_EQ(p.message, "Control sequence incomplete");
    }
  }
}

TEST_F(IncompleteSequenceTest, ReadEndingInsideASequencePanicsWithoutALine) {
  for (const char* input : {"ab\x1b", "ab\x1b[1;5"}) {
    SCOPED_TRACE(input);
    zem::test::CapturedConsole console(input);
    Readline r;
    try {
      (void)r.read_line_utf8("> ");
      ADD_FAILURE() << "the read returned";
    } catch (const Panicked& p) {
      EXPECT_EQ(p.message, "Control sequence incomplete");
    }
  }
}

// Sequences fed through the read loop: what is left over becomes text.
struct Typed {
  const char* name;
  std::string input;
  std::u32string line;
};

using EscapeReadTest = EditorTest;

TEST_F(EscapeReadTest, LeftoversAreTypedIntoTheLine) {
  const std::vector<Typed> cases = {
      {"escape then up", "\x1b\x1b[A\r", U"[A\n"},
      {"application mode", "\x1bOA\r", U"A\n"},
      {"page up", "x\x1b[5~\r", U"x~\n"},
      {"shift right", "ab\x1b[1;2C\r", U"abC\n"},
      {"ctrl insert", "\x1b[2;5~\r", U"5~\n"},
      {"home in the vt form keeps the next key", "bc\x1b[1~a\r", U"abc\n"},
      {"end in the vt form leaves no tilde", "ab\x1b[H\x1b[4~c\r", U"abc\n"},
      {"left then typing inside the line", "ab\x1b[Dc\r", U"acb\n"},
      {"alt letter",
       "\x1b"
       "ax\r",
       U"x\n"},
  };
  for (bool terminal : {true, false}) {
    for (const Typed& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (terminal ? " (terminal)" : " (no terminal)"));
      fake_.is_terminal = terminal;
      readline::Result<Runes> line = read_keys(k.input);
      ASSERT_TRUE(line.ok());
      EXPECT_EQ(line.value(), runes(k.line));
    }
  }
}

}  // namespace
}  // namespace editor_test
