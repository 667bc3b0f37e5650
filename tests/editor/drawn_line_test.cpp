// What the redraws of a read keep of the line: the bytes of every stretch of
// it as a fresh encoding would give them, whichever way the line changed
// between two redraws (its storage shared with the kept code points or not);
// a layout that goes on from the start of the last unit lands where the
// whole layout does; and every redraw of a read writes the bytes a record
// redrawn from nothing would.
#include "editor/drawn_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "editor/layout.hpp"
#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

using readline::detail::Clusters;
using readline::detail::DrawnLine;
using readline::detail::LinePlaces;
using readline::detail::LineResume;

// The drawn forms of code points from..to, one at a time.
std::string drawn_bytes(const Runes& line, std::int32_t from, std::int32_t to) {
  std::string out;
  for (std::int32_t i = from; i < to; ++i) {
    char form[readline::detail::kMaxDrawForm];
    out.append(form, static_cast<std::size_t>(readline::detail::draw_form(line[i], form)));
  }
  return out;
}

std::int32_t printable_start(const Runes& line) {
  std::int32_t n = 0;
  while (n < line.len() && line[n] >= 0x20 && line[n] < 0x7F) {
    ++n;
  }
  return n;
}

std::int32_t first_difference(const std::vector<std::int32_t>& before, const Runes& now) {
  std::int32_t i = 0;
  while (i < now.len() && static_cast<std::size_t>(i) < before.size() &&
         before[static_cast<std::size_t>(i)] == now[i]) {
    ++i;
  }
  return i;
}

// Code points of every kind the redraw writes differently: printable ASCII
// (a byte each, in blocks of sixteen), two-, three- and four-byte UTF-8,
// controls in caret notation (two and three bytes), marks, and values with
// no encoding at all.
const std::int32_t kAlphabet[] = {'a',     'b',     ' ',     '~',  0xE9, 0x301,   0x4E2D,
                                  0x1F600, 0x200D,  0xFE0F,  0x1B, '\n', 0x7F,    0x85,
                                  0x9B,    0x1F1EF, 0x1F1F5, 0xAD, -1,   0x110000};

// One change of the kind keys make: typed at the end (most of them, so that
// blocks of printable ASCII form), or at a place inside; a code point
// deleted, replaced, the line cut at a place, or emptied.
void change(Runes& line, std::mt19937& random) {
  std::uniform_int_distribution<int> pick(0, 99);
  int what = pick(random);
  std::int32_t len = line.len();
  auto at = [&](std::int32_t n) {
    return static_cast<std::int32_t>(std::uniform_int_distribution<int>(0, n)(random));
  };
  std::int32_t c = what < 50 ? 'a' + what % 26 : kAlphabet[at(19)];
  if (what < 70 || len == 0) {
    line.push(c);
  } else if (what < 78) {
    line.insert(at(len), c);
  } else if (what < 86) {
    line.remove(at(len - 1), 1);
  } else if (what < 92) {
    line.set(at(len - 1), c);
  } else if (what < 98) {
    std::int32_t from = at(len);
    line.remove(from, len - from);
  } else {
    line = Runes();
  }
}

// A line changed over and over, each state taken: the index it gives, the
// bytes of every stretch and the printable start are those of the line as it
// now is. The line's storage is shared with what is kept (as the record's
// own line is) or given as bare code points, copied; short, and long enough
// to be kept partly in the line's own storage (changed before that part, in
// it and after it).
TEST(DrawnLine, GivesTheBytesOfTheLineAsItIsNowAfterEveryChange) {
  for (bool shared : {true, false}) {
    for (std::int32_t shortest : {0, 300}) {
      SCOPED_TRACE(shared ? "storage shared" : "code points copied");
      SCOPED_TRACE(::testing::Message() << "at least " << shortest << " code points");
      std::mt19937 random(7);
      DrawnLine kept;
      Runes line;
      std::vector<std::int32_t> before;
      for (int step = 0; step < 1500; ++step) {
        change(line, random);
        while (line.len() < shortest) {
          line.push('a' + line.len() % 26);
        }
        SCOPED_TRACE(::testing::Message()
                     << "step " << step << ": " << ::testing::PrintToString(line));
        std::int32_t same = kept.take(line.begin(), line.len(), shared ? &line : nullptr);
        ASSERT_EQ(same, first_difference(before, line));
        ASSERT_EQ(kept.plain(), printable_start(line));
        std::int32_t len = line.len();
        for (std::int32_t from = 0; from <= len; from += 1 + from / 3) {
          for (std::int32_t to = from; to <= len; to += 1 + (to - from) / 2) {
            ASSERT_EQ(std::string(kept.bytes(from, to)), drawn_bytes(line, from, to))
                << from << " to " << to;
          }
          ASSERT_EQ(std::string(kept.bytes(from, len)), drawn_bytes(line, from, len));
        }
        before.assign(line.begin(), line.end());
      }
    }
  }
}

