// Raw mode over a fake terminal: the exact attributes written, what is left
// alone, the way back, the record's states, and that a read gives the
// terminal back however it ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

using RawModeTest = EditorTest;

// Everything but the raw-mode bits stays as the terminal had it. Of the
// output flags, OPOST and ONLCR (0x5) are set: the redraw's line feeds start
// their row at its first column.
void expect_raw_of(const Termios& raw, const Termios& cooked, term::termios::TcFlag local_off) {
  EXPECT_EQ(raw.c_iflag, cooked.c_iflag & ~0x532);
  EXPECT_EQ(raw.c_oflag, cooked.c_oflag | 0x5);
  EXPECT_EQ(raw.c_cflag, cooked.c_cflag | 0x30);
  EXPECT_EQ(raw.c_lflag, cooked.c_lflag & ~local_off);
  EXPECT_EQ(raw.c_line, cooked.c_line);
  for (int i = 0; i < 32; ++i) {
    SCOPED_TRACE(i);
    if (i == 6) {
      EXPECT_EQ(raw.c_cc[i], 1);  // VMIN: wait for one byte
    } else if (i == 5) {
      EXPECT_EQ(raw.c_cc[i], 0);  // VTIME: no timer
    } else {
      EXPECT_EQ(raw.c_cc[i], cooked.c_cc[i]);
    }
  }
  EXPECT_EQ(raw.c_ispeed, cooked.c_ispeed);
  EXPECT_EQ(raw.c_ospeed, cooked.c_ospeed);
}

Termios all_bits_set() {
  Termios t{};
  t.c_iflag = ~0;
  t.c_oflag = ~0;
  t.c_cflag = ~0;
  t.c_lflag = ~0;
  t.c_line = 0xFF;
  for (auto& cc : t.c_cc) {
    cc = 0xFF;
  }
  t.c_ispeed = ~0;
  t.c_ospeed = ~0;
  return t;
}

// Both ways in save the attributes and write the raw ones once; the one
// without signals keeps ISIG (0x1), so that Ctrl-C and Ctrl-Z stay the
// terminal's.
TEST_F(RawModeTest, EnteringClearsAndSetsExactlyTheRawBits) {
  struct Entry {
    const char* name;
    void (Readline::*enter)();
    term::termios::TcFlag local_off;
    bool keeps_signals;
  };
  for (const Entry& e :
       {Entry{"enable_raw_mode", &Readline::enable_raw_mode, 0x800B, false},
        Entry{"enable_raw_mode_nosig", &Readline::enable_raw_mode_nosig, 0x800A, true}}) {
    SCOPED_TRACE(e.name);
    for (const Termios& cooked : {cooked_attrs(), all_bits_set(), Termios{}}) {
      fake_.attrs = cooked;
      fake_.sets = 0;
      Readline r;
      (r.*e.enter)();
      EXPECT_TRUE(r.raw_active);
      EXPECT_TRUE(r.interactive);
      EXPECT_EQ(fake_.sets, 1);
      EXPECT_TRUE(same_attrs(r.saved_attrs, cooked));
      expect_raw_of(fake_.attrs, cooked, e.local_off);
      EXPECT_EQ(fake_.attrs.c_lflag & 0x1, e.keeps_signals ? cooked.c_lflag & 0x1 : 0);  // ISIG
    }
  }
}

TEST_F(RawModeTest, DisableWritesTheSavedAttributesBack) {
  Readline r;
  r.enable_raw_mode();
  r.disable_raw_mode();
  EXPECT_FALSE(r.raw_active);
  EXPECT_TRUE(r.interactive);
  EXPECT_EQ(fake_.sets, 2);
  EXPECT_TRUE(same_attrs(fake_.attrs, cooked_attrs()));
  // A second disable has nothing to give back.
  r.disable_raw_mode();
  EXPECT_EQ(fake_.sets, 2);
}

TEST_F(RawModeTest, DisableOnAFreshRecordDoesNothing) {
  Readline r;
  r.disable_raw_mode();
  EXPECT_EQ(fake_.sets, 0);
  EXPECT_TRUE(same_attrs(fake_.attrs, cooked_attrs()));
  EXPECT_FALSE(r.raw_active);
  EXPECT_FALSE(r.interactive);
}

