// Input that is no terminal, taken a run of text at a time, and the one-shot
// read that keeps such a line as the bytes it came in: whatever the input,
// every read must write, return, leave unread and report exactly what one key
// at a time does (a loop driven here: each key decoded on its own with
// read_char, then analysed and executed, as the read did before it took
// runs).
// Random streams of text, malformed and cut-short sequences, longer forms of
// control keys, editing keys and escapes, through input buffers of many
// sizes and under lowered line limits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "editor/internal.hpp"
#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

// What a read did: its line (as UTF-8, or as code points), or that the input
// ended first, or the fatal report it ended with; what it wrote, and what it
// left unread.
struct Outcome {
  std::optional<std::string> line;   // UTF-8, for the reads that give a string
  std::optional<Runes> code_points;  // for the read that gives code points
  bool input_ended = false;          // the error result
  std::string panic;                 // the report's message, empty for none
  std::string out;                   // standard output
  std::string rest;                  // standard input left unread

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::string hex(const std::string& bytes) {
  std::string s;
  const char* digits = "0123456789abcdef";
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      s += static_cast<char>(b);
    } else {
      s += "\\x";
      s += digits[b >> 4];
      s += digits[b & 15];
    }
  }
  return s;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "line " << (o.line ? hex(*o.line) : "-") << "; code points "
     << (o.code_points ? std::to_string(o.code_points->len()) : "-") << "; input ended "
     << o.input_ended << "; panic \"" << o.panic << "\"; out " << hex(o.out) << "; rest "
     << hex(o.rest);
  return os;
}

enum class Read {
  per_key,        // one key at a time, driven here, giving UTF-8
  per_key_utf8,   // the same, giving code points
  one_shot,       // readline::read_line
  record_utf8,    // Readline::read_line_utf8
  record_string,  // Readline::read_line
  in_steps,       // Readline::read_key until the line ends, giving code points
};

// Runs one read of input through standard input with a buffer of buffer
// bytes (0: the stream's own).
Outcome run(Read how, const std::string& input, std::size_t buffer) {
  Outcome o;
  zem::test::CapturedConsole console(input);
  if (buffer > 0) {
    std::setvbuf(stdin, nullptr, _IOFBF, buffer);
  }
  try {
    if (how == Read::per_key || how == Read::per_key_utf8) {
      Readline r;
      {
        readline::ScopedRead read(r, "> ");
        for (;;) {
          readline::Result<std::int32_t> c = r.read_char();
          if (!c.ok()) {
            o.input_ended = true;
            break;
          }
          if (r.execute(r.analyse(c.value()), c.value())) {
            break;
          }
        }
      }
      if (!o.input_ended) {
        if (how == Read::per_key) {
          o.line = std::string(readline::Array_rune_string(r.text).view());
        } else {
          o.code_points = r.text;
        }
      }
    } else if (how == Read::in_steps) {
      Readline r;
      readline::ReadStep step = readline::ReadStep::editing;
      {
        readline::ScopedRead read(r, "> ");
        while (step == readline::ReadStep::editing) {
          step = r.read_key();
        }
      }
      o.input_ended = step == readline::ReadStep::input_ended;
      if (!o.input_ended) {
        o.code_points = r.text;
      }
    } else if (how == Read::record_utf8) {
      Readline r;
      readline::Result<Runes> line = r.read_line_utf8("> ");
      o.input_ended = !line.ok();
      if (line.ok()) {
        o.code_points = line.value();
      }
    } else {
      Readline r;
      readline::Result<zem::String> line =
          how == Read::one_shot ? readline::read_line("> ") : r.read_line("> ");
      o.input_ended = !line.ok();
      if (line.ok()) {
        o.line = std::string(line.value().view());
      }
    }
  } catch (const Panicked& p) {
    o.panic = p.message;
  }
  o.out = console.out();
  // After a report the read stopped where it stopped; nothing says where
  // that must be.
  if (o.panic.empty()) {
    for (int ch = std::getc(stdin); ch != EOF; ch = std::getc(stdin)) {
      o.rest += static_cast<char>(ch);
    }
  }
  return o;
}

