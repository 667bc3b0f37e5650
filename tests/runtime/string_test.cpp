// String and StackText: owned copies, joining, byte searches, slices and the
// decimal forms that end up inside control sequences.
#include "runtime/string.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "runtime/fatal.hpp"
#include "tests/support/test_environment.hpp"

namespace zem {
namespace {

// Compares string results byte for byte with literals, mostly through tables of cases walked under
// a SCOPED_TRACE that names the failing row. Inputs with NUL or high bytes come from a
// string_view, whose length is explicit where a NUL lies inside, and results are read back through
// view() with their stored length, so a NUL cuts neither short. The overflow test swaps the panic
// hook for one that throws, which turns a fatal report into something it can catch. Number
// formatting is checked three ways: against literals, against std::to_string, and between
// StackText and int_to_string.
std::string str(String s) {
  return std::string(s.view());
}

String bytes(std::string_view b) {
  return String::copy_of(b);
}

TEST(StringCopyOf, OwnsItsBytes) {
  char source[] = "abcdef";
  String copy = String::copy_of(source, 6);
  // Both ends of the source change after the copy; a String that shared the array would read
  // "XbcdeY" below.
  source[0] = 'X';
  source[5] = 'Y';
  EXPECT_EQ(str(copy), "abcdef");
  EXPECT_NE(copy.data(), source);
}

TEST(StringCopyOf, KeepsEveryByteIncludingNulAndHighBytes) {
  std::string all;
  // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
  // not end.
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
  }
  String copy = String::copy_of(all);
  EXPECT_EQ(copy.len(), 256);
  EXPECT_EQ(str(copy), all);
  // The first byte is NUL, so the expected view needs its explicit length of 3; built from the
  // bare literal it would be empty.
  EXPECT_EQ(String::copy_of(all.data(), 3), bytes(std::string_view("\0\1\2", 3)));
}

TEST(StringCopyOf, NoBytesIsTheEmptyString) {
  // The pointer is valid in each round, so the length alone decides: zero and negative lengths,
  // down to the smallest, count as no bytes.
  for (std::int32_t len : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(len);
    String s = String::copy_of("xyz", len);
    EXPECT_EQ(s.len(), 0);
    EXPECT_TRUE(s.empty());
    EXPECT_NE(s.data(), nullptr);  // it still goes to fwrite as a pointer
  }
  // A default string_view has a null data pointer as well as length 0.
  EXPECT_TRUE(String::copy_of(std::string_view()).empty());
}

TEST(StringLiteral, LengthLeavesOutTheTerminatingNul) {
  EXPECT_EQ(String("").len(), 0);
  EXPECT_EQ(String("asdf\n").len(), 5);
  EXPECT_EQ(String().len(), 0);
  EXPECT_EQ(String(), String(""));
}

TEST(StringConcatenation, Table) {
  struct Case {
    std::string_view a, b, joined;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a", "", "a"},
      {"", "b", "b"},
      {"abc", "def", "abcdef"},
      {"line", " \n", "line \n"},
      {"\xc3", "\xa9", "\xc3\xa9"},  // halves of one character meet again
      {std::string_view("a\0", 2), std::string_view("\0b", 2), std::string_view("a\0\0b", 4)},
  };
  // In the last row each side is 2 bytes with a NUL at the seam, so the join must be 4 bytes with
  // both NULs in the middle.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.a << "\" + \"" << c.b << '"');
    String joined = bytes(c.a) + bytes(c.b);
    EXPECT_EQ(joined.len(), static_cast<std::int32_t>(c.joined.size()));
    EXPECT_EQ(joined.view(), c.joined);
  }
}

TEST(StringConcatenation, BuildsANewStringAndLeavesBothSides) {
  String a = bytes("result not set (");
  String b = bytes("x");
  // The sum runs left to right, so the temporary made by a + b is itself the left side of the
  // second join.
  String joined = a + b + String(")");
  EXPECT_EQ(str(joined), "result not set (x)");
  EXPECT_EQ(str(a), "result not set (");
  EXPECT_EQ(str(b), "x");
  EXPECT_NE(joined.data(), a.data());
  // A long join, past any small initial capacity.
  String long_one;
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    // Each round joins onto the previous result, up to 3000 bytes, so a byte lost in any round
    // still shows in the one comparison after the loop.
    long_one = long_one + String("0123456789");
    expected += "0123456789";
  }
  EXPECT_EQ(str(long_one), expected);
}