// Views that are not the record's line (a search, a candidate shown) come
// and go between the line's own redraws: what is kept follows each.
TEST(DrawnLine, FollowsATextThatIsNotTheLineAndBack) {
  Runes line = runes(U"the record's own line, longer than a block");
  Runes other = runes(U"the record's other text");
  DrawnLine kept;
  EXPECT_EQ(kept.take(line.begin(), line.len(), &line), 0);
  line.push('!');
  EXPECT_EQ(kept.take(other.begin(), other.len()), 14);  // "the record's o"
  EXPECT_EQ(std::string(kept.bytes(0, other.len())), "the record's other text");
  EXPECT_EQ(kept.take(line.begin(), line.len(), &line), 14);
  EXPECT_EQ(std::string(kept.bytes(0, line.len())), "the record's own line, longer than a block!");
  // A prefix of the line, as a view that leaves the line's last code point
  // out.
  EXPECT_EQ(kept.take(line.begin(), line.len() - 1), line.len() - 1);
  EXPECT_EQ(std::string(kept.bytes(0, line.len() - 1)),
            "the record's own line, longer than a block");
}

// The layout that goes on from where the last one reached the start of its
// last unit lands where the whole layout does, for every kind of terminal,
// on narrow and wide screens, after changes of every kind (a mark typed after
// a letter joins its unit; a joiner, a variation selector or a second
// regional indicator joins an emoji's).
TEST(LayoutLineResuming, LandsWhereTheWholeLayoutDoes) {
  const Clusters kinds[] = {Clusters::code_points, Clusters::after_zwj, Clusters::graphemes,
                            Clusters::unknown};
  for (Clusters kind : kinds) {
    for (std::int32_t columns : {1, 2, 3, 7, 80}) {
      SCOPED_TRACE(::testing::Message()
                   << "kind " << static_cast<int>(kind) << ", width " << columns);
      std::mt19937 random(static_cast<unsigned>(columns * 10 + static_cast<int>(kind)));
      LineResume resume;
      Runes line;
      std::vector<std::int32_t> before;
      const readline::ScreenPosition start{columns > 2 ? 2 : 0, 1};
      for (int step = 0; step < 600; ++step) {
        change(line, random);
        std::int32_t same = first_difference(before, line);
        // The caret mostly at the end, as while typing; now and then inside.
        std::int32_t caret =
            step % 5 == 0
                ? static_cast<std::int32_t>(random() % static_cast<unsigned>(line.len() + 1))
                : line.len();
        LinePlaces got = readline::detail::layout_line_resuming(line.begin(), line.len(), caret,
                                                                start, columns, kind, resume, same);
        LinePlaces want = readline::detail::layout_line(line.begin(), line.len(), caret, start,
                                                        columns, false, nullptr, kind);
        ASSERT_EQ(got.end.x, want.end.x) << step << ": " << ::testing::PrintToString(line);
        ASSERT_EQ(got.end.y, want.end.y) << step << ": " << ::testing::PrintToString(line);
        ASSERT_EQ(got.caret.x, want.caret.x) << step << ": " << ::testing::PrintToString(line);
        ASSERT_EQ(got.caret.y, want.caret.y) << step << ": " << ::testing::PrintToString(line);
        ASSERT_EQ(got.reached.x, want.reached.x) << step;
        ASSERT_EQ(got.reached.y, want.reached.y) << step;
        before.assign(line.begin(), line.end());
      }
    }
  }
}

using DrawnLineReadTest = EditorTest;

