// Reverse search: the match by code points, the keys of a search under way
// (Ctrl-R again past copies of the shown entry, Backspace from the newest),
// and a search that continues from its match and after a miss reads no entry
// again, held to a plain model of the keys over random histories; and the
// completion list whose last column is short.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "extras/extras.hpp"
#include "extras/internal.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/support/console_capture.hpp"

namespace extras_test {
namespace {

using editor_test::runes;
using readline::Array;
using readline::Runes;
using readline::extras::Editor;
using zem::String;
namespace detail = readline::extras::detail;

TEST(SearchMatch, FirstOccurrenceByCodePoints) {
  struct Case {
    std::u32string entry;
    std::u32string query;
    std::int32_t at;
  };
  const std::vector<Case> cases = {
      {U"git push", U"push", 4},
      {U"aaab", U"aab", 1},  // the first code point again inside a failed try
      {U"abab", U"ab", 0},
      {U"xxabc", U"abc", 2},  // at the very end
      {U"ab", U"abc", -1},    // longer than the entry
      {U"abc", U"abc", 0},
      {U"abc", U"", -1},  // the empty text occurs nowhere
      {U"", U"a", -1},
      {U"😀中😀x", U"😀x", 2},
      {U"a😀b", U"\U0001F600b", 1},
      {std::u32string(40, U'a') + U"b", U"ab", 39},  // past the wide search's blocks
      {std::u32string(40, U'a'), U"ab", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::find_in(runes(c.entry), runes(c.query)), c.at)
        << std::string(c.entry.begin(), c.entry.end());
  }
}

// Reads on the stand-in terminal, as a search is: off one, text from a pipe
// goes to the line as it comes.
class SearchKeys : public editor_test::EditorTest {};

struct KeysCase {
  std::vector<const char32_t*> history;  // newest first
  const char* keys;
  const char* line;  // what the read gives
};

TEST_F(SearchKeys, RepeatedCtrlRAndBackspace) {
  const std::vector<KeysCase> cases = {
      // Ctrl-R again passes over copies of the entry shown.
      {{U"git push", U"git push", U"git commit"}, "\x12git\x12\r", "git commit\n"},
      {{U"git push", U"git push", U"git push"}, "\x12git\x12\r", "git push\n"},
      {{U"ls", U"git push", U"ls", U"git push", U"git pull"}, "\x12git\x12\r", "git pull\n"},
      // Backspace searches again from the newest entry.
      {{U"make test", U"git push", U"make install"}, "\x12ma\x12\x7f\r", "make test\n"},
      {{U"mb", U"ma", U"mb"}, "\x12mb\x12\x7f\r", "mb\n"},
      // A Ctrl-R that finds nothing older keeps the entry shown; the text
      // typed on may still be in it.
      {{U"abd", U"abc x"},
       "\x12"
       "ab\x12\x12"
       "c\r",
       "abc x\n"},
      {{U"abc x", U"abd"},
       "\x12"
       "ab\x12\x12"
       "d\r",
       "abd\n"},
      {{U"abc x", U"abd"},
       "\x12"
       "ab\x12\x12"
       "q\r",
       "abd\n"},
      // ... and the caret goes to the match of the longer text (Right, then
      // "|", show where it stands).
      {{U"abd", U"ab abc"},
       "\x12"
       "ab\x12\x12"
       "c\x1b[C|\r",
       "ab a|bc\n"},
      {{U"abd", U"ab abc"},
       "\x12"
       "ab\x12\x12"
       "x\x1b[C|\r",
       "a|b abc\n"},
      // After a miss, nothing holds the longer text either.
      {{U"abc", U"xyz"},
       "\x12"
       "abq\x7f"
       "c\r",
       "abc\n"},
      {{U"abc", U"xyz"},
       "\x12qq\x7f\x7f"
       "y\r",
       "xyz\n"},
  };
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.keys);
    Editor e;
    e.set_search(true);
    e.record().history.push(Runes());
    for (const char32_t* entry : c.history) {
      e.record().history.push(runes(entry));
    }
    e.record().history.push(Runes());
    zem::test::CapturedConsole console(c.keys);
    zem::Result<String> line = e.read_line("> ");
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value().view(), c.line);
  }
}

// The keys of a search as plainly as they can be said: a search reads every
// entry from where it starts, none is skipped for having been read before.
struct Model {
  const Array<Runes>& history;  // the record's slots
  Runes query;
  std::int32_t match = 0;  // slot shown; 0 for none
  std::int32_t at = 0;     // where the text is in it, as last found
  bool failed = false;

  // Where the text first is in the slot's entry; -1 when it is not.
  std::int32_t place(std::int32_t slot) const {
    const Runes& e = history[slot];
    for (std::int32_t i = 0; query.len() > 0 && i + query.len() <= e.len(); ++i) {
      bool same = true;
      for (std::int32_t k = 0; k < query.len() && same; ++k) {
        same = e[i + k] == query[k];
      }
      if (same) {
        return i;
      }
    }
    return -1;
  }
  bool holds(std::int32_t slot) const { return place(slot) >= 0; }
  void search(std::int32_t from, bool skip_copies) {
    for (std::int32_t slot = from < 1 ? 1 : from; slot + 1 < history.len(); ++slot) {
      if (skip_copies && match > 0 && history[slot] == history[match]) {
        continue;
      }
      if (holds(slot)) {
        match = slot;
        at = place(slot);
        failed = false;
        return;
      }
    }
    failed = true;
  }
  void key(char k) {
    if (k == '\x12') {
      if (!query.empty()) {
        search(match + 1, true);
      }
    } else if (k == '\x7f') {
      if (!query.empty()) {
        query.remove(query.len() - 1, 1);
      }
      match = 0;
      at = 0;
      failed = false;
      if (!query.empty()) {
        search(1, false);
      }
    } else {
      query.push(k);
      search(match > 0 ? match : 1, false);
    }
  }
};

TEST_F(SearchKeys, AgreeWithThePlainModelOverRandomHistories) {
  std::mt19937 rng(2024);
  const std::string alphabet = "abc";
  const std::string keys = "abc\x12\x12\x7f";
  for (int round = 0; round < 3000; ++round) {
    Array<Runes> history;
    history.push(Runes());
    int entries = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < entries; ++i) {
      Runes e;
      int len = static_cast<int>(rng() % 6);
      for (int k = 0; k < len; ++k) {
        e.push(alphabet[rng() % alphabet.size()]);
      }
      history.push(e);
    }
    history.push(Runes());
    std::string typed = "\x12";
    Model model{history, Runes()};
    int n = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      char k = keys[rng() % keys.size()];
      typed += k;
      model.key(k);
    }
    // Right, then "|": the line taken from the search shows where the caret
    // stood.
    Runes shown = model.match > 0 ? history[model.match] : Runes();
    std::int32_t caret = model.match > 0 ? model.at : 0;
    caret = caret < shown.len() ? caret + 1 : caret;
    shown.insert(caret, '|');
    std::string want = std::string(readline::Array_rune_string(shown).view()) + "\n";
    Editor e;
    e.set_search(true);
    e.record().history = history;
    zem::test::CapturedConsole console(typed + "\x1b[C|\r");
    zem::Result<String> line = e.read_line("> ");
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(std::string(line.value().view()), want) << "round " << round << ", keys " << typed;
  }
}

}  // namespace
}  // namespace extras_test
