// A paste taken in a run of its text at a time ends, whatever ends its runs
// (keys that are no text, malformed UTF-8, the count running out, the line's
// room), with the line, ending and unread input of one key at a time: from a
// pipe through its stream, and from a terminal read straight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

using readline::ReadStep;

// Standard input for a read in steps, fed in pieces: a pipe read through an
// unbuffered stream, or the reading side of a pseudo-terminal in raw mode,
// whose stream the read makes unbuffered itself.
class Input {
 public:
  explicit Input(bool terminal) {
    if (terminal) {
      if (openpty(&writer_, &reader_, nullptr, nullptr, nullptr) != 0) {
        std::abort();
      }
      struct termios raw {};
      tcgetattr(reader_, &raw);
      cfmakeraw(&raw);
      tcsetattr(reader_, TCSANOW, &raw);
    } else {
      int fds[2];
      if (pipe(fds) != 0) {
        std::abort();
      }
      reader_ = fds[0];
      writer_ = fds[1];
    }
    in_ = fdopen(reader_, "r");
    if (!terminal) {
      std::setvbuf(in_, nullptr, _IONBF, 0);
    }
    env_.redirect_console(in_, nullptr);
  }
  ~Input() {
    env_.restore();
    std::fclose(in_);
    end();
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Writes bytes, and waits until all of them wait to be read (a terminal
  // passes them on a moment later).
  void feed(const std::string& bytes) {
    int want = waiting() + static_cast<int>(bytes.size());
    if (write(writer_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
    for (int i = 0; i < 2000 && waiting() < want; ++i) {
      usleep(1000);
    }
  }

  // No more input: the reader finds its end.
  void end() {
    if (writer_ >= 0) {
      close(writer_);
      writer_ = -1;
    }
  }

  bool readable() const {
    struct pollfd p {
      reader_, POLLIN, 0
    };
    return poll(&p, 1, 0) > 0;
  }

  // What the read left unread.
  std::string rest() {
    std::string left(static_cast<std::size_t>(waiting()), '\0');
    if (!left.empty() &&
        read(reader_, left.data(), left.size()) != static_cast<ssize_t>(left.size())) {
      return "(unreadable)";
    }
    return left;
  }

 private:
  int waiting() const {
    int n = 0;
    ioctl(reader_, FIONREAD, &n);
    return n;
  }

  int reader_ = -1;                 // the side the read reads
  int writer_ = -1;                 // the side fed, until end
  std::FILE* in_ = nullptr;         // the read's standard input, on reader_
  zem::test::TestEnvironment env_;  // puts in_ in place of standard input
};

struct Ended {
  ReadStep step = ReadStep::editing;  // how the read ended
  std::string panic;                  // the fatal report it ended with, if any
  Runes line;                         // the record's line then
  std::string unread;                 // the input it left
};

// A read in steps of input fed in pieces, each step taken while input is
// there (a key begun whose rest is in the next piece waits for it). With
// key_by_key, each byte of a piece is fed alone: nothing more than the key
// ever waits, so no paste is seen and each key is carried out as it comes.
// longest: the line's limit in code points (0: none).
Ended read_pieces(const std::vector<std::string>& pieces, bool terminal, bool key_by_key,
                  std::int32_t longest) {
  zem::test::CapturedConsole console;
  Input in(terminal);
  zem::test::TestEnvironment limit;
  if (longest > 0) {
    limit.limit_line(longest);
  }
  std::string unfed;
  for (const std::string& piece : pieces) {
    unfed += piece;
  }
  Readline r;
  Ended e;
  try {
    readline::ScopedRead read(r, "> ");
    for (const std::string& piece : pieces) {
      for (std::size_t at = 0; at < piece.size() && e.step == ReadStep::editing;) {
        std::size_t n = key_by_key ? 1 : piece.size();
        in.feed(piece.substr(at, n));
        unfed.erase(0, n);
        at += n;
        while (e.step == ReadStep::editing && in.readable()) {
          e.step = r.read_key();
        }
      }
    }
  } catch (const Panicked& p) {
    e.panic = p.message;
  }
  e.line = r.text;
  e.unread = in.rest() + unfed;
  return e;
}

struct PasteCase {
  const char* name;
  std::vector<std::string> pieces;  // fed one after the other
  std::u32string line;              // the line at the end
  ReadStep step;                    // how the read ends (editing: with a report)
  std::string unread;               // what it leaves
  std::int32_t longest = 0;         // the line's limit, 0 for none
};

// A paste's start: more than the count that makes a paste, so that the
// keys after the first go in as a run.
const std::string kA(1100, 'a');

// The cases are in the C++ heap, which the collector does not scan: their
// lines are kept as UTF-32 strings (which hold values beyond U+10FFFF too),
// made code points where they are compared.
std::u32string line_of(std::u32string_view text, std::vector<std::int32_t> more = {}) {
  std::u32string line(text);
  for (std::int32_t c : more) {
    line.push_back(static_cast<char32_t>(c));
  }
  return line;
}

std::u32string times(std::u32string_view s, int n) {
  std::u32string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

std::vector<PasteCase> paste_cases() {
  const std::u32string ua(1100, U'a');
  const std::string b1100(1100, 'b');
  return {
      {"characters of one to four bytes, many runs' worth",
       {kA + times("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x", 200) + "\x04rest"},
       line_of(ua + times(U"\u00E9\u20AC\U0001F600x", 200)),
       ReadStep::end_of_file,
       "rest"},
      {"Enter inside a run",
       {kA + "\xC3\xA9\rrest"},
       line_of(ua + U"\u00E9\n"),
       ReadStep::line_ended,
       "rest"},
      {"Ctrl-C inside a run", {kA + "\x03rest"}, line_of(ua), ReadStep::interrupted, "rest"},
      {"Left inside a run, then a run in the middle of the line",
       {kA + "\x1b[D" + b1100 + "\x04rest"},
       line_of(ua.substr(1) + std::u32string(1100, U'b') + U"a"),
       ReadStep::end_of_file,
       "rest"},
      {"Ctrl-A inside a run, then a run at the start",
       {kA + "\x01" + times("\xC3\xA9", 600) + "\x04rest"},
       line_of(std::u32string(600, U'\u00E9') + ua),
       ReadStep::end_of_file,
       "rest"},
      {"Tab and Ctrl-_ inside a run do nothing",
       {kA + "\t\x1f" + "b\x04rest"},
       line_of(ua + U"b"),
       ReadStep::end_of_file,
       "rest"},
      {"Backspace inside a run",
       {kA + "\x7f" + "b\x04rest"},
       line_of(ua.substr(1) + U"b"),
       ReadStep::end_of_file,
       "rest"},
      {"overwrite from inside the line on past its end",
       {"\x1b[2~xyz\x01" + kA + "\x04rest"},
       line_of(ua),
       ReadStep::end_of_file,
       "rest"},
      // Malformed UTF-8 and the forms the key decoder reads as it likes:
      // the bytes of the broken character go to it whole.
      {"a character broken by ASCII",
       {kA + "\xE2\x41rest"},
       line_of(ua),
       ReadStep::end_of_file,
       "rest"},
      {"a stray continuation byte", {kA + "\x80rest"}, line_of(ua), ReadStep::end_of_file, "rest"},
      {"NUL in two bytes", {kA + "\xC0\x80rest"}, line_of(ua), ReadStep::end_of_file, "rest"},
      {"NUL in three bytes", {kA + "\xE0\x80\x80rest"}, line_of(ua), ReadStep::end_of_file, "rest"},
      {"NUL in four bytes",
       {kA + "\xF0\x80\x80\x80rest"},
       line_of(ua),
       ReadStep::end_of_file,
       "rest"},
      {"A in two bytes",
       {kA + "\xC1\x81\x04rest"},
       line_of(ua + U"A"),
       ReadStep::end_of_file,
       "rest"},
      {"A in three bytes",
       {kA + "\xE0\x81\x81\x04rest"},
       line_of(ua + U"A"),
       ReadStep::end_of_file,
       "rest"},
      {"beyond U+10FFFF",
       {kA + "\xF4\x90\x80\x80\x04rest"},
       line_of(ua, {0x110000}),
       ReadStep::end_of_file,
       "rest"},
      {"a surrogate",
       {kA + "\xED\xA0\x80\x04rest"},
       line_of(ua, {0xD800}),
       ReadStep::end_of_file,
       "rest"},
      {"five bytes",
       {kA + "\xF8\x88\x80\x80\x80\x04rest"},
       line_of(ua, {0x200000}),
       ReadStep::end_of_file,
       "rest"},
      {"FF, broken by the byte after it",
       {kA + "\xFFrest"},
       line_of(ua),
       ReadStep::end_of_file,
       "est"},
      {"two of three bytes, broken by ASCII",
       {kA + "\xE2\x82rest"},
       line_of(ua),
       ReadStep::end_of_file,
       "est"},
      {"two of three bytes, broken by Escape",
       {kA + "\xE2\x82\x1b[Drest"},
       line_of(ua),
       ReadStep::end_of_file,
       "[Drest"},
      {"three of four bytes, broken by a lead byte",
       {kA + "\xF0\x9F\x98\xF0\x9F\x98\x80\x04rest"},
       line_of(ua),
       ReadStep::end_of_file,
       "\x9F\x98\x80\x04rest"},
      // The count runs out inside a character or between two.
      {"the count runs out after two of three bytes",
       {kA + "\xE2\x82", "\xAC" + std::string("b\x04rest")},
       line_of(ua + U"\u20ACb"),
       ReadStep::end_of_file,
       "rest"},
      {"the count runs out after one of four bytes",
       {kA + "\xF0", "\x9F\x98\x80\x04rest"},
       line_of(ua + U"\U0001F600"),
       ReadStep::end_of_file,
       "rest"},
      {"the count runs out after three of four bytes",
       {kA + "\xF0\x9F\x98", "\x80\x04rest"},
       line_of(ua + U"\U0001F600"),
       ReadStep::end_of_file,
       "rest"},
      {"the count runs out inside a character the next piece breaks",
       {kA + "\xE2\x82", "rest"},
       line_of(ua),
       ReadStep::end_of_file,
       "est"},
      {"the count runs out between characters",
       {kA, times("\xC3\xA9", 600) + "\x04rest"},
       line_of(ua + std::u32string(600, U'\u00E9')),
       ReadStep::end_of_file,
       "rest"},
      // Room for 1,199 code points: the character after them is the last
      // byte read.
      {"the line's room ends inside a run of ASCII",
       {kA + std::string(200, 'b') + "rest"},
       line_of(ua + std::u32string(99, U'b')),
       ReadStep::editing,
       std::string(100, 'b') + "rest",
       1200},
      {"the line's room ends inside a run of two-byte characters",
       {kA + times("\xC3\xA9", 200) + "rest"},
       line_of(ua + std::u32string(99, U'\u00E9')),
       ReadStep::editing,
       times("\xC3\xA9", 100) + "rest",
       1200},
  };
}

// What read_pieces gave, as far as it differs from the case's end.
std::string differences(const PasteCase& c, const Ended& e) {
  std::string d;
  if (e.step != c.step) {
    d += " ending " + std::to_string(static_cast<int>(e.step)) + ", wanted " +
         std::to_string(static_cast<int>(c.step)) + ";";
  }
  std::string want_panic = c.step == ReadStep::editing ? "line too long" : "";
  if (e.panic != want_panic) {
    d += " report \"" + e.panic + "\", wanted \"" + want_panic + "\";";
  }
  if (!(e.line == runes(c.line))) {
    d += " line " + ::testing::PrintToString(e.line) + " of " + std::to_string(e.line.len()) +
         ", wanted " + std::to_string(c.line.size()) + ";";
  }
  if (e.unread != c.unread) {
    d += " unread " + ::testing::PrintToString(e.unread) + ", wanted " +
         ::testing::PrintToString(c.unread) + ";";
  }
  return d;
}

// Where two reads' ends differ, in words; empty when they agree.
std::string differences(const Ended& want, const Ended& got) {
  std::string d;
  if (got.step != want.step) {
    d += " ending " + std::to_string(static_cast<int>(got.step)) + ", wanted " +
         std::to_string(static_cast<int>(want.step)) + ";";
  }
  if (got.panic != want.panic) {
    d += " report \"" + got.panic + "\", wanted \"" + want.panic + "\";";
  }
  if (!(got.line == want.line)) {
    d += " line of " + std::to_string(got.line.len()) + ", wanted " +
         std::to_string(want.line.len()) + ";";
  }
  if (got.unread != want.unread) {
    d += " " + std::to_string(got.unread.size()) + " bytes unread, wanted " +
         std::to_string(want.unread.size()) + ";";
  }
  return d;
}

// A paste as random keys: a start long enough to make one, then runs of
// ASCII and of other characters (some long enough to make a paste again
// after a key that draws), control keys, escape sequences and now and then
// bytes that are no shortest form, ended by Ctrl-D or Enter with bytes after
// it; cut into pieces at random places past the start, where the count runs
// out, none longer than a terminal's input queue holds.
std::vector<std::string> random_paste(std::mt19937& rng) {
  auto pick = [&rng](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng));
  };
  static const std::vector<std::string> kKeys = {
      "\x1b[A",    "\x1b[B",    "\x1b[C",  "\x1b[D", "\x1b[H", "\x1b[F", "\x1b[3~", "\x1b[2~",
      "\x1b[1;5C", "\x1b[1;5D", "\x1b[5~", "\x1bx",  "\x01",   "\x05",   "\x08",    "\x7f",
      "\t",        "\x0c",      "\x15",    "\x17",   "\x1a",   "\x1f"};
  static const std::vector<std::string> kOdd = {"\xC0\x80",
                                                "\xC1\x81",
                                                "\xE0\x80\x80",
                                                "\xE0\x81\x81",
                                                "\xE0\x9F\xBF",
                                                "\xED\xA0\x80",
                                                "\xF0\x80\x80\x80",
                                                "\xF4\x90\x80\x80",
                                                "\xF8\x88\x80\x80\x80",
                                                "\x80",
                                                "\xE2\x41",
                                                "\xFF"};
  auto text = [&](std::string& s, std::size_t chars) {
    std::size_t width = pick(4);
    for (; chars > 0; --chars) {
      std::size_t w = width == 3 ? pick(3) : width;
      editor_test::append_utf8(s, w == 0   ? 0x20 + static_cast<std::uint32_t>(pick(95))
                                  : w == 1 ? 0x80 + static_cast<std::uint32_t>(pick(0x780))
                                           : 0x800 + static_cast<std::uint32_t>(pick(0x10F800)));
    }
  };
  std::string s(1024 + pick(200), 'a');
  const std::size_t start = s.size();
  for (std::size_t t = pick(12); t > 0 && s.size() < 6000; --t) {
    std::size_t kind = pick(12);
    if (kind < 5) {
      text(s, 1 + pick(200));
    } else if (kind < 6) {
      text(s, 1000 + pick(200));
    } else if (kind < 11) {
      s += kKeys[pick(kKeys.size())];
    } else {
      s += kOdd[pick(kOdd.size())];
    }
  }
  s += pick(2) == 0 ? "\x04rest" : "\rrest";
  std::vector<std::size_t> cuts = {start + pick(s.size() - start)};
  for (std::size_t n = pick(4); n > 0; --n) {
    cuts.push_back(start + pick(s.size() - start));
  }
  cuts.push_back(s.size());
  std::sort(cuts.begin(), cuts.end());
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    for (; cut - from > 3500; from += 3500) {
      pieces.push_back(s.substr(from, 3500));
    }
    pieces.push_back(s.substr(from, cut - from));
    from = cut;
  }
  return pieces;
}

class PasteTest : public EditorTest {
 protected:
  // Every case read as a paste from input of the kind given, in a process
  // of its own: there a terminal's stream stays the one made unbuffered
  // without any later test finding a stream of its own taken for it, and
  // the alarm ends a read that waits for input that never comes. The cases
  // that end otherwise than wanted are named on standard error.
  void expect_cases_pasted(bool terminal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          alarm(20);
          fake_.is_terminal = true;
          bool same = true;
          for (const PasteCase& c : paste_cases()) {
            std::string d = differences(c, read_pieces(c.pieces, terminal, false, c.longest));
            if (!d.empty()) {
              std::fprintf(stderr, "%s:%s\n", c.name, d.c_str());
              same = false;
            }
          }
          std::_Exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
};

// The cases' ends are those of one key at a time.
TEST_F(PasteTest, TheCasesEndAsOneKeyAtATimeEnds) {
  fake_.is_terminal = true;
  for (const PasteCase& c : paste_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(differences(c, read_pieces(c.pieces, false, true, c.longest)), "");
  }
}

// A paste through a pipe, whose bytes the run reads through the stream.
TEST_F(PasteTest, ARunFromAPipeEndsAsOneKeyAtATime) {
  expect_cases_pasted(false);
}

// A paste through a terminal, whose bytes the run reads with read(2) itself.
TEST_F(PasteTest, ARunFromATerminalEndsAsOneKeyAtATime) {
  expect_cases_pasted(true);
}

// Random pastes, through a pipe and a terminal, end as they end one key at
// a time. In a process of its own, as above.
TEST_F(PasteTest, RandomPastesEndAsOneKeyAtATime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(50);
        fake_.is_terminal = true;
        std::mt19937 rng(20261226);
        bool same = true;
        for (int i = 0; i < 40; ++i) {
          std::vector<std::string> pieces = random_paste(rng);
          Ended want = read_pieces(pieces, false, true, 0);
          for (bool terminal : {false, true}) {
            std::string d = differences(want, read_pieces(pieces, terminal, false, 0));
            if (!d.empty()) {
              std::fprintf(stderr, "paste %d%s:%s\n", i, terminal ? " (terminal)" : "", d.c_str());
              same = false;
            }
          }
        }
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A paste whose character is split where the count runs out, ending with
// the input, is drawn once: the step that waits for the character's rest
// draws nothing.
TEST_F(PasteTest, APasteSplitInsideACharacterIsDrawnOnce) {
  fake_.is_terminal = true;
  zem::test::CapturedConsole console;
  Readline r;
  ReadStep step = ReadStep::editing;
  {
    Input in(false);
    readline::ScopedRead read(r, "> ");
    for (const std::string& piece : {kA + "\xE2\x82", "\xAC" + std::string(10, 'b')}) {
      in.feed(piece);
      while (step == ReadStep::editing && in.readable()) {
        step = r.read_key();
      }
    }
    in.end();
    while (step == ReadStep::editing && in.readable()) {
      step = r.read_key();
    }
  }
  EXPECT_EQ(step, ReadStep::input_ended);
  std::u32string line = std::u32string(1100, U'a') + U"\u20AC" + std::u32string(10, U'b');
  EXPECT_EQ(r.text, runes(line));
  Readline alone = editing(line, static_cast<std::int32_t>(line.size()));
  zem::test::CapturedConsole redraw;
  alone.refresh_line();
  EXPECT_EQ(console.out(), "> " + redraw.out());
}

// The one-shot read of a line from a terminal gives the line's bytes as they
// came, converted in the storage of its code points, and leaves what follows
// Enter.
TEST_F(PasteTest, AOneShotReadOfAPastedLineGivesItsBytes) {
  fake_.is_terminal = true;
  zem::test::CapturedConsole console;
  Input in(false);
  std::string text = times("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3000);
  in.feed(text + "\rrest");
  readline::Result<zem::String> line = readline::read_line("> ");
  ASSERT_TRUE(line.ok());
  EXPECT_TRUE(line.value().view() == text + "\n") << line.value().len() << " bytes";
  EXPECT_EQ(in.rest(), "rest");
}

}  // namespace
}  // namespace editor_test