// Every redraw of a read (which keeps the line between its redraws) writes
// the bytes a record in the same state, redrawn outside any read, writes:
// keys that type, edit, move and recall, on lines that wrap, with wide,
// zero-width and control characters, on every kind of terminal.
TEST_F(DrawnLineReadTest, EveryRedrawWritesWhatARedrawFromNothingWrites) {
  const Clusters kinds[] = {Clusters::code_points, Clusters::after_zwj, Clusters::graphemes,
                            Clusters::unknown};
  const std::vector<std::string> keys = {"a",
                                         "b",
                                         " ",
                                         "\xc3\xa9",
                                         "\xe4\xb8\xad",
                                         "\xcc\x81",
                                         "\xe2\x80\x8d",
                                         "\xf0\x9f\x98\x80",
                                         "\xef\xb8\x8f",
                                         "\x7f",
                                         "\x1b[D",
                                         "\x1b[C",
                                         "\x1b[H",
                                         "\x1b[F",
                                         "\x17",
                                         "\x1b[3~",
                                         "\x1b[A",
                                         "\x1b[B",
                                         "\x1b[2~",
                                         "\x15"};
  for (Clusters kind : kinds) {
    for (std::int32_t columns : {3, 10, 80}) {
      SCOPED_TRACE(::testing::Message()
                   << "kind " << static_cast<int>(kind) << ", width " << columns);
      env_.set_screen_columns(columns);
      env_.set_terminal({readline::detail::Reflow::keeps, kind});
      std::mt19937 random(static_cast<unsigned>(columns + static_cast<int>(kind)));
      zem::test::CapturedConsole console("", zem::test::CapturedConsole::Input::open_pipe);
      Readline r;
      r.history.push(Runes());
      r.history.push(runes(U"an entry of the history, \u4E2D\u6587 in it"));
      r.history.push(Runes());
      r.start_read("> ");
      for (int step = 0; step < 300; ++step) {
        const std::string& key = keys[random() % 3 == 0 ? random() % keys.size() : random() % 4];
        std::int32_t row_before = r.caret_row;
        console.clear();
        console.feed(key);
        ASSERT_EQ(r.read_key(), readline::ReadStep::editing);
        std::string drawn = console.out();
        if (drawn.empty()) {
          continue;  // a key that changed nothing on the screen (Insert)
        }
        Readline fresh;
        fresh.prompt = r.prompt;
        fresh.text = r.text;
        fresh.caret = r.caret;
        fresh.caret_row = row_before;
        zem::test::CapturedConsole again;
        fresh.refresh_line();
        ASSERT_EQ(drawn, again.out())
            << "step " << step << ", key " << ::testing::PrintToString(key) << ", line "
            << ::testing::PrintToString(r.text);
      }
      r.end_read();
    }
  }
}

// A wide character replaced or deleted leaves a line of one-column text,
// which is placed without a layout; a wide character typed after that is
// laid out from the line's start, not from where the layout of the line with
// the wide character in it stood.
TEST_F(DrawnLineReadTest, ALineMadePlainIsLaidOutAfreshOnceItIsWideAgain) {
  const std::vector<std::vector<std::string>> sequences = {
      {"\xe4\xb8\xad", "x", "\x1b[H", "\x1b[3~", "\x1b[F", "\xe5\xad\x97"},
      {"\xe6\xbc\xa2", "x", "\x1b[2~", "\x1b[H", "h", "2", "\xe5\xad\x97"},
      {"a", "\xe4\xb8\xad", "b", "\x1b[D", "\x1b[D", "\x7f", "\x1b[F", "\xe4\xb8\xad"},
  };
  for (std::int32_t columns : {4, 80}) {
    env_.set_screen_columns(columns);
    for (const std::vector<std::string>& keys : sequences) {
      SCOPED_TRACE(::testing::Message()
                   << "width " << columns << ", keys " << ::testing::PrintToString(keys));
      zem::test::CapturedConsole console("", zem::test::CapturedConsole::Input::open_pipe);
      Readline r;
      r.start_read("\xce\xbb\xe2\x86\x92 ");
      for (const std::string& key : keys) {
        std::int32_t row_before = r.caret_row;
        console.clear();
        console.feed(key);
        ASSERT_EQ(r.read_key(), readline::ReadStep::editing);
        std::string drawn = console.out();
        if (drawn.empty()) {
          continue;  // Insert draws nothing
        }
        Readline fresh;
        fresh.prompt = r.prompt;
        fresh.text = r.text;
        fresh.caret = r.caret;
        fresh.caret_row = row_before;
        zem::test::CapturedConsole again;
        fresh.refresh_line();
        ASSERT_EQ(drawn, again.out()) << "key " << ::testing::PrintToString(key);
      }
      r.end_read();
    }
  }
}

}  // namespace
}  // namespace editor_test
