// The opt-in minimal redraw on a real terminal: the same keys typed into the
// opt-in layer with the full redraw and with the minimal one, the screens
// and cursors read back through libvterm after every key and compared, at
// widths 10, 20 and 80 (typing, CJK and emoji, edits in the middle, the wrap
// at the margin and Backspace across it, history); and the bytes a key
// writes when only the difference is drawn.
#include <signal.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/pty_session.hpp"

namespace {

using e2e::keys;
using e2e::PtyOptions;
using e2e::PtySession;
using e2e::Screen;

// What the probe writes once a key has been drawn.
const std::string kDone = "\x1b[0m";

PtyOptions probe(const char* mode, unsigned short cols) {
  PtyOptions o;
  o.argv = {MINIMAL_PROBE_PATH, mode};
  o.cols = cols;
  o.rows = 24;
  return o;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

// Each key of names (key names as e2e::keys reads them) on its own.
std::vector<std::string> each_key(const std::string& names) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < names.size();) {
    std::size_t end = i + 1;
    if (names[i] == '<') {
      end = names.find('>', i) + 1;
    } else {
      while (end < names.size() && (static_cast<unsigned char>(names[end]) & 0xC0) == 0x80) {
        ++end;  // the rest of a UTF-8 character
      }
    }
    out.push_back(keys(names.substr(i, end - i)));
    i = end;
  }
  return out;
}

// The keys of a scenario on a screen cols wide.
std::string script(const std::string& name, int cols) {
  if (name == "typing") {
    return "the quick brown fox jumps over the lazy dog, 0123456789";
  }
  if (name == "cjk_emoji") {
    // Wide characters in the line, at the margin, and gone again: the
    // redraws after them are the full one's until the line is plain again.
    return "ab中文c😀d🇫🇷e<left><left><bs>語<home><del>👍🏽x<end><bs><bs><bs><bs><bs>"
           "<"
           "bs>"
           "<bs><bs><bs>plain again" +
           repeat("中", cols / 2) + "<bs><bs>tail";
  }
  if (name == "middle") {
    return "abcdefghijklmnopqrstuvwxyz0123456789" + repeat("<left>", 7) +
           "XY<bs><bs><bs><del><del><home>Z<c-right><c-w><end>!<c-l><c-left><bs><left><left>"
           "<del><c-u>again<home><del><end>";
  }
  if (name == "margin") {
    // A row filled to the margin, a character on the next row, Backspace
    // back across the row boundary, moves across it both ways, an insert
    // in the margin's column and one that pushes a character over it.
    std::string row = repeat("m", cols);
    return row + "x<bs><bs>yz" + repeat("<left>", 4) + repeat("<right>", 4) + "<home>" + row +
           "<end>" + repeat("<bs>", cols + 2) + "<left>q";
  }
  return "<up><up><down>!<up><up><bs><bs><home>w<down><down>";  // history
}

// The screens of the two sessions, row by row, and their cursors.
::testing::AssertionResult same_screen(const PtySession& full, const PtySession& minimal,
                                       const std::string& after) {
  Screen a = full.screen();
  Screen b = minimal.screen();
  bool same = a.cursor() == b.cursor() && a.rows() == b.rows();
  for (int r = 0; same && r < a.rows(); ++r) {
    same = a.row(r) == b.row(r);
  }
  if (same) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "after " << e2e::symbolise(after) << "\nfull redraw:\n"
                                       << a.dump() << "minimal redraw:\n"
                                       << b.dump() << "minimal bytes:\n"
                                       << e2e::symbolise(minimal.transcript());
}

// The same keys into the full redraw and into the minimal one, side by side.
class SideBySide {
 public:
  explicit SideBySide(int cols)
      : full_(probe("full", static_cast<unsigned short>(cols))),
        minimal_(probe("minimal", static_cast<unsigned short>(cols))) {}

  PtySession& full() { return full_; }
  PtySession& minimal() { return minimal_; }
  const std::string& typed() const { return typed_; }

  // Both have drawn their first prompt.
  bool started() { return full_.wait_for(kDone) && minimal_.wait_for(kDone); }

  // Each key of names on its own into both, the screens compared after each.
  ::testing::AssertionResult type(const std::string& names) {
    for (const std::string& key : each_key(names)) {
      typed_ += key;
      full_.send(key);
      minimal_.send(key);
      if (!full_.wait_for(kDone) || !minimal_.wait_for(kDone)) {
        return ::testing::AssertionFailure() << "no redraw after " << e2e::symbolise(typed_);
      }
      ::testing::AssertionResult same = same_screen(full_, minimal_, typed_);
      if (!same) {
        return same;
      }
    }
    return ::testing::AssertionSuccess();
  }

