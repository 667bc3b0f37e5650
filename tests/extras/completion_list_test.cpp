// The completion list down its columns when the last column is short: every
// count of candidates from one to a few blocks of the list's storage, on a
// width that gives several columns, drawn exactly as the cells say and no
// cell more.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "extras/extras.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/support/console_capture.hpp"

namespace extras_test {
namespace {

using readline::Runes;
using readline::extras::Completions;
using readline::extras::Editor;
using zem::String;

std::int32_t g_count = 0;  // candidates the completion offers

Completions numbered(const Runes&, std::int32_t caret, void*) {
  Completions c;
  c.replace = caret;
  for (std::int32_t i = 0; i < g_count; ++i) {
    std::string name = "c" + std::to_string(100 + i);
    c.candidates.push(String::copy_of(name));
  }
  return c;
}

class CompletionList : public editor_test::EditorTest {};

TEST_F(CompletionList, ShortLastColumnDrawsItsCellsAndNoMore) {
  zem::test::TestEnvironment screen;
  screen.set_screen_columns(22);  // cells of 4 and a gap of 2: four columns
  screen.set_screen_rows(200);
  for (g_count = 2; g_count <= 70; ++g_count) {
    SCOPED_TRACE(testing::Message() << g_count << " candidates");
    Editor e;
    e.set_completion(&numbered);
    zem::test::CapturedConsole console("\t\t\x04");
    ASSERT_TRUE(e.read_line("> ").ok());
    std::int32_t columns = 4 < g_count ? 4 : g_count;
    std::int32_t rows = (g_count + columns - 1) / columns;
    std::string list = "\r\n";
    for (std::int32_t row = 0; row < rows; ++row) {
      for (std::int32_t col = 0; col < columns; ++col) {
        std::int32_t i = col * rows + row;
        if (i >= g_count) {
          break;
        }
        list += "c" + std::to_string(100 + i);
        if ((col + 1) * rows + row < g_count) {
          list += "  ";
        }
      }
      list += "\r\n";
    }
    std::string out = console.out();
    std::size_t at = out.find("\x1b[0J\r\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + 4, list.size()), list);
    // The prompt is drawn again right below the list.
    EXPECT_EQ(out.substr(at + 4 + list.size(), 4), "\x1b[1G") << out;
  }
}

}  // namespace
}  // namespace extras_test
