// UTF-8 key decoding, byte for byte: the value of each call and, through the
// calls after it, exactly how many bytes each call consumed.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terminal/term.hpp"
#include "tests/support/console_capture.hpp"

namespace term {
namespace {

using Results = std::vector<std::optional<std::int32_t>>;
// Converts to an empty optional inside a Results list, so the end of input stays distinct from the
// values 0 and -1, which the decoder also returns.
constexpr std::nullopt_t kEnd = std::nullopt;

// Every result utf8_getchar gives for the input, up to and including the
// first "no value". Never more calls than there are bytes, plus one: each
// call that gives a value consumes at least one byte.
Results decode_all(const std::string& input) {
  // Has to stay alive for the whole loop: utf8_getchar takes no argument and reads what this
  // console supplies.
  zem::test::CapturedConsole console(input);
  Results results;
  // The <= allows one call more than there are bytes: "a" needs two, one for 97 and one for the
  // end.
  for (std::size_t i = 0; i <= input.size(); ++i) {
    std::optional<std::int32_t> r = utf8_getchar();
    results.push_back(r);
    if (!r.has_value()) {
      return results;
    }
  }
  ADD_FAILURE() << "still giving values after all " << input.size() << " bytes";
  return results;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and index
    // before the table. As unsigned, 0xC3 gives 12 and 3, hence "C3".
    auto b = static_cast<unsigned char>(ch);
    if (!out.empty()) {
      out += ' ';
    }
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out.empty() ? "(empty)" : out;
}

std::string repeat(char byte, int n) {
  return std::string(static_cast<std::size_t>(n), byte);
}

// The documented ranges, written out as ranges.
std::int32_t documented_len(int c) {
  // Tested from the top down, so each step needs only its lower bound: 40 fails the tests for 128
  // and 64, passes the one for 32 and gives 2.
  if (c >= 128) {
    return 0;
  }
  if (c >= 64) {
    return 1;
  }
  if (c >= 32) {
    return 2;
  }
  if (c >= 16) {
    return 3;
  }
  if (c >= 8) {
    return 4;
  }
  if (c >= 4) {
    return 5;
  }
  if (c >= 2) {
    return 6;
  }
  return 7;  // 1, and 0 as well
}

TEST(Utf8Len, EveryByteFallsInItsDocumentedRange) {
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(utf8_len(static_cast<std::uint8_t>(c)), documented_len(c));
  }
}

// The expected list has to finish with kEnd, since decode_all records the end as well.
struct Case {
  const char* name;
  std::string input;
  Results expected;
};

TEST(Utf8Getchar, EdgeCases) {
  // Literals are split where a letter such as A or b follows a hex escape, which would otherwise
  // swallow it as another digit. Inputs holding a NUL are built with an explicit length. Values
  // past 32 bits keep their low half: 0xFE 0x84 and five zero payloads make 4 << 30, which is
  // 2^32, and so 0.
  const Case cases[] = {
      {"ASCII letter", "a", {97, kEnd}},
      {"two-byte e acute", "\xc3\xa9", {233, kEnd}},
      {"three-byte euro sign", "\xe2\x82\xac", {8364, kEnd}},
      {"four-byte emoji", "\xf0\x9f\x98\x80", {0x1F600, kEnd}},
      {"escape alone, [ left for the next call", "\x1b[", {27, 91, kEnd}},
      {"stray continuation byte, next call at the byte after", "\x80z", {-1, 'z', kEnd}},
      {"bad second byte is lost",
       "\xc3"
       "Ab",
       {-1, 98, kEnd}},
      {"end inside a character", "\xe2\x82", {0, kEnd}},
      {"end right after a lead byte", "\xc3", {0, kEnd}},
      {"overlong NUL", "\xc0\x80", {0, kEnd}},
      {"overlong slash", "\xc0\xaf", {0x2F, kEnd}},
      {"overlong three-byte form", "\xe0\x80\xaf", {0x2F, kEnd}},
      {"high surrogate", "\xed\xa0\x80", {55296, kEnd}},
      {"low surrogate", "\xed\xbf\xbf", {57343, kEnd}},
      {"largest scalar value", "\xf4\x8f\xbf\xbf", {0x10FFFF, kEnd}},
      {"one beyond U+10FFFF", "\xf4\x90\x80\x80", {0x110000, kEnd}},
      {"largest four-byte form", "\xf7\xbf\xbf\xbf", {0x1FFFFF, kEnd}},
      {"five-byte form", "\xf8\x88\x80\x80\x80", {2097152, kEnd}},
      {"six-byte form, largest", "\xfd" + repeat('\xbf', 5), {2147483647, kEnd}},
      {"0xFF with six continuation bytes wraps to -1", "\xff" + repeat('\xbf', 6), {-1, kEnd}},
      {"0xFE with six zero payloads", "\xfe" + repeat('\x80', 6), {0, kEnd}},
      {"0xFE 0x84: the high bits are lost", "\xfe\x84" + repeat('\x80', 5), {0, kEnd}},
      {"NUL byte", std::string(1, '\0'), {0, kEnd}},
      {"NUL between letters", std::string("a\0b", 3), {'a', 0, 'b', kEnd}},
      {"empty input", "", {kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ": " << hex(c.input));
    EXPECT_EQ(decode_all(c.input), c.expected);
  }
}

TEST(Utf8Getchar, MalformedInputConsumesExactlyWhatItShould) {
  // What follows the -1 shows where reading resumed. In E2 C3 A9 z the C3 is used up with the E2,
  // so A9 is met as a stray byte, giving a second -1 before the z. Input that ends too early gives
  // 0 instead.
  const Case cases[] = {
      {"lead byte then a letter",
       "\xe2"
       "Ab",
       {-1, 'b', kEnd}},
      {"two good bytes then a letter",
       "\xe2\x82"
       "Ab",
       {-1, 'b', kEnd}},
      {"lead byte then another lead byte", "\xe2\xc3\xa9z", {-1, -1, 'z', kEnd}},
      {"lead byte then NUL", std::string("\xc3\0z", 3), {-1, 'z', kEnd}},
      {"lead byte then escape", "\xc3\x1b[", {-1, '[', kEnd}},
      {"run of continuation bytes", "\x80\xbf\x80", {-1, -1, -1, kEnd}},
      {"lone 0xFF", "\xff", {0, kEnd}},
      {"0xFF then a letter",
       "\xff"
       "ab",
       {-1, 'b', kEnd}},
      {"0xF8 lead with only three continuation bytes", "\xf8\x88\x80\x80", {0, kEnd}},
      {"0xFC lead cut by a letter after four",
       "\xfc\x80\x80\x80\x80"
       "ab",
       {-1, 'b', kEnd}},
      {"good character after a malformed one", "\xc3(\xc3\xa9", {-1, 233, kEnd}},
      {"end after a malformed character", "\xc3(", {-1, kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ": " << hex(c.input));
    EXPECT_EQ(decode_all(c.input), c.expected);
  }
}

// The form of each lead byte: how many bytes it announces and which of its
// bits it keeps.
struct Form {
  // Both ends are inclusive.
  int first, last;  // range of lead bytes
  int len;          // bytes in all
  std::uint32_t mask;
};
// The rows cover 0xC0 to 0xFF without a gap or overlap. Both seven-byte leads have mask 0, so
// their value comes from the continuation bytes alone.
constexpr Form kForms[] = {
    {0xC0, 0xDF, 2, 0x1F}, {0xE0, 0xEF, 3, 0x0F}, {0xF0, 0xF7, 4, 0x07},
    {0xF8, 0xFB, 5, 0x03}, {0xFC, 0xFD, 6, 0x01}, {0xFE, 0xFF, 7, 0x00},
};

TEST(Utf8Getchar, EverySingleByteBelow0xC0) {
  for (int c = 0; c < 0xC0; ++c) {
    SCOPED_TRACE(c);
    // Braces make a string of these two characters; parentheses would select the constructor
    // taking a count and a character.
    std::string input{static_cast<char>(c), 'z'};
    std::int32_t expected = c < 0x80 ? c : -1;
    EXPECT_EQ(decode_all(input), (Results{expected, 'z', kEnd}));
  }
}

TEST(Utf8Getchar, EveryLeadByteReadsItsLengthAndNoMore) {
  for (const Form& form : kForms) {
    for (int lead = form.first; lead <= form.last; ++lead) {
      // 0xBF continuation bytes: six payload bits each, all ones.
      std::string input(1, static_cast<char>(lead));
      input += repeat('\xbf', form.len - 1);
      input += 'z';
      // Held in 64 bits because a seven-byte form carries 36 payload bits. For lead 0xC3 the mask
      // leaves 3, and one round gives (3 << 6) | 0x3F = 255.
      std::uint64_t value = static_cast<std::uint32_t>(lead) & form.mask;
      for (int i = 1; i < form.len; ++i) {
        value = (value << 6) | 0x3F;
      }
      // Keeps the low 32 bits: 36 ones become 0xFFFFFFFF, which is -1 as a signed value.
      auto expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
      SCOPED_TRACE(hex(input));
      EXPECT_EQ(decode_all(input), (Results{expected, 'z', kEnd}));
    }
  }
}

TEST(Utf8Getchar, TruncationAtEveryPositionGivesZero) {
  for (const Form& form : kForms) {
    // Stops one short of the full count of continuation bytes, so the character is incomplete each
    // time: for 0xE0 the inputs are E0 and E0 80.
    for (int present = 0; present < form.len - 1; ++present) {
      std::string input(1, static_cast<char>(form.first));
      input += repeat('\x80', present);
      SCOPED_TRACE(hex(input));
      EXPECT_EQ(decode_all(input), (Results{0, kEnd}));
    }
  }
}

TEST(Utf8Getchar, ABadByteAtEveryPositionIsConsumedWithIt) {
  // The offending byte may be ASCII, a lead byte or NUL: all are lost.
  const char offenders[] = {'A', '\xc3', '\0', '\x7f', '\xff'};
  for (const Form& form : kForms) {
    // At most len - 2 good bytes come first, so the offender stands where a continuation byte is
    // still due.
    for (int good = 0; good < form.len - 1; ++good) {
      for (char offender : offenders) {
        std::string input(1, static_cast<char>(form.last));
        input += repeat('\xa5', good);
        // Appends a single char, so the NUL offender is really added.
        input += offender;
        input += 'z';
        SCOPED_TRACE(hex(input));
        // Were a 0xC3 offender left unread, the next call would pair it with the z and give a
        // second -1 instead of 'z'.
        EXPECT_EQ(decode_all(input), (Results{-1, 'z', kEnd}));
      }
    }
  }
}

TEST(Utf8Getchar, ATextOfMixedWidthsDecodesInOrder) {
  const std::string input = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n";
  EXPECT_EQ(decode_all(input), (Results{'a', 233, 8364, 0x1F600, '\n', kEnd}));
}

TEST(Utf8Getchar, StaysAtTheEndOnceThere) {
  // Calls the decoder directly because decode_all stops at the first end and could not show a
  // second one.
  zem::test::CapturedConsole console("x");
  EXPECT_EQ(utf8_getchar(), std::optional<std::int32_t>('x'));
  EXPECT_EQ(utf8_getchar(), std::nullopt);
  EXPECT_EQ(utf8_getchar(), std::nullopt);
}

TEST(Utf8Getchar, WritesNothing) {
  // Takes both failure paths: C3 with "(" is malformed and gives -1, then E2 82 is cut short and
  // gives 0.
  zem::test::CapturedConsole console("\xc3(\xe2\x82");
  while (utf8_getchar().has_value()) {
  }
  EXPECT_EQ(console.out(), "");
  EXPECT_EQ(console.err(), "");
}

}  // namespace
}  // namespace term
