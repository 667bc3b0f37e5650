// End-to-end: input that arrives ahead of the editor. What follows the key
// that ends the line stays for the next reader (the shell, the next read of a
// kept record, the next program reading the same file), what an embedder's
// own stdio read ahead before the first read is the editor's first input, and
// a paste written at once is taken in and left on the screen exactly as
// key-by-key drawing would have left it.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.hpp"

namespace {

using e2e::PtyOptions;
using e2e::PtySession;

// sh runs the program, then reads a line of its own from the terminal and
// shows it: whatever the program left in the terminal's queue.
PtyOptions program_then_shell_read() {
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  o.argv = {"sh", "-c", std::string(ZEMLINE_PATH) + "; IFS= read -r rest; echo \"rest=[$rest]\""};
  return o;
}

TEST(Typeahead, WhatFollowsEnterStaysForTheNextReader) {
  PtySession s(program_then_shell_read());
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  s.send("abc\rdef");
  ASSERT_TRUE(s.wait_for("abc\r\n \r\n"));
  ASSERT_TRUE(s.wait_attrs([](const struct termios& t) { return (t.c_lflag & ICANON) != 0; }));
  s.send("\r");
  ASSERT_TRUE(s.wait_for("rest=[def]")) << s.describe();
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(0)) << st;
}

TEST(Typeahead, AKeptRecordsNextReadGetsTheKeysTypedAhead) {
  PtyOptions o;
  o.argv = {PROMPT_PROBE_PATH, "> ", "2"};
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("> "));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  s.send("abc\rdef\r");
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(0)) << st << "\n" << s.describe();
  EXPECT_NE(s.transcript().find("abc\r\n \r\n"), std::string::npos) << s.describe();
  EXPECT_TRUE(s.transcript().ends_with("def\r\n \r\n")) << s.describe();
}

// A fresh terminal's attributes without canonical input and echo, as a
// program that reads single keys leaves them: a read then returns whatever
// has been typed, more than one line included.
struct termios single_key_attrs() {
  int master = -1;
  int slave = -1;
  struct termios t {};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &t);
    close(slave);
    close(master);
  } else {
    ADD_FAILURE() << "openpty failed";
  }
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// An embedder that read a line with fgets before its first read, on a
// terminal without canonical input (with it, a read returns one line at most
// and nothing is read past it): the C library read past that line into
// standard input's buffer, and the editor takes those bytes first (its
// terminal input, unbuffered, would read past them and lose them), then
// reads on from the terminal.
TEST(Typeahead, BytesAnEmbeddersFgetsLeftBufferedAreTheEditorsFirstKeys) {
  struct Case {
    const char* name;
    std::string with_first;  // typed in the same write as the first line
    std::string later;       // typed after the probe has read the first line
  };
  const Case cases[] = {
      {"second line buffered whole", "second\r", ""},
      {"second line begun in the buffer", "sec", "ond\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions o;
    o.argv = {FGETS_PROBE_PATH};
    o.initial_attrs = single_key_attrs();
    PtySession s(o);
    ASSERT_TRUE(s.wait_for("first? "));
    s.send("first\r" + c.with_first);
    ASSERT_TRUE(s.wait_for("got: first\r\n"));
    // Without this the case would not be the one under test: the bytes must
    // have been read with the first line.
    ASSERT_TRUE(s.wait_for("buffered: " + std::to_string(c.with_first.size()) + "\r\n"))
        << s.describe();
    s.send(c.later);
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_TRUE(st.normal(0)) << st << "\n" << s.describe();
    EXPECT_TRUE(s.transcript().ends_with("\r\nsecond\r\n \r\n")) << s.describe();
  }
}

// The standard input stream reads a file ahead; the offset it leaves is where
// the next program sharing the file starts.
TEST(Typeahead, AFileOnStandardInputIsLeftJustAfterTheLine) {
  std::string rest;
  for (int i = 0; i < 2000; ++i) {
    rest += "line " + std::to_string(i) + "\n";
  }
  // Both programs read the one open file (a regular one) in turn.
  harness::Spawn how;
  how.argv = {"/bin/sh", "-c", std::string("{ ") + ZEMLINE_PATH + "; cat; } 2>&1"};
  how.in = {harness::Stream::Kind::text, "first\n" + rest, -1};
  how.out.kind = harness::Stream::Kind::pipe;
  harness::Process p = harness::spawn(how);
  ASSERT_TRUE(p.started()) << p.error;
  std::string out;
  harness::Ended e = harness::finish(p, nullptr, harness::into(out), harness::deadline_in());
  EXPECT_TRUE(e.reaped.exited_with(0)) << harness::describe_status(e.reaped);
  EXPECT_EQ(out, "asdf\nfirst\n \n" + rest);
}

// Printable text made of letters and digits only, so that no row of it ends
// in blanks the screen would trim.
std::string paste_text(size_t n) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string t;
  for (size_t i = 0; i < n; ++i) {
    t += kChars[(i * 7 + i / 61) % (sizeof kChars - 1)];
  }
  return t;
}

