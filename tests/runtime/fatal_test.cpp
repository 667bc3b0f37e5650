// The fatal-error report through its test hook: which message reaches it.
// The real report and its exit status are checked by the end-to-end tests,
// which run the program itself.
#include "runtime/fatal.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/result.hpp"
#include "runtime/string.hpp"
#include "tests/support/console_capture.hpp"

namespace zem {
namespace {

struct Panicked {
  std::string message;
};

[[noreturn]] void throw_panic(String message) {
  throw Panicked{std::string(message.view())};
}

class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::set_panic_hook(throw_panic); }
  void TearDown() override { testing::set_panic_hook(nullptr); }

  // The message the hook got, or a failure when panic returned or reported.
  template <typename Call>
  std::string message_of(Call call) {
    test::CapturedConsole console;
    try {
      call();
    } catch (const Panicked& p) {
      EXPECT_EQ(console.out(), "");
      EXPECT_EQ(console.err(), "") << "the hook replaces the report";
      return p.message;
    }
    ADD_FAILURE() << "panic returned";
    return "";
  }
};

TEST_F(PanicTest, HookGetsTheMessage) {
  struct Case {
    String message;
    std::string expected;
  };
  const Case cases[] = {
      {"boom", "boom"},
      {"", ""},
      {"Control sequence incomplete", "Control sequence incomplete"},
      {String::copy_of(std::string_view("a\0b\n", 4)), std::string("a\0b\n", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(message_of([&] { panic(c.message); }), c.expected);
  }
}

TEST_F(PanicTest, ResultNotSetWrapsTheMessage) {
  struct Case {
    String message;
    std::string expected;
  };
  const Case cases[] = {
      {"", "result not set ()"},
      {none.message, "result not set ()"},
      {"x", "result not set (x)"},
      {"read failed (eof)", "result not set (read failed (eof))"},
      {"\xc3\xa9", "result not set (\xc3\xa9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(message_of([&] { panic_result_not_set(c.message); }), c.expected);
  }
}

TEST(BuildHashTest, HasSevenCharacters) {
  const char* hash = build_hash();
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(std::strlen(hash), 7u) << hash;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(PrintBacktraceTest, ReportForm) {
  test::CapturedConsole console;
  print("before");
  print_backtrace();
  // Standard output is flushed before the backtrace is written.
  EXPECT_EQ(console.chunks(), (std::vector<std::string>{"before"}));

  std::string err = console.err();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), '\n');
  std::vector<std::string> lines = lines_of(err);
  ASSERT_GE(lines.size(), 2u) << err;
  EXPECT_LE(lines.size(), 25u) << err;
  EXPECT_NE(lines[0].find(": at "), std::string::npos) << lines[0];
  const std::string report = ": Backtrace";
  ASSERT_GE(lines[0].size(), report.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - report.size()), report) << lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find(": by "), std::string::npos);
    EXPECT_EQ(lines[i].find("Backtrace"), std::string::npos);
  }
  // The innermost line is the caller of print_backtrace, this test, with its
  // source position and its name.
  EXPECT_NE(lines[0].find("fatal_test.cpp:"), std::string::npos) << err;
  EXPECT_NE(lines[0].find("TestBody"), std::string::npos) << err;
  // Within 25 lines the process entry is reached, and it comes last.
  if (lines.size() < 25) {
    const std::string entry = ": by main";
    ASSERT_GE(lines.back().size(), entry.size());
    EXPECT_EQ(lines.back().substr(lines.back().size() - entry.size()), entry) << err;
  }
}

}  // namespace
}  // namespace zem