struct TooLong {
  std::string message;
};

// A panic hook must not return. Throwing meets that and unwinds out of operator+ to the catch in
// the test; the message is copied into a std::string to travel with the exception.
[[noreturn]] void throw_too_long(String message) {
  throw TooLong{std::string(message.view())};
}

// A join whose length would pass the largest 32-bit length is reported
// before anything is allocated or read: the sides here only claim their
// lengths.
TEST(StringConcatenation, PastTheLargestLengthIsReported) {
  // Puts the earlier panic hook back when the test ends, however it is left.
  test::TestEnvironment env;
  env.on_panic(throw_too_long);
  static const char byte = 'x';
  struct Case {
    std::int32_t a, b;
  };
  // The limit is tried with the large side on the left, on the right and on both. In the third
  // case INT32_MAX / 2 + 1 is 1073741824, and twice that is 2147483648, one past the largest
  // length.
  for (Case c : {Case{INT32_MAX, 1}, Case{1, INT32_MAX}, Case{INT32_MAX / 2 + 1, INT32_MAX / 2 + 1},
                 Case{INT32_MAX, INT32_MAX}}) {
    SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
    try {
      (void)(String::borrow(&byte, c.a) + String::borrow(&byte, c.b));
      // Reached only if the join returned. The failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "joined without a report";
    } catch (const TooLong& e) {
      EXPECT_EQ(e.message, "string too long");
    }
  }
}

TEST(StringContains, Table) {
  struct Case {
    std::string_view haystack, needle;
    bool found;
  };
  const Case cases[] = {
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "a", true},
      {"abc", "c", true},
      {"abc", "b", true},
      {"abc", "ac", false},
      {"abc", "cb", false},
      {"aaab", "aab", true},  // the match starts after a false start
      {"abab", "bab", true},
      {"ab", "B", false},                        // exact bytes, no case folding
      {"\xe2\x82\xac", "\x82", true},            // a byte search, not a character search
      {std::string_view("x\0y", 3), "y", true},  // a NUL ends nothing
      {std::string_view("x\0y", 3), std::string_view("\0", 1), true},
      {"xy", std::string_view("\0", 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.haystack << "\" contains \"" << c.needle << '"');
    // An empty needle is found in every haystack, even an empty one. For "aaab" and "aab" the try
    // at offset 0 fails on the third byte and the match is at offset 1, so a search must step on
    // by one byte, not past what it has compared.
    EXPECT_EQ(bytes(c.haystack).contains(bytes(c.needle)), c.found);
  }
}

TEST(StringSubstr, Table) {
  // The offsets are h 0, the two-byte character 1 and 2, l 3 and 4, o 5. The range [2, 4)
  // therefore starts inside the character and gives its second byte and one l.
  const String s = bytes("h\xc3\xa9llo");  // 6 bytes
  struct Case {
    std::int32_t start, end;
    std::string_view part;
  };
  const Case cases[] = {
      {0, 6, "h\xc3\xa9llo"}, {0, 0, ""},  {6, 6, ""},      {0, 1, "h"},
      {1, 3, "\xc3\xa9"},     {5, 6, "o"}, {2, 4, "\xa9l"},  // byte offsets, not characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "[" << c.start << ", " << c.end << ")");
    String part = s.substr(c.start, c.end);
    // The end is exclusive, so [6, 6), starting just past the last byte, is a valid empty slice.
    EXPECT_EQ(part.len(), c.end - c.start);
    EXPECT_EQ(part.view(), c.part);
  }
  EXPECT_EQ(str(s), "h\xc3\xa9llo");
}

