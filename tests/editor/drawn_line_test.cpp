// What the redraws of a read keep of the line: the bytes of every stretch of
// it as a fresh encoding would give them, whichever way the line changed
// between two redraws (its storage shared with the kept code points or not);
// a layout that goes on from the start of the last unit lands where the
// whole layout does; every redraw of a read writes the bytes a record
// redrawn from nothing would; and an edit's word on where it changed the
// line draws what the full compare draws, while a change by the program or a
// layer is compared whole.
#include "editor/drawn_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "editor/layout.hpp"
#include "editor/session.hpp"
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

// A caller that knows how much of the line is as kept (an edit knows where
// it changed the line) is taken at its word, and what it knows may reach
// past either line's end: the index and the bytes are those of a take that
// compares, for changes of every kind, on a line short and one long enough
// to be kept partly in its own storage.
TEST(DrawnLine, TakesWhatTheCallerKnowsAsTheComparedWouldFindIt) {
  struct Edit {
    const char* what;
    void (*change)(Runes&);
    bool known_to_the_end;  // the line changed only at its end: nothing before it is unknown
  };
  const Edit edits[] = {
      {"typed at the end", [](Runes& l) { l.push(0x4E2D); }, true},
      {"deleted at the end", [](Runes& l) { l.remove(l.len() - 1, 1); }, true},
      {"cut short", [](Runes& l) { l.remove(3, l.len() - 3); }, true},
      {"typed inside", [](Runes& l) { l.insert(2, 0x1B); }, false},
      {"deleted inside", [](Runes& l) { l.remove(4, 2); }, false},
      {"replaced inside", [](Runes& l) { l.set(5, 'Q'); }, false},
      {"emptied", [](Runes& l) { l = Runes(); }, true},
  };
  for (std::int32_t length : {20, 300}) {
    for (const Edit& e : edits) {
      SCOPED_TRACE(::testing::Message() << e.what << ", " << length << " code points");
      Runes line;
      for (std::int32_t i = 0; i < length; ++i) {
        line.push(i % 5 == 4 ? 0xE9 : 'a' + i % 26);
      }
      DrawnLine told;
      DrawnLine compared;
      told.take(line.begin(), line.len(), &line);
      compared.take(line.begin(), line.len(), &line);
      std::vector<std::int32_t> before(line.begin(), line.end());
      e.change(line);
      std::int32_t differs = first_difference(before, line);
      std::int32_t known = e.known_to_the_end ? INT32_MAX : differs;
      std::int32_t same = told.take(line.begin(), line.len(), &line, known);
      ASSERT_EQ(same, compared.take(line.begin(), line.len(), &line));
      ASSERT_EQ(told.plain(), compared.plain());
      ASSERT_EQ(std::string(told.bytes(0, line.len())), drawn_bytes(line, 0, line.len()));
      ASSERT_EQ(std::string(told.bytes(same, line.len())), drawn_bytes(line, same, line.len()));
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

// What a record in r's state, its caret on caret_row, writes when it is
// redrawn outside any read: with nothing kept, the whole line laid out anew.
std::string redrawn_from_nothing(const Readline& r, std::int32_t caret_row) {
  Readline fresh;
  fresh.prompt = r.prompt;
  fresh.text = r.text;
  fresh.caret = r.caret;
  fresh.caret_row = caret_row;
  zem::test::CapturedConsole again;
  fresh.refresh_line();
  return again.out();
}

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
        ASSERT_EQ(drawn, redrawn_from_nothing(r, row_before))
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
        ASSERT_EQ(drawn, redrawn_from_nothing(r, row_before))
            << "key " << ::testing::PrintToString(key);
      }
      r.end_read();
    }
  }
}

// The keys that bring in a line of n code points, then one edit at the end,
// inside and at the start of it, with a character typed after each and the
// edit made again.
std::vector<std::string> edited_at_every_place(const std::vector<std::string>& line, std::size_t n,
                                               const std::string& edit) {
  std::vector<std::string> keys = line;
  for (std::size_t rights : {std::size_t{0}, n / 2, std::size_t{0}}) {
    keys.emplace_back(keys.size() == line.size() ? "\x1b[F" : "\x1b[H");
    keys.insert(keys.end(), rights, "\x1b[C");
    keys.push_back(edit);
    keys.emplace_back("z");
    keys.push_back(edit);
  }
  keys.emplace_back("\x1b[F");
  keys.emplace_back("\x7f");
  return keys;
}