  // Enter in both; whether both then ended normally.
  bool enter() {
    full_.send(keys("<enter>"));
    minimal_.send(keys("<enter>"));
    bool full_ended = full_.wait_exit().normal();
    bool minimal_ended = minimal_.wait_exit().normal();
    return full_ended && minimal_ended;
  }

 private:
  PtySession full_;
  PtySession minimal_;
  std::string typed_;
};

class MinimalRedraw : public ::testing::TestWithParam<std::tuple<int, std::string>> {};

TEST_P(MinimalRedraw, LeavesTheFullRedrawsScreenAfterEveryKey) {
  const auto& [cols, name] = GetParam();
  SideBySide both(cols);
  ASSERT_TRUE(both.started());
  ASSERT_TRUE(both.type(script(name, cols)));
  EXPECT_TRUE(both.enter());
  EXPECT_TRUE(same_screen(both.full(), both.minimal(), both.typed() + "\r"));
}

INSTANTIATE_TEST_SUITE_P(WidthsAndKeys, MinimalRedraw,
                         ::testing::Combine(::testing::Values(10, 20, 80),
                                            ::testing::Values("typing", "cjk_emoji", "middle",
                                                              "margin", "history")),
                         [](const ::testing::TestParamInfo<std::tuple<int, std::string>>& i) {
                           return std::get<1>(i.param) + "_cols" +
                                  std::to_string(std::get<0>(i.param));
                         });

// A resize redraws the line whole at the new size; the keys after it are
// drawn as differences from that.
TEST(MinimalRedrawResize, KeysAfterAResizeLeaveTheFullRedrawsScreen) {
  SideBySide both(20);
  ASSERT_TRUE(both.started());
  ASSERT_TRUE(both.type("a line that wraps at twenty<left><left><left>"));
  for (PtySession* s : {&both.full(), &both.minimal()}) {
    s->resize(24, 10);
    s->read_until_idle(100);
  }
  ASSERT_TRUE(same_screen(both.full(), both.minimal(), both.typed() + " (resized)"));
  ASSERT_TRUE(both.type("XY<bs><end>more text past the margin<home><del>"));
  EXPECT_TRUE(both.enter());
}

// A stop from outside and the continue: the line is drawn whole on a fresh
// row, and the keys after it are drawn as differences from that.
TEST(MinimalRedrawContinue, KeysAfterAContinueLeaveTheFullRedrawsScreen) {
  SideBySide both(20);
  ASSERT_TRUE(both.started());
  ASSERT_TRUE(both.type("stopped in the middle<left><left>"));
  for (PtySession* s : {&both.full(), &both.minimal()}) {
    ASSERT_EQ(kill(s->program_pid(), SIGSTOP), 0);
    ASSERT_TRUE(s->wait_proc_state(s->program_pid(), 'T'));
    ASSERT_EQ(kill(s->program_pid(), SIGCONT), 0);
    s->read_until_idle(150);
  }
  ASSERT_TRUE(same_screen(both.full(), both.minimal(), both.typed() + " (stopped, continued)"));
  ASSERT_TRUE(both.type("XY<bs><end> and on<home><del>"));
  EXPECT_TRUE(both.enter());
}

// What one key writes with only the difference drawn.
TEST(MinimalRedrawBytes, AKeyWritesWhatItChanged) {
  struct Case {
    std::string before;  // typed first
    const char* key;     // then this
    std::string bytes;   // what it writes (as the terminal passes it on: "\n" as "\r\n")
  };
  const Case cases[] = {
      {"abc", "d", "d"},                       // at the end: the character
      {"abcdef<left><left>", "X", "Xef\b\b"},  // inside: from it to the end, back
      {"abcdef", "<bs>", "\b\x1b[K"},          // shorter: the tail erased
      {"abcdef<left><left><left>", "<bs>", "\bdef\x1b[K\rab"},
      {"abcdef", "<left>", "\b"},  // moves
      {"abcdef<home>", "<right>", "a"},
      {"abcdef", "<home>", "\r"},
      {repeat("m", 19), "n", "n\r\r\n"},  // the margin: the next row opened
      {repeat("m", 21), "<bs>", "\r\x1b[K"},
      {repeat("m", 20), "<bs>", "\x1b[A\x1b[20G\x1b[K"},  // back across the row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " then " + c.key);
    PtySession s(probe("minimal", 20));
    ASSERT_TRUE(s.wait_for(kDone));
    for (const std::string& key : each_key(c.before)) {
      s.send(key);
      ASSERT_TRUE(s.wait_for(kDone));
    }
    s.read_until_idle(20);
    std::size_t from = s.transcript().size();
    s.send(keys(c.key));
    ASSERT_TRUE(s.wait_for(kDone));
    std::string wrote = s.transcript().substr(from);
    EXPECT_EQ(e2e::symbolise(wrote), e2e::symbolise(c.bytes + kDone));
    s.send(keys("<enter>"));
    EXPECT_TRUE(s.wait_exit().normal());
  }
}

}  // namespace
