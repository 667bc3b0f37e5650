// String and StackText: copies that own their bytes, joins, searches and the
// decimal forms used in control sequences.
#include "runtime/string.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace zem {
namespace {

std::string bytes_of(String s) {
  return std::string(s.view());
}

TEST(StringTest, CopyOfOwnsItsBytes) {
  char source[] = "hello";
  String copy = String::copy_of(source, 5);
  source[0] = 'J';
  EXPECT_EQ(bytes_of(copy), "hello");
  EXPECT_NE(copy.data(), source);
  EXPECT_EQ(copy.len(), 5);
}

TEST(StringTest, CopyOfKeepsEmbeddedNulBytes) {
  const char source[] = {'a', '\0', 'b', '\xff'};
  String copy = String::copy_of(source, 4);
  EXPECT_EQ(copy.len(), 4);
  EXPECT_EQ(bytes_of(copy), std::string(source, 4));
  String from_view = String::copy_of(std::string_view(source, 4));
  EXPECT_EQ(from_view, copy);
}

TEST(StringTest, CopyOfNothingIsEmpty) {
  for (std::int32_t len : {0, -1, -100}) {
    SCOPED_TRACE(len);
    String s = String::copy_of("abc", len);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.len(), 0);
    EXPECT_EQ(s, String());
  }
  EXPECT_TRUE(String::copy_of(std::string_view()).empty());
}

TEST(StringTest, DefaultAndLiteral) {
  String empty;
  EXPECT_EQ(empty.len(), 0);
  EXPECT_NE(empty.data(), nullptr);  // callers hand data() to fwrite
  String lit("abc");
  EXPECT_EQ(lit.len(), 3);  // the terminating NUL is not part of it
  EXPECT_EQ(bytes_of(lit), "abc");
  EXPECT_EQ(String("").len(), 0);
}

TEST(StringTest, Concatenation) {
  struct Case {
    String a, b;
    std::string expected;
  };
  const Case cases[] = {
      {"", "", ""},
      {"abc", "", "abc"},
      {"", "abc", "abc"},
      {"ab", "cd", "abcd"},
      {"h\xc3\xa9", "\xe2\x82\xac", "h\xc3\xa9\xe2\x82\xac"},
      {String::copy_of(std::string_view("a\0b", 3)), "c", std::string("a\0bc", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    String joined = c.a + c.b;
    EXPECT_EQ(joined.len(), static_cast<std::int32_t>(c.expected.size()));
    EXPECT_EQ(bytes_of(joined), c.expected);
  }
}

TEST(StringTest, ConcatenationLeavesOperandsAlone) {
  String a = String::copy_of("left");
  String b = String::copy_of("right");
  String joined = a + b;
  String again = joined + String("!");
  EXPECT_EQ(bytes_of(a), "left");
  EXPECT_EQ(bytes_of(b), "right");
  EXPECT_EQ(bytes_of(joined), "leftright");
  EXPECT_EQ(bytes_of(again), "leftright!");
}

TEST(StringTest, Contains) {
  struct Case {
    String haystack, needle;
    bool expected;
  };
  const Case cases[] = {
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "a", true},
      {"abc", "c", true},
      {"abc", "bc", true},
      {"abc", "ac", false},
      {"aab", "ab", true},
      {"ABC", "abc", false},
      {"x\xc3\xa9y", "\xc3\xa9", true},
      {"x\xc3\xa9y", "\xa9y", true},  // a plain byte search, not per character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytes_of(c.haystack) + " / " + bytes_of(c.needle));
    EXPECT_EQ(c.haystack.contains(c.needle), c.expected);
  }
}

TEST(StringTest, ContainsSeesBytesAfterNul) {
  String s = String::copy_of(std::string_view("a\0bc", 4));
  EXPECT_TRUE(s.contains("bc"));
  EXPECT_TRUE(s.contains(String::copy_of(std::string_view("\0b", 2))));
}

TEST(StringTest, Substr) {
  String s("hello world");
  struct Case {
    std::int32_t start, end;
    std::string expected;
  };
  const Case cases[] = {
      {0, 11, "hello world"}, {0, 5, "hello"}, {6, 11, "world"},
      {4, 7, "o w"},          {3, 3, ""},      {11, 11, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    String part = s.substr(c.start, c.end);
    EXPECT_EQ(part.len(), c.end - c.start);
    EXPECT_EQ(bytes_of(part), c.expected);
  }
}

TEST(StringTest, LastIndexOf) {
  EXPECT_EQ(String("a\nb\nc").last_index_of('\n'), 3);
  EXPECT_EQ(String("\nabc").last_index_of('\n'), 0);
  EXPECT_EQ(String("abc\n").last_index_of('\n'), 3);
  EXPECT_EQ(String("abc").last_index_of('\n'), -1);
  EXPECT_EQ(String().last_index_of('\n'), -1);
}

TEST(StringTest, AdoptTakesTheBuffer) {
  Array<char> bytes;
  bytes.append("xyz", 3);
  const char* storage = bytes.data();
  String s = String::adopt(static_cast<Array<char>&&>(bytes));
  EXPECT_EQ(bytes_of(s), "xyz");
  EXPECT_EQ(s.data(), storage);
  EXPECT_TRUE(String::adopt(Array<char>()).empty());
}

TEST(IntToStringTest, DecimalForms) {
  struct Case {
    std::int64_t n;
    std::string expected;
  };
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {10, "10"},
      {-10, "-10"},
      {1234567890, "1234567890"},
      {std::numeric_limits<std::int32_t>::max(), "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    String s = int_to_string(c.n);
    EXPECT_EQ(bytes_of(s), c.expected);
    EXPECT_EQ(s.len(), static_cast<std::int32_t>(c.expected.size()));
  }
}

TEST(StackTextTest, BuildsTextAndNumbers) {
  StackText<64> t;
  t << "\x1b[" << std::int64_t{12} << ";" << std::int64_t{-3} << "H";
  EXPECT_EQ(bytes_of(t.str()), "\x1b[12;-3H");
}

TEST(StackTextTest, NumbersMatchIntToString) {
  const std::int64_t values[] = {0,
                                 1,
                                 -1,
                                 9,
                                 -10,
                                 100,
                                 std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max(),
                                 std::numeric_limits<std::int64_t>::max(),
                                 std::numeric_limits<std::int64_t>::min()};
  for (std::int64_t n : values) {
    SCOPED_TRACE(n);
    StackText<32> t;
    t << n;
    EXPECT_EQ(bytes_of(t.str()), std::to_string(n));
  }
}

TEST(StackTextTest, EmptyText) {
  StackText<4> t;
  EXPECT_TRUE(t.str().empty());
  t << "";
  EXPECT_TRUE(t.str().empty());
}

TEST(StackTextTest, CutsOffAtCapacity) {
  StackText<4> t;
  t << "ab"
    << "cdef";
  EXPECT_EQ(bytes_of(t.str()), "abcd");
  t << "g" << std::int64_t{5};
  EXPECT_EQ(bytes_of(t.str()), "abcd");

  StackText<3> digits;
  digits << std::int64_t{-12345};
  EXPECT_EQ(bytes_of(digits.str()), "-12");

  StackText<1> one;
  one << std::int64_t{-5};
  EXPECT_EQ(bytes_of(one.str()), "-");
}

}  // namespace
}  // namespace zem