// A blocking read tells each of the record's own edits' redraws where the
// edit changed the line, and nothing before that is compared; the read in
// steps does not (the program may have changed the line between two steps),
// and every one of its redraws compares the whole line with what was drawn.
// Both write the same bytes for every edit, at the end, inside and at the
// start of the line: lines short and long enough to be kept partly in the
// line's own storage, with wide, combining and (recalled from the history)
// control characters, on a wide screen and a narrow one, in overwrite mode
// too.
TEST_F(DrawnLineReadTest, EditsThatSayWhereTheyChangedTheLineDrawWhatTheFullCompareDraws) {
  std::vector<std::string> words;
  for (const char* w : {"a", "b", " ", "c", "d", " ", " ", "g", "\xe4\xb8\xad", "h", "\xcc\x81"}) {
    words.emplace_back(w);
  }
  // Typed, and recalled: the entry with controls in it (caret notation), and
  // one of 300 code points.
  const Runes controls = runes(U"a recalled \u0001 entry\u001B[1m, \u4E2D in it");
  Runes long_entry;
  for (std::int32_t i = 0; i < 300; ++i) {
    long_entry.push(i % 7 == 6 ? ' ' : 'a' + i % 26);
  }
  const std::vector<std::vector<std::string>> lines = {words, {"\x1b[A"}, {"\x1b[A", "\x1b[A"}};
  const std::size_t lengths[] = {words.size(), static_cast<std::size_t>(controls.len()),
                                 static_cast<std::size_t>(long_entry.len())};
  const std::vector<std::string> edits = {"x",         "\x7f",   "\x1b[3~", "\x17",   "\x15",
                                          "\x1b[D",    "\x1b[C", "\x1b[H",  "\x1b[F", "\x1b[1;5D",
                                          "\x1b[1;5C", "\x1b[A", "\x1b[B",  "\x1b[2~"};
  for (std::int32_t columns : {80, 7}) {
    env_.set_screen_columns(columns);
    for (std::size_t l = 0; l < lines.size(); ++l) {
      for (const std::string& edit : edits) {
        SCOPED_TRACE(::testing::Message() << "width " << columns << ", line " << l << ", edit "
                                          << ::testing::PrintToString(edit));
        std::vector<std::string> keys = edited_at_every_place(lines[l], lengths[l], edit);
        keys.emplace_back("\r");
        auto with_history = [&](Readline& r) {
          r.history.push(Runes());
          r.history.push(controls);
          r.history.push(long_entry);
        };
        std::string all;
        for (const std::string& key : keys) {
          all += key;
        }
        ASSERT_LT(all.size(), 1024u);  // typed, not pasted
        zem::test::CapturedConsole blocking(all, zem::test::CapturedConsole::Input::pipe);
        Readline told;
        with_history(told);
        ASSERT_EQ(told.read("> ").ending, readline::ReadStep::line_ended);
        std::string drawn_told = blocking.out();

        zem::test::CapturedConsole stepped("", zem::test::CapturedConsole::Input::open_pipe);
        Readline compared;
        with_history(compared);
        compared.start_read("> ");
        for (const std::string& key : keys) {
          stepped.feed(key);
          (void)compared.read_key();
        }
        compared.end_read();
        ASSERT_EQ(compared.text, told.text);
        EXPECT_EQ(drawn_told, stepped.out());
      }
    }
  }
}

// A layer that changes the line in place on every key and leaves the key
// to the record.
class ChangingLayer : public readline::ReadHooks {
 public:
  bool on_key(Readline& r, const readline::Key&, readline::ReadStep&) override {
    if (!r.text.empty()) {
      r.text.set(0, r.text[0] == 'Q' ? 'R' : 'Q');
    }
    return false;
  }
  void on_redraw(const Readline&, readline::View&) override {}
  bool passes_text() const override { return true; }
};

// What changes the line other than the record's own edits for a key of the
// read leaves the next redraw to compare the whole line: the program
// between two steps of a read in steps (then a key, or an edit it calls
// itself). Each redraw writes what a record in the same state, redrawn from
// nothing, writes.
TEST_F(DrawnLineReadTest, ALineChangedByTheProgramIsComparedWhole) {
  for (bool then_key : {true, false}) {
    SCOPED_TRACE(then_key ? "then a key" : "then an edit of the program's");
    zem::test::CapturedConsole console("", zem::test::CapturedConsole::Input::open_pipe);
    Readline r;
    r.start_read("> ");
    for (char c : std::string("some text")) {
      console.feed(std::string(1, c));
      ASSERT_EQ(r.read_key(), readline::ReadStep::editing);
    }
    for (int step = 0; step < 6; ++step) {
      std::int32_t row_before = r.caret_row;
      console.clear();
      r.text.set(0, static_cast<std::int32_t>('A' + step));  // in place: same storage, length
      if (then_key) {
        console.feed("\x1b[D");
        ASSERT_EQ(r.read_key(), readline::ReadStep::editing);
      } else {
        r.move_cursor_left();
      }
      ASSERT_EQ(console.out(), redrawn_from_nothing(r, row_before)) << "step " << step;
    }
    r.end_read();
  }
}

// A layer that changes the line in place on a key and leaves the key to the
// record: the record's edit after it draws the layer's change too, in a
// blocking read as in the read in steps.
TEST_F(DrawnLineReadTest, ALineChangedByALayerIsComparedWhole) {
  std::string keys = "some text";
  for (int i = 0; i < 6; ++i) {
    keys += "\x1b[D";
  }
  keys += "\r";
  zem::test::CapturedConsole blocking(keys, zem::test::CapturedConsole::Input::pipe);
  ChangingLayer layer;
  Readline told;
  ASSERT_EQ(readline::detail::run_read(told, "> ", &layer), readline::ReadStep::line_ended);
  std::string drawn_told = blocking.out();

  zem::test::CapturedConsole stepped("", zem::test::CapturedConsole::Input::open_pipe);
  ChangingLayer again;
  Readline compared;
  compared.start_read("> ", &again);
  for (char c : keys) {
    stepped.feed(std::string(1, c));
    (void)compared.read_key();
  }
  compared.end_read();
  ASSERT_EQ(compared.text, told.text);
  EXPECT_EQ(drawn_told, stepped.out());
}

}  // namespace
}  // namespace editor_test