// Byte strings that need the key decoder's own reading, or that sit at the
// edges of what is text as it came.
const std::vector<std::string> kOddBytes = {
    "\x80",
    "\xBF",
    "\xC0\x80",
    "\xC1\xBF",
    "\xC0\x81",  // longer forms of NUL, DEL, Ctrl-A
    "\xC0\x8A",
    "\xC0\x9B",
    "\xC1\x81",  // of Enter, Escape, 'A'
    "\xE0\x80\x80",
    "\xE0\x9F\xBF",
    "\xE0\x81\x81",
    "\xE0\xA0\x80",  // E0: shortest from A0
    "\xED\x9F\xBF",
    "\xED\xA0\x80",
    "\xED\xBF\xBF",
    "\xEE\x80\x80",  // around the surrogates
    "\xF0\x80\x80\x80",
    "\xF0\x8F\xBF\xBF",
    "\xF0\x90\x80\x80",  // F0: shortest from 90
    "\xF4\x8F\xBF\xBF",
    "\xF4\x90\x80\x80",
    "\xF5\x80\x80\x80",  // beyond U+10FFFF
    "\xF7\xBF\xBF\xBF",
    "\xF8\x88\x80\x80\x80",
    "\xFC\x84\x80\x80\x80\x80",  // longer forms
    "\xFE\x80\x80\x80\x80\x80\x80",
    "\xFE",
    "\xFF",
    "\xFF\x80\x80\x80\x80\x80\x80",
    "\xC2",
    "\xE2\x82",
    "\xF0\x9F\x98",
    "\xC3"
    "A",
    "\xE2"
    "b",  // cut short or broken
    "\xC3\xBF",
    "\xC2\x80",
    "\xDF\xBF",
    "\xEF\xBF\xBF",
    "\xF4\x8F\xBF\xBF",  // edges of text
};

const std::vector<std::string> kEscapes = {
    "\x1b[A",  "\x1b[B",  "\x1b[C",    "\x1b[D",    "\x1b[H",  "\x1b[F", "\x1b[1~",  "\x1b[4~",
    "\x1b[3~", "\x1b[2~", "\x1b[1;5C", "\x1b[1;5D", "\x1b[5~", "\x1bx",  "\x1b\x1b", "\x1b[",
};

// A key stream: runs of printable ASCII and of other characters, the odd
// byte strings above, control keys, escapes; mostly ended by Enter or
// another key that ends a line, with bytes after it.
std::string random_stream(std::mt19937& rng) {
  auto pick = [&rng](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng));
  };
  std::string s;
  std::size_t tokens = pick(14);
  bool text_only = pick(3) == 0;
  for (std::size_t t = 0; t < tokens; ++t) {
    std::size_t kind = text_only ? pick(2) : pick(9);
    if (kind == 0) {
      std::size_t len = pick(4) == 0 ? 100 + pick(3000) : 1 + pick(30);
      for (std::size_t i = 0; i < len; ++i) {
        s += static_cast<char>(0x20 + pick(95));
      }
    } else if (kind == 1) {
      std::size_t len = 1 + (pick(4) == 0 ? pick(800) : pick(20));
      std::size_t width = pick(4);
      for (std::size_t i = 0; i < len; ++i) {
        std::size_t w = width == 3 ? pick(3) : width;
        std::uint32_t c = w == 0   ? 0x80 + static_cast<std::uint32_t>(pick(0x780))
                          : w == 1 ? 0x800 + static_cast<std::uint32_t>(pick(0xF800))
                                   : 0x10000 + static_cast<std::uint32_t>(pick(0x100000));
        editor_test::append_utf8(s, c);
        if (pick(8) == 0) {
          s += static_cast<char>(0x20 + pick(95));
        }
      }
    } else if (kind <= 3) {
      s += kOddBytes[pick(kOddBytes.size())];
    } else if (kind <= 5) {
      // A control key (but the ones that end the line) or DEL.
      std::size_t c = pick(33);
      if (c == 32) {
        s += '\x7f';
      } else if (c != 0 && c != 3 && c != 4 && c != 10 && c != 13) {
        s += static_cast<char>(c);
      }
    } else if (kind == 6) {
      s += kEscapes[pick(kEscapes.size())];
    } else {
      s += static_cast<char>(0x20 + pick(95));
    }
  }
  static const char* const kEnders[] = {"\n", "\r", "\x04", "\x03", "\0", ""};
  std::size_t ender = pick(6);
  s += ender == 4 ? std::string(1, '\0') : std::string(kEnders[ender]);
  if (pick(2) == 0) {
    s += "after\xC3\xA9\n";
  }
  return s;
}

class PipeInputTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    fake_.is_terminal = false;
  }

  // Each read against the per-key one, on input through a buffer of buffer
  // bytes; true when all agreed.
  static bool agree(const std::string& input, std::size_t buffer, const std::string& trace) {
    SCOPED_TRACE(trace + "; input " + hex(input) + "; buffer " + std::to_string(buffer));
    Outcome bytes = run(Read::per_key, input, buffer);
    Outcome code_points = run(Read::per_key_utf8, input, buffer);
    Outcome one_shot = run(Read::one_shot, input, buffer);
    Outcome record_string = run(Read::record_string, input, buffer);
    Outcome record_utf8 = run(Read::record_utf8, input, buffer);
    Outcome in_steps = run(Read::in_steps, input, buffer);
    EXPECT_EQ(one_shot, bytes);
    EXPECT_EQ(record_string, bytes);
    EXPECT_EQ(record_utf8, code_points);
    EXPECT_EQ(in_steps, code_points);
    return one_shot == bytes && record_string == bytes && record_utf8 == code_points &&
           in_steps == code_points;
  }
};

// Every case of the pipe tests of the program, and the edges of a run: each
// read gives what one key at a time gives.
TEST_F(PipeInputTest, ReadsAgreeWithOneKeyAtATimeOnTheKnownCases) {
  std::vector<std::string> inputs = {
      "abc\n",
      "abc\rdef\n",
      "\n",
      "hi\x04",
      "\x04",
      "hi\x04more\n",
      "hi\x03",
      std::string("h\0zz\n", 5),
      "h\x80zz\n",
      "h\xc3"
      "Abc\n",
      "h\xff\n",
      "h\xe2\x82",
      "a\tb\x02\x0b"
      "c\n",
      "\xc3\xbf\n",
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\n",
      "\xf0\x9f\x98\x80!\x04",
      "\xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80"
      "a\n",
      std::string(5000, 'x') + "\n",
      "abx\x7f"
      "c\n",
      "abx\x08"
      "c\n",
      "ab\x1b[Dc\n",
      "bc\x01"
      "a\n",
      "xyz\x15ok\n",
      "ab cd\x17x\n",
      "a\x1b[5~b\n",
      "",
      "abc",
      "abc\x7f",
      "\xc3\xa9",
      "ab\x1b",
      "ab\x1b[",
      "ab\x1b[1;5",
  };
  for (const std::string& odd : kOddBytes) {
    inputs.push_back("ab" + odd + "cd\n");
    inputs.push_back(odd + "\n");
  }
  // Each edge of a 16-byte block, before and after a character of each length.
  for (std::size_t at = 0; at < 36; ++at) {
    for (const char* c : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\x7f", "\x1f", "\x80"}) {
      inputs.push_back(std::string(at, 'a') + c + std::string(40 - at, 'b') + "\n");
    }
  }
  for (const std::string& input : inputs) {
    for (std::size_t buffer : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
      if (!agree(input, buffer, "known case")) {
        return;
      }
    }
  }
}

