// Shared by the editor's unit tests: building lines from UTF-32 literals,
// readable failure output for lines and actions, and a fixture whose test
// environment puts a fake terminal, a fixed width, a throwing panic hook and a
// harmless stop in place of the real ones, so that no test touches the
// terminal or the process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "editor/readline.hpp"
#include "runtime/fatal.hpp"
#include "terminal/termios.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/test_environment.hpp"

namespace zem {

// Lines print as U"..." with every code point outside printable ASCII as
// \u{hex}, so a failing comparison shows which code point differs.
inline void PrintTo(const Array<std::int32_t>& line, std::ostream* os) {
  *os << "U\"";
  for (std::int32_t c : line) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      *os << static_cast<char>(c);
    } else {
      *os << "\\u{" << std::hex << static_cast<std::uint32_t>(c) << std::dec << "}";
    }
  }
  *os << "\"";
}

}  // namespace zem

namespace readline {

inline const char* action_name(Action a) {
  switch (a) {
    case Action::eof:
      return "eof";
    case Action::nothing:
      return "nothing";
    case Action::insert_character:
      return "insert_character";
    case Action::commit_line:
      return "commit_line";
    case Action::delete_left:
      return "delete_left";
    case Action::delete_right:
      return "delete_right";
    case Action::delete_word_left:
      return "delete_word_left";
    case Action::delete_line:
      return "delete_line";
    case Action::move_cursor_left:
      return "move_cursor_left";
    case Action::move_cursor_right:
      return "move_cursor_right";
    case Action::move_cursor_begining:
      return "move_cursor_begining";
    case Action::move_cursor_end:
      return "move_cursor_end";
    case Action::move_cursor_word_left:
      return "move_cursor_word_left";
    case Action::move_cursor_word_right:
      return "move_cursor_word_right";
    case Action::history_previous:
      return "history_previous";
    case Action::history_next:
      return "history_next";
    case Action::overwrite:
      return "overwrite";
    case Action::clear_screen:
      return "clear_screen";
    case Action::suspend:
      return "suspend";
  }
  return "out of range";
}

inline void PrintTo(Action a, std::ostream* os) {
  *os << action_name(a) << " (" << static_cast<int>(a) << ")";
}

}  // namespace readline

namespace editor_test {

// Appends the UTF-8 form of code point c (at most U+10FFFF) to s.
inline void append_utf8(std::string& s, std::uint32_t c) {
  char form[4];
  s.append(form, static_cast<std::size_t>(
                     readline::utf32_decode_to_buffer(static_cast<std::int32_t>(c), form)));
}

using readline::Action;
using readline::Readline;
using readline::Runes;
using term::termios::Termios;
using term::termios::seams::FakeTerminal;

// A line from a UTF-32 literal; U"" literals cannot hold values above
// U+10FFFF, so tests that need those push them by hand.
inline Runes runes(std::u32string_view text) {
  Runes line;
  for (char32_t c : text) {
    line.push(static_cast<std::int32_t>(c));
  }
  return line;
}

// What a fatal-error report would have said; thrown by the panic hook so the
// test survives the report.
struct Panicked {
  std::string message;
};

inline void throw_panic(zem::String message) {
  throw Panicked{std::string(message.view())};
}

// The bytes of one redraw of a prompt and line that fit on the prompt's only
// row, starting from the caret's row 0: column 1, erase, prompt, line, and the
// caret's column (1-based) as the terminal counts it.
inline std::string one_row_redraw(const std::string& prompt, const std::string& line,
                                  int caret_column) {
  return "\x1b[1G\x1b[0J" + prompt + line + "\x1b[" + std::to_string(caret_column + 1) + "G";
}

// Attribute records compare as wholes: every field, control characters and
// speeds included.
inline bool same_attrs(const Termios& a, const Termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag || a.c_line != b.c_line || a.c_ispeed != b.c_ispeed ||
      a.c_ospeed != b.c_ospeed) {
    return false;
  }
  for (int i = 0; i < 32; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) {
      return false;
    }
  }
  return true;
}

// Attributes as a terminal in its cooked mode might have them, with every
// field distinct so that a field written into the wrong place shows.
inline Termios cooked_attrs() {
  Termios t{};
  t.c_iflag = 0x6D32;  // BRKINT INPCK ISTRIP ICRNL IXON and others
  t.c_oflag = 0x0005;  // OPOST ONLCR
  t.c_cflag = 0x04A1;  // CREAD and others; of CS8 only the CS7 bit
  t.c_lflag = 0x8A3B;  // ISIG ICANON ECHO IEXTEN and others
  t.c_line = 3;
  for (int i = 0; i < 32; ++i) {
    t.c_cc[i] = static_cast<term::termios::Cc>(100 + i);
  }
  t.c_ispeed = 15;
  t.c_ospeed = 13;
  return t;
}

inline int g_stop_calls = 0;
inline void count_stop(bool) {
  ++g_stop_calls;
}

// Installs the stand-ins for the length of a test; the fake terminal is a
// terminal with cooked_attrs unless the test says otherwise, and it draws
// code point by code point and keeps its rows on a resize, as xterm does,
// whatever terminal the tests run on.
class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.attrs = cooked_attrs();
    g_stop_calls = 0;
    env_.use_fake_terminal(fake_);
    env_.on_panic(&throw_panic);
    env_.on_stop(&count_stop);
    env_.set_screen_columns(80);
    env_.set_terminal({readline::detail::Reflow::keeps, readline::detail::Clusters::code_points});
  }

  FakeTerminal fake_;
  zem::test::TestEnvironment env_;
};

// A record as an editing operation finds it in the middle of a read: prompt
// "> ", the given line and caret, the caret on the prompt's first row.
inline Readline editing(std::u32string_view text, std::int32_t caret) {
  Readline r;
  r.prompt = "> ";
  r.text = runes(text);
  r.caret = caret;
  r.history.push(Runes());
  r.history.push(Runes());
  return r;
}

// One read of the prompt "> " on a fresh record, with input as the keys.
inline readline::Result<Runes> read_keys(const std::string& input) {
  zem::test::CapturedConsole console(input);
  Readline r;
  return r.read_line_utf8("> ");
}

// One read on the record r, which keeps its history and modes from earlier
// reads, with input as the keys: the line read (none when the read failed,
// which fails the test), and what it wrote in *out when asked.
inline Runes read_on(Readline& r, const std::string& input, zem::String prompt = "> ",
                     std::string* out = nullptr) {
  zem::test::CapturedConsole console(input);
  readline::Result<Runes> line = r.read_line_utf8(prompt);
  if (out != nullptr) {
    *out = console.out();
  }
  EXPECT_TRUE(line.ok()) << "input " << ::testing::PrintToString(input);
  return line.ok() ? line.value() : Runes();
}

// The entries of a record's history, slot 0 (the line being edited) first,
// so that a test compares the whole history at once.
inline std::vector<std::u32string> history_of(const Readline& r) {
  std::vector<std::u32string> entries;
  for (const Runes& line : r.history) {
    std::u32string entry;
    for (std::int32_t c : line) {
      entry += static_cast<char32_t>(c);
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace editor_test