TEST(IntToString, Table) {
  struct Case {
    std::int64_t n;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {9, "9"},
      {10, "10"},
      {-10, "-10"},
      {12, "12"},
      {100, "100"},
      {1000000, "1000000"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min() + 1, "-9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  // The smallest 64-bit value is the hard row: its magnitude, 9223372036854775808, does not fit in
  // an int64_t, so it cannot simply be negated. The row before it is the lowest value that can.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    String s = int_to_string(c.n);
    EXPECT_EQ(s.view(), c.text);
    EXPECT_EQ(s.len(), static_cast<std::int32_t>(c.text.size()));
  }
}

TEST(IntToString, AgreesWithTheStandardLibraryAcrossMagnitudes) {
  // Runs 1, 10, 73, 514 and so on. Stopping below max / 7 keeps n * 7 + 3 from overflowing, which
  // would be undefined for a signed type.
  for (std::int64_t n = 1; n < std::numeric_limits<std::int64_t>::max() / 7; n = n * 7 + 3) {
    SCOPED_TRACE(n);
    EXPECT_EQ(str(int_to_string(n)), std::to_string(n));
    EXPECT_EQ(str(int_to_string(-n)), std::to_string(-n));
  }
}

// The backtraces write addresses in hexadecimal and line numbers unsigned.
TEST(FormatDigits, BothBasesOverTheWholeRange) {
  struct Case {
    std::uint64_t n;
    std::uint32_t base;
    std::string text;
  };
  const Case cases[] = {
      {0, 16, "0"},
      {0xf, 16, "f"},
      {0x10, 16, "10"},
      {0x7ffd1234abcd, 16, "7ffd1234abcd"},
      {std::numeric_limits<std::uint64_t>::max(), 16, "ffffffffffffffff"},
      {0, 10, "0"},
      {std::numeric_limits<std::uint64_t>::max(), 10, "18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buf[kMaxNumberText];
    char* end = buf + kMaxNumberText;
    // The caller passes the end of the buffer and gets back where the text starts; the digits lie
    // between the two pointers, so no terminating NUL is relied on.
    char* start = format_digits(c.n, end, c.base);
    EXPECT_EQ(std::string(start, end), c.text);
  }
}

TEST(StackText, JoinsTextAndNumbers) {
  StackText<32> t;
  t << "\x1b[" << std::int64_t{12} << ";" << std::int64_t{-5} << "H";
  EXPECT_EQ(str(t.str()), "\x1b[12;-5H");
  StackText<8> empty;
  EXPECT_TRUE(empty.str().empty());
  // Appending an empty literal or an empty String adds nothing.
  empty << "" << String();
  EXPECT_TRUE(empty.str().empty());
}

TEST(StackText, NumbersAgreeWithIntToString) {
  const std::int64_t values[] = {0,
                                 1,
                                 -1,
                                 7,
                                 -7,
                                 10,
                                 -10,
                                 99,
                                 -100,
                                 std::numeric_limits<std::int32_t>::max(),
                                 std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
  for (std::int64_t n : values) {
    SCOPED_TRACE(n);
    // The longest value here, the int64_t minimum, takes 20 characters with its sign, so nothing
    // is cut and the two forms can be compared whole.
    StackText<21> t;  // 20 digits and a sign
    t << n;
    EXPECT_EQ(t.str(), int_to_string(n));
  }
}

TEST(StackText, AppendsPastTheCapacityAreCutOff) {
  StackText<5> t;
  // "abc" leaves room for 2 of the 5 bytes, so only "de" of the second piece is kept. Once full,
  // later text and numbers are dropped without disturbing what is there.
  t << "abc"
    << "defg";
  EXPECT_EQ(str(t.str()), "abcde");
  t << "h" << std::int64_t{1};
  EXPECT_EQ(str(t.str()), "abcde");

  StackText<4> digits;
  // A number is cut like text, keeping its front: the sign and the first three digits fill the 4
  // bytes.
  digits << std::int64_t{-123456};
  EXPECT_EQ(str(digits.str()), "-123");

  StackText<1> sign_only;
  sign_only << std::int64_t{-9};
  EXPECT_EQ(str(sign_only.str()), "-");
}

}  // namespace
}  // namespace zem
