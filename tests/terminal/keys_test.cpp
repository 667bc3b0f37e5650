// UTF-8 key input: utf8_len over every byte, and utf8_getchar fed byte
// strings, checking each result and, through the result of the call after
// it, exactly which bytes a call consumed.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "terminal/term.hpp"
#include "tests/support/console_capture.hpp"

namespace term {
namespace {

using zem::test::CapturedConsole;

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (!out.empty()) {
      out += ' ';
    }
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out.empty() ? "(empty)" : out;
}

// Every result utf8_getchar gives for the input, up to the first "no value".
// The call after that must give no value again.
std::vector<std::int32_t> decode_all(const std::string& input) {
  CapturedConsole console(input);
  std::vector<std::int32_t> results;
  // Each call consumes at least one byte, so this bound is never reached by
  // a correct decoder.
  for (std::size_t calls = 0; calls <= input.size(); ++calls) {
    std::optional<std::int32_t> c = utf8_getchar();
    if (!c.has_value()) {
      EXPECT_FALSE(utf8_getchar().has_value()) << "input " << hex(input);
      return results;
    }
    results.push_back(*c);
  }
  ADD_FAILURE() << "more results than bytes for " << hex(input);
  return results;
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s.push_back(static_cast<char>(v));
  }
  return s;
}

std::string repeat(int byte, int count) {
  return std::string(static_cast<std::size_t>(count), static_cast<char>(byte));
}

TEST(Utf8LenTest, EveryByteAgainstItsRange) {
  struct Range {
    int lo, hi;
    std::int32_t len;
  };
  const Range ranges[] = {{128, 255, 0}, {64, 127, 1}, {32, 63, 2}, {16, 31, 3},
                          {8, 15, 4},    {4, 7, 5},    {2, 3, 6},   {0, 1, 7}};
  for (int b = 0; b < 256; ++b) {
    std::int32_t expected = -1;
    for (const Range& r : ranges) {
      if (b >= r.lo && b <= r.hi) {
        expected = r.len;
      }
    }
    EXPECT_EQ(utf8_len(static_cast<std::uint8_t>(b)), expected) << "byte " << b;
  }
}

struct DecodeCase {
  const char* name;
  std::string input;
  std::vector<std::int32_t> results;  // in order, then no value
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name << ": " << hex(c.input);
}

class Utf8GetcharTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8GetcharTest, ResultsAndConsumption) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decode_all(c.input), c.results) << "input " << hex(c.input);
}

const DecodeCase kDecodeCases[] = {
    // Well-formed characters of each length.
    {"ascii", "a", {97}},
    {"two_bytes", bytes({0xC3, 0xA9}), {233}},
    {"three_bytes", bytes({0xE2, 0x82, 0xAC}), {8364}},
    {"four_bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), {0x1F600}},
    {"mixed_text",
     "a" + bytes({0xC3, 0xA9}) + "b" + bytes({0xE2, 0x82, 0xAC}),
     {97, 233, 98, 8364}},
    {"largest_of_each_length",
     bytes({0x7F, 0xDF, 0xBF, 0xEF, 0xBF, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF}),
     {127, 2047, 65535, 0x10FFFF}},
    {"smallest_of_each_length",
     bytes({0x00, 0xC2, 0x80, 0xE0, 0xA0, 0x80, 0xF0, 0x90, 0x80, 0x80}),
     {0, 128, 2048, 0x10000}},
    // The escape byte comes alone; what follows is left for the next call.
    {"escape_then_bracket", "\x1b[A", {27, 91, 65}},
    // NUL is the code point 0, like the end-of-input marker.
    {"nul", bytes({0x00}), {0}},
    {"nul_then_letter", bytes({0x00, 'a'}), {0, 97}},
    {"empty", "", {}},
    // A continuation byte where a character should begin: only it is read.
    {"stray_continuation", bytes({0x80, 'x'}), {-1, 'x'}},
    {"stray_continuations", bytes({0xBF, 0x80, 0xA9}), {-1, -1, -1}},
    // A byte other than a continuation inside a character is consumed.
    {"two_bytes_broken_by_letter", bytes({0xC3, 'A', 'b'}), {-1, 98}},
    {"three_bytes_broken_by_letter", bytes({0xE2, 'A', 0x82}), {-1, -1}},
    {"four_bytes_broken_at_end", bytes({0xF0, 0x9F, 0x98, 'z', 'y'}), {-1, 'y'}},
    {"lead_byte_inside_character", bytes({0xC3, 0xC3, 0xA9}), {-1, -1}},
    {"nul_inside_character", bytes({0xC3, 0x00, 'q'}), {-1, 'q'}},
    {"escape_inside_character", bytes({0xE2, 0x82, 0x1B, '['}), {-1, '['}},
    // Input that ends inside a character gives 0, then no value.
    {"truncated_two", bytes({0xC3}), {0}},
    {"truncated_three", bytes({0xE2, 0x82}), {0}},
    {"truncated_four", bytes({0xF0, 0x9F, 0x98}), {0}},
    {"truncated_seven", bytes({0xFF, 0xBF, 0xBF}), {0}},
    // Overlong forms, surrogates and values beyond U+10FFFF pass unchecked.
    {"overlong_nul", bytes({0xC0, 0x80}), {0}},
    {"overlong_slash", bytes({0xC0, 0xAF}), {'/'}},
    {"overlong_three", bytes({0xE0, 0x80, 0xAF}), {'/'}},
    {"first_surrogate", bytes({0xED, 0xA0, 0x80}), {55296}},
    {"last_surrogate", bytes({0xED, 0xBF, 0xBF}), {57343}},
    {"above_max", bytes({0xF4, 0x90, 0x80, 0x80}), {0x110000}},
    {"largest_four", bytes({0xF7, 0xBF, 0xBF, 0xBF}), {0x1FFFFF}},
    // The old five- to seven-byte forms, 0xF8 to 0xFF.
    {"five_bytes", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), {2097152}},
    {"largest_five", bytes({0xFB, 0xBF, 0xBF, 0xBF, 0xBF}), {67108863}},
    {"six_bytes_top", bytes({0xFD}) + repeat(0xBF, 5), {2147483647}},
    {"six_bytes_bit_30", bytes({0xFD}) + repeat(0x80, 5), {1 << 30}},
    {"seven_bytes_ff_all_ones", bytes({0xFF}) + repeat(0xBF, 6), {-1}},
    {"seven_bytes_fe_all_ones", bytes({0xFE}) + repeat(0xBF, 6), {-1}},
    {"seven_bytes_zero", bytes({0xFE}) + repeat(0x80, 6), {0}},
    {"seven_bytes_high_bits_lost", bytes({0xFE, 0x84}) + repeat(0x80, 5), {0}},
    {"seven_bytes_bit_31", bytes({0xFE, 0x82}) + repeat(0x80, 5), {INT32_MIN}},
    {"seven_bytes_then_letter", bytes({0xFF}) + repeat(0x80, 6) + "k", {0, 'k'}},
    {"ff_broken_by_letter", bytes({0xFF, 'a', 'b'}), {-1, 'b'}},
    {"f8_alone", bytes({0xF8}), {0}},
};