// What a person sees after typing text on a fresh screen: "asdf", then the
// text wrapped at the width, the last rows when it is taller than the screen,
// the cursor after the last character.
::testing::AssertionResult shows_wrapped(const e2e::Screen& screen, const std::string& text) {
  int cols = screen.cols();
  std::vector<std::string> rows = {"asdf"};
  for (size_t i = 0; i < text.size(); i += static_cast<size_t>(cols)) {
    rows.push_back(text.substr(i, static_cast<size_t>(cols)));
  }
  if (text.size() % static_cast<size_t>(cols) == 0) {
    rows.emplace_back();  // filled to the margin: the cursor is on the next row
  }
  size_t first = rows.size() > static_cast<size_t>(screen.rows())
                     ? rows.size() - static_cast<size_t>(screen.rows())
                     : 0;
  for (size_t r = first; r < rows.size(); ++r) {
    if (screen.row(static_cast<int>(r - first)) != rows[r]) {
      return ::testing::AssertionFailure()
             << "row " << r - first << " is |" << screen.row(static_cast<int>(r - first))
             << "|, wanted |" << rows[r] << "|\n"
             << screen.dump();
    }
  }
  e2e::Screen::Pos want{static_cast<int>(rows.size() - first - 1),
                        static_cast<int>(text.size() % static_cast<size_t>(cols))};
  if (screen.cursor() != want) {
    return ::testing::AssertionFailure() << "cursor " << screen.cursor() << ", wanted " << want;
  }
  return ::testing::AssertionSuccess();
}

// The program on a fresh terminal, raw and waiting for keys.
void start(PtySession& s) {
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
}

// Sends keys in pieces far below what makes a paste, each once the program
// has drawn the one before: the key-by-key drawing to compare with.
void send_key_by_key_pieces(PtySession& s, const std::string& keys) {
  for (size_t i = 0; i < keys.size(); i += 256) {
    s.send(keys.substr(i, 256));
    s.read_until_idle(30);
  }
}

// The screen once the program has drawn everything and waits again.
e2e::Screen settled_screen(PtySession& s) {
  s.read_until_idle(150);
  return s.screen();
}

struct PasteCase {
  size_t bytes;
  unsigned short cols;
};

void PrintTo(const PasteCase& c, std::ostream* os) {
  *os << c.bytes << " bytes at width " << c.cols;
}

class Paste : public ::testing::TestWithParam<PasteCase> {};

TEST_P(Paste, WrittenAtOnceEndsOnTheScreenOfTypingAndCommitsExactly) {
  const PasteCase& c = GetParam();
  std::string text = paste_text(c.bytes);
  PtySession s(24, c.cols);
  ASSERT_NO_FATAL_FAILURE(start(s));
  s.send(text);
  e2e::Screen pasted = settled_screen(s);
  EXPECT_TRUE(shows_wrapped(pasted, text));
  // A paste is not drawn once per key, which writes about n * n / 2 bytes for
  // n keys. How few drawings it takes depends on how the input arrives (a
  // loaded machine lets the editor catch up with the writer, and it draws
  // while it has caught up), so the bound is far from the usual few
  // drawings; the benchmark measures those.
  EXPECT_LT(s.transcript().size(), text.size() * text.size() / 4) << "bytes written for the paste";
  EXPECT_TRUE(e2e::commits(s, text));
}

