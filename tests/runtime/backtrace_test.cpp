// The backtrace of print_backtrace: its form, its innermost line (the caller,
// with file, line and name) and its end at the process entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/text.hpp"

namespace zem {
namespace {

using test::lines_of;

TEST(PrintBacktrace, ReportForm) {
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
  EXPECT_NE(lines[0].find("backtrace_test.cpp:"), std::string::npos) << err;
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
