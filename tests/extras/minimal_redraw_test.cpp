// The minimal redraw's fallbacks, in process: a line or a view it does not
// model is drawn whole, byte for byte as with the option off, and a read
// after one that ended starts from the prompt alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "extras/extras.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/extras/extras_test_support.hpp"
#include "tests/support/test_environment.hpp"

namespace extras_test {
namespace {

using readline::Runes;
using readline::extras::Editor;
using zem::String;

String three_letters(const Runes&, void*) {
  return "xyz";
}

readline::Array<readline::Span> bold_start(const Runes& line, void*) {
  readline::Array<readline::Span> spans;
  spans.push(readline::Span{0, line.len() / 2, "1"});
  return spans;
}

class MinimalRedrawTest : public editor_test::EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    env_.set_screen_rows(24);
  }
};

TEST_F(MinimalRedrawTest, DrawsWholeWhatItDoesNotModel) {
  struct Case {
    const char* name;
    std::function<void(Editor&)> set_up;  // the features on, in both editors
    std::string input;                    // keys, every redraw of which is a fallback
    String prompt = "> ";
  };
  const std::vector<Case> cases = {
      {"hint after the line", [](Editor& e) { e.set_hints(&three_letters); },
       "abc\x7f"
       "d\r"},
      {"mask", [](Editor& e) { e.set_mask(true); }, "secret\x7f\x1b[Dx\x1b[H\r"},
      {"colours", [](Editor& e) { e.set_highlighter(&bold_start); }, "abcd\x1b[D\x7fx\r"},
      {"wide characters", [](Editor&) {}, "中文\x1b[D語\x7f\x1b[C\r"},
      {"marks", [](Editor&) {}, "e\xcc\x81\x1b[Dx\x7f\r"},
      {"a prompt with colours", [](Editor&) {}, "abc\x1b[Dd\x7f\r", "\x1b[1m>\x1b[0m "},
      {"Ctrl-L", [](Editor&) {}, "\x0c\x0c\r"},
  };
  for (std::int32_t columns : {80, 5}) {
    zem::test::TestEnvironment width;
    width.set_screen_columns(columns);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", width " << columns);
      Editor full;
      Editor minimal;
      minimal.set_minimal_redraw(true);
      c.set_up(full);
      c.set_up(minimal);
      Read want = read_with(full, c.input, c.prompt);
      Read got = read_with(minimal, c.input, c.prompt);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.line, want.line);
    }
  }
}

// A read starts from its prompt alone: nothing of the last read's line is
// taken to be on the screen, so the first key of the next read draws whole.
TEST_F(MinimalRedrawTest, ANewReadDrawsItsFirstKeyWhole) {
  Editor full;
  Editor minimal;
  minimal.set_minimal_redraw(true);
  read_with(full, "abc\x04");
  read_with(minimal, "abc\x04");
  // The line "abc" was drawn by the first read; the second read's "a" must
  // be drawn whole, as the full redraw draws it, not as a difference from it.
  Read want = read_with(full, "a\r");
  Read got = read_with(minimal, "a\r");
  EXPECT_EQ(got.out, want.out);
}

}  // namespace
}  // namespace extras_test