TEST_F(RawModeTest, NoTerminalLeavesEverythingAlone) {
  fake_.is_terminal = false;
  Readline r;
  r.enable_raw_mode();
  EXPECT_FALSE(r.raw_active);
  EXPECT_FALSE(r.interactive);
  EXPECT_EQ(fake_.sets, 0);
  r.disable_raw_mode();
  EXPECT_EQ(fake_.sets, 0);
  EXPECT_TRUE(same_attrs(fake_.attrs, cooked_attrs()));
}

TEST_F(RawModeTest, LosingTheTerminalClearsInteractive) {
  Readline r;
  r.enable_raw_mode();
  r.disable_raw_mode();
  ASSERT_TRUE(r.interactive);
  fake_.is_terminal = false;
  r.enable_raw_mode();
  EXPECT_FALSE(r.interactive);
  EXPECT_FALSE(r.raw_active);
}

TEST_F(RawModeTest, EnteringAgainReadsTheAttributesAfresh) {
  Readline r;
  r.enable_raw_mode();
  r.disable_raw_mode();
  Termios changed = cooked_attrs();
  changed.c_oflag = 0x0001;
  changed.c_cc[0] = 42;
  fake_.attrs = changed;
  r.enable_raw_mode();
  EXPECT_TRUE(same_attrs(r.saved_attrs, changed));
  r.disable_raw_mode();
  EXPECT_TRUE(same_attrs(fake_.attrs, changed));
}

// However a read ends, the terminal is as it found it and the record is out
// of raw mode; a second read of the same record enters raw mode again.
TEST_F(RawModeTest, ReadGivesTheTerminalBack) {
  struct Ending {
    const char* name;
    std::string input;
    bool ok;
  };
  const std::vector<Ending> cases = {
      {"enter", "ab\r", true},
      {"ctrl-d", "ab\x04", true},
      {"ctrl-c", "ab\x03", true},
      {"end of input", "ab", false},
  };
  for (const Ending& k : cases) {
    SCOPED_TRACE(k.name);
    fake_.attrs = cooked_attrs();
    fake_.sets = 0;
    Readline r;
    for (int read = 1; read <= 2; ++read) {
      SCOPED_TRACE(read);
      zem::test::CapturedConsole console(k.input);
      EXPECT_EQ(r.read_line_utf8("> ").ok(), k.ok);
      EXPECT_FALSE(r.raw_active);
      EXPECT_TRUE(r.interactive);
      EXPECT_EQ(fake_.sets, 2 * read);
      EXPECT_TRUE(same_attrs(fake_.attrs, cooked_attrs()));
      // Everything drawn reached the terminal before it was handed back.
      EXPECT_EQ(console.pending(), "");
    }
  }
}

// The read runs in raw mode: seen from the fatal report of a sequence cut
// short, the moment the editor is stuck inside the loop.
const FakeTerminal* g_terminal_at_panic = nullptr;
Termios g_attrs_at_panic{};

void capture_and_throw(zem::String message) {
  g_attrs_at_panic = g_terminal_at_panic->attrs;
  throw_panic(message);
}

TEST_F(RawModeTest, ReadLoopRunsInRawMode) {
  g_terminal_at_panic = &fake_;
  env_.on_panic(&capture_and_throw);
  zem::test::CapturedConsole console("ab\x1b");
  Readline r;
  EXPECT_THROW((void)r.read_line_utf8("> "), Panicked);
  expect_raw_of(g_attrs_at_panic, cooked_attrs(), 0x800B);
  g_terminal_at_panic = nullptr;
}

TEST_F(RawModeTest, ReadOfARawRecordDoesNotEnterAgain) {
  Readline r;
  r.enable_raw_mode();
  ASSERT_EQ(fake_.sets, 1);
  zem::test::CapturedConsole console("\r");
  ASSERT_TRUE(r.read_line_utf8("> ").ok());
  // Only the way back: the saved attributes are the cooked ones.
  EXPECT_EQ(fake_.sets, 2);
  EXPECT_TRUE(same_attrs(fake_.attrs, cooked_attrs()));
}

}  // namespace
}  // namespace editor_test