INSTANTIATE_TEST_SUITE_P(Sizes, Paste,
                         ::testing::Values(PasteCase{4096, 20}, PasteCase{4096, 80},
                                           PasteCase{16384, 20}, PasteCase{16384, 80},
                                           PasteCase{65536, 20}, PasteCase{65536, 80}),
                         [](const ::testing::TestParamInfo<PasteCase>& i) {
                           return std::to_string(i.param.bytes) + "_bytes_width_" +
                                  std::to_string(i.param.cols);
                         });

// The same keys drawn key by key and taken in as a paste leave the same
// screen, also when the paste holds keys that move the caret and delete.
TEST(PasteScreen, IsTheScreenOfKeyByKeyDrawingWithEditingKeysInside) {
  std::string block = paste_text(2000);
  struct Keys {
    const char* name;
    std::string keys;
    std::string line;
  };
  std::vector<Keys> cases = {
      {"plain", paste_text(4096), paste_text(4096)},
      {"arrows_and_backspace",
       block + e2e::keys("<left><left><left>XY<bs>") + block + e2e::keys("<home>Z<end>") + "tail",
       "Z" + block.substr(0, 1997) + "X" + block + block.substr(1997) + "tail"},
      {"ends_in_the_middle", block + e2e::keys("<left><left><left><left><left>"), block},
  };
  for (unsigned short cols : {static_cast<unsigned short>(20), static_cast<unsigned short>(80)}) {
    for (const Keys& k : cases) {
      SCOPED_TRACE(std::string(k.name) + " at width " + std::to_string(cols));
      PtySession typed(24, cols);
      ASSERT_NO_FATAL_FAILURE(start(typed));
      send_key_by_key_pieces(typed, k.keys);
      e2e::Screen want = settled_screen(typed);

      PtySession pasted(24, cols);
      ASSERT_NO_FATAL_FAILURE(start(pasted));
      size_t before = pasted.transcript().size();
      pasted.send(k.keys);
      e2e::Screen got = settled_screen(pasted);
      EXPECT_EQ(got.dump(), want.dump());
      EXPECT_LT(pasted.transcript().size() - before, (typed.transcript().size() - before) / 4)
          << "the paste was drawn about as often as the keys";
      EXPECT_TRUE(e2e::commits(typed, k.line));
      EXPECT_TRUE(e2e::commits(pasted, k.line));
    }
  }
}

// A paste that comes after keys typed one at a time, while the editor waits,
// is still drawn once (from its second key on: the first came alone, as far
// as the editor can tell without a system call for it), not once a key; it
// ends on the screen that typing leaves. The keys before it end with a
// printable one, or with an editing key.
TEST(PasteScreen, APasteAfterTypedKeysIsDrawnOnce) {
  std::string text = paste_text(16384);
  for (const char* before : {"ab", "ab\x7f"}) {
    SCOPED_TRACE(e2e::symbolise(before));
    PtySession s(24, 80);
    ASSERT_NO_FATAL_FAILURE(start(s));
    for (char key : std::string(before)) {
      s.send(std::string(1, key));
      s.read_until_idle(30);
    }
    std::string typed = std::string(before) == "ab" ? "ab" : "a";
    std::size_t at = s.transcript().size();
    s.send(text);
    e2e::Screen pasted = settled_screen(s);
    EXPECT_TRUE(shows_wrapped(pasted, typed + text));
    // Drawn key by key, the paste would write about n * n / 2 bytes.
    EXPECT_LT(s.transcript().size() - at, 16 * text.size()) << "bytes written for the paste";
    EXPECT_TRUE(e2e::commits(s, typed + text));
  }
}

// Enter inside a paste ends the line there; the rest of the paste stays for
// the next reader.
TEST(PasteScreen, EnterInsideAPasteLeavesTheRestForTheNextReader) {
  std::string text = paste_text(4096);
  PtySession s(program_then_shell_read());
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  s.send(text + "\rmore");
  ASSERT_TRUE(s.wait_for(text + "\r\n \r\n"));
  ASSERT_TRUE(s.wait_attrs([](const struct termios& t) { return (t.c_lflag & ICANON) != 0; }));
  s.send("\r");
  ASSERT_TRUE(s.wait_for("rest=[more]")) << s.describe();
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(0)) << st;
}

}  // namespace