// The one-shot read keeps its line in the bytes it came in (one byte of
// memory a byte, where code points take four) through text, keys that do
// nothing, characters cut off by the end of the input buffer and the key
// that ends the line; only a key that needs code points widens it.
TEST_F(PipeInputTest, TheOneShotLineStaysInItsBytesUntilAKeyNeedsCodePoints) {
  struct Case {
    const char* name;
    std::string input;
    std::string bytes;  // the line's bytes before the key given back
    int key;            // the first byte of that key
    bool widened;
  };
  const Case cases[] = {
      {"text, then Enter", "abc d\n", "abc d", '\n', false},
      {"keys that do nothing",
       "a\tb\x02\x1f"
       "c\r",
       "abc", '\r', false},
      {"characters cut off by the buffer",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x\xf0\x9f\x98\x80\x04",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80x\xf0\x9f\x98\x80", 4, false},
      {"a longer form of a letter is the letter",
       "a\xc1\x81"
       "b\x03",
       "aAb", 3, false},
      {"Backspace", "ab\x7f", "", 0x7f, true},
      {"an escape", "ab\x1b[D", "", 0x1b, true},
      {"a longer form of Ctrl-A", "ab\xc0\x81", "", 0xc0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zem::test::CapturedConsole console(c.input);
    std::setvbuf(stdin, nullptr, _IOFBF, 3);
    Readline r;
    readline::ScopedRead read(r, "> ");
    readline::detail::PlainLine plain;
    readline::detail::KeyBytes key = readline::detail::take_plain_text(r, &plain, true);
    ASSERT_FALSE(key.ended);
    EXPECT_EQ(key.bytes[0], c.key);
    EXPECT_EQ(plain.widened, c.widened);
    EXPECT_EQ(std::string(plain.bytes.data(), static_cast<std::size_t>(plain.bytes.len())),
              c.bytes);
    EXPECT_EQ(r.text.len(), c.widened ? 2 : 0);
  }
}

// Lines at the longest line and just short of it or past it, in code points
// and in bytes, then ended, or shortened by an editing key first: the report
// comes where it comes one key at a time (a character past the longest line
// at once, bytes past it only once the line has ended), and a line made
// short again ends without one.
TEST_F(PipeInputTest, TheLongestLineHoldsAsOneKeyAtATime) {
  const std::vector<std::string> characters = {"x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  const std::vector<std::string> endings = {"\n",
                                            "\x04",
                                            "\x15"
                                            "ab\n",
                                            "\x7f\n",
                                            "\x01z\n",
                                            "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\n"};
  for (std::int32_t longest : {10, 40}) {
    zem::test::TestEnvironment limit;
    limit.limit_line(longest);
    for (const std::string& c : characters) {
      auto per_byte = static_cast<std::int32_t>(c.size());
      for (std::int32_t count : {longest / per_byte - 1, longest / per_byte, longest / per_byte + 1,
                                 longest - 2, longest - 1, longest}) {
        std::string text;
        for (std::int32_t i = 0; i < count; ++i) {
          text += c;
        }
        for (const std::string& ending : endings) {
          for (std::size_t buffer : {std::size_t{0}, std::size_t{3}, std::size_t{16}}) {
            if (!agree(text + ending, buffer, "longest line " + std::to_string(longest))) {
              return;
            }
          }
        }
      }
    }
  }
}

// Random streams, through input buffers of random sizes, and a third of them
// under a lowered longest line.
TEST_F(PipeInputTest, ReadsAgreeWithOneKeyAtATimeOnRandomStreams) {
  std::mt19937 rng(20261222);
  const std::size_t buffers[] = {0, 1, 2, 3, 5, 7, 16, 17, 31, 64, 100, 4096};
  int failures = 0;
  for (int n = 0; n < 3000 && failures < 3; ++n) {
    std::string input = random_stream(rng);
    std::size_t buffer = buffers[rng() % std::size(buffers)];
    zem::test::TestEnvironment limit;
    std::int32_t longest = 0;
    if (rng() % 3 == 0) {
      longest = static_cast<std::int32_t>(2 + rng() % 300);
      limit.limit_line(longest);
    }
    if (!agree(input, buffer,
               "stream " + std::to_string(n) + ", longest line " + std::to_string(longest))) {
      ++failures;
    }
  }
}

}  // namespace
}  // namespace editor_test