std::string case_name(const ::testing::TestParamInfo<DecodeCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8GetcharTest, ::testing::ValuesIn(kDecodeCases), case_name);

// The length of a character by its first byte, and the bits of that byte
// it keeps, as the decoding table gives them.
struct Form {
  int lo, hi;
  int length;  // bytes read in all
  int keep;    // mask of the first byte's bits
};
constexpr Form kForms[] = {{0xC0, 0xDF, 2, 0x1F}, {0xE0, 0xEF, 3, 0x0F}, {0xF0, 0xF7, 4, 0x07},
                           {0xF8, 0xFB, 5, 0x03}, {0xFC, 0xFD, 6, 0x01}, {0xFE, 0xFF, 7, 0x00}};

TEST(Utf8GetcharSweepTest, SingleByteFirstBytes) {
  for (int b = 0; b < 0xC0; ++b) {
    SCOPED_TRACE(b);
    std::int32_t expected = b < 0x80 ? b : -1;
    EXPECT_EQ(decode_all(bytes({b, 'Z'})), (std::vector<std::int32_t>{expected, 'Z'}));
  }
}

TEST(Utf8GetcharSweepTest, EveryLeadByteReadsItsLength) {
  for (const Form& form : kForms) {
    for (int b = form.lo; b <= form.hi; ++b) {
      SCOPED_TRACE(testing::Message() << "lead byte " << b);
      // Complete, with the continuation 0x81 each time: the kept bits, then
      // a 1 in every six-bit group, cut to 32 bits.
      std::uint64_t value = static_cast<std::uint64_t>(b & form.keep);
      for (int i = 1; i < form.length; ++i) {
        value = (value << 6) | 1;
      }
      std::string whole = bytes({b}) + repeat(0x81, form.length - 1);
      EXPECT_EQ(decode_all(whole + "Z"),
                (std::vector<std::int32_t>{
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(value)), 'Z'}));
      // Cut short after every possible number of bytes: 0, and nothing left.
      for (int have = 1; have < form.length; ++have) {
        SCOPED_TRACE(testing::Message() << "cut after " << have << " bytes");
        EXPECT_EQ(decode_all(whole.substr(0, static_cast<std::size_t>(have))),
                  (std::vector<std::int32_t>{0}));
      }
      // Broken by a letter at every position: -1, the letter is gone, the
      // byte after it comes next.
      for (int at = 1; at < form.length; ++at) {
        SCOPED_TRACE(testing::Message() << "letter at " << at);
        std::string broken = whole.substr(0, static_cast<std::size_t>(at)) + "Q" + "Z";
        EXPECT_EQ(decode_all(broken), (std::vector<std::int32_t>{-1, 'Z'}));
      }
    }
  }
}

TEST(Utf8GetcharSweepTest, EverySecondByteOfATwoByteForm) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(testing::Message() << "second byte " << b);
    std::int32_t expected = b >= 0x80 && b <= 0xBF ? (0x03 << 6) | (b & 0x3F) : -1;
    EXPECT_EQ(decode_all(bytes({0xC3, b, 'Z'})), (std::vector<std::int32_t>{expected, 'Z'}));
  }
}

}  // namespace
}  // namespace term
