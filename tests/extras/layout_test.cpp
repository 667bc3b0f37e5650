// The layout of the extras layer: the clipping and decoding of the program's
// text, the longest common part, and the completion list's shape.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "extras/internal.hpp"
#include "tests/editor/editor_test_support.hpp"

namespace readline::extras::detail {

// Failure output, found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const ListLayout& l) {
  return os << "{" << l.columns << " columns, " << l.rows << " rows, cell " << l.cell_columns
            << ", shown " << l.shown << "}";
}

}  // namespace readline::extras::detail

namespace extras_test {
namespace {

using editor_test::runes;
using readline::Runes;
namespace detail = readline::extras::detail;

TEST(Layout, ClipCutsByColumnsWithAnEllipsis) {
  EXPECT_EQ(detail::clip_to_columns(runes(U"abc"), 3), runes(U"abc"));
  EXPECT_EQ(detail::clip_to_columns(runes(U"abcd"), 3), runes(U"ab…"));
  // A wide character that would pass the cut is left out whole.
  EXPECT_EQ(detail::clip_to_columns(runes(U"a中文"), 4), runes(U"a中…"));
  EXPECT_EQ(detail::clip_to_columns(runes(U"a中文"), 3), runes(U"a…"));
  EXPECT_EQ(detail::clip_to_columns(runes(U"中文字"), 5), runes(U"中文…"));
}

TEST(Layout, DecodeTurnsBadBytesIntoReplacementsAndDropsControls) {
  EXPECT_EQ(detail::decode_utf8("h\xc3\xa9", true), runes(U"hé"));
  EXPECT_EQ(detail::decode_utf8("a\xff"
                                "b",
                                false),
            runes(U"a\uFFFDb"));
  EXPECT_EQ(detail::decode_utf8("a\xe4\xb8", false), runes(U"a\uFFFD\uFFFD"));
  EXPECT_EQ(detail::decode_utf8("a\x1b[1m\n\x7f\xc2\x85z", true), runes(U"a[1mz"));
  EXPECT_EQ(detail::decode_utf8("a\tb", false), runes(U"a\tb"));
}

struct PrefixCase {
  std::vector<std::u32string> candidates;
  std::u32string want;
};

TEST(Completion, LongestCommonPrefixByCodePoints) {
  const std::vector<PrefixCase> cases = {
      {{}, U""},
      {{U"alone"}, U"alone"},
      {{U"help", U"hello"}, U"hel"},
      {{U"help", U"help"}, U"help"},
      {{U"help", U"helpful"}, U"help"},
      {{U"abc", U"xyz"}, U""},
      {{U"中文", U"中国"}, U"中"},
      {{U"", U"a"}, U""},
      // Same first byte in UTF-8, different code points.
      {{U"é", U"è"}, U""},
  };
  for (const PrefixCase& c : cases) {
    readline::Array<Runes> list;
    for (const std::u32string& s : c.candidates) {
      list.push(runes(s));
    }
    SCOPED_TRACE(testing::Message() << list.len() << " candidates");
    EXPECT_EQ(detail::longest_common_prefix(list), runes(c.want));
  }
}

struct ListCase {
  std::vector<std::int32_t> widths;
  std::int32_t columns;
  std::int32_t max_rows;
  detail::ListLayout want;
};

TEST(Completion, ListLayoutFitsTheWidthAndTheRows) {
  const std::vector<ListCase> cases = {
      {{4, 5, 7}, 20, 10, {2, 2, 7, 3}},                        // 7 + 2 + 7 = 16; a third needs 25
      {{4, 5, 7}, 80, 10, {3, 1, 7, 3}},                        // no more columns than candidates
      {{9, 9, 9}, 20, 10, {2, 2, 9, 3}},                        // 9 + 2 + 9 = 20: exactly the width
      {{10, 10}, 20, 10, {1, 2, 10, 2}},                        // 10 + 2 + 10 passes it
      {{30}, 20, 10, {1, 1, 20, 1}},                            // wider than the screen: cut to it
      {std::vector<std::int32_t>(50, 3), 10, 5, {2, 4, 3, 8}},  // 25 rows wanted, 4 + count
      {std::vector<std::int32_t>(4, 3), 10, 2, {2, 2, 3, 4}},   // just fits
      {std::vector<std::int32_t>(5, 3), 10, 2, {2, 1, 3, 2}},   // one row short
      {std::vector<std::int32_t>(5, 3), 10, 0, {2, 1, 3, 2}},   // at least two rows
      {{}, 10, 5, {4, 0, 1, 0}},
      {{2, 2, 2}, 0, 5, {3, 1, 2, 3}},  // no width reported: 80
  };
  for (const ListCase& c : cases) {
    readline::Array<std::int32_t> widths;
    for (std::int32_t w : c.widths) {
      widths.push(w);
    }
    SCOPED_TRACE(testing::Message()
                 << widths.len() << " candidates, width " << c.columns << ", rows " << c.max_rows);
    EXPECT_EQ(detail::layout_list(widths, c.columns, c.max_rows), c.want);
  }
}

struct FindCase {
  std::u32string entry;
  std::u32string query;
  std::int32_t want;
};

TEST(Search, FindsTheFirstOccurrenceByCodePoints) {
  const std::vector<FindCase> cases = {
      {U"git commit", U"com", 4}, {U"git commit", U"git", 0}, {U"git commit", U"mit", 7},
      {U"git commit", U"x", -1},  {U"git", U"gitx", -1},      {U"abc", U"", -1},
      {U"ababc", U"abc", 2},      {U"中文中国", U"中国", 2},  {U"é", U"e", -1},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(detail::find_in(runes(c.entry), runes(c.query)), c.want)
        << std::string(c.query.begin(), c.query.end());
  }
}

TEST(Search, FindSlotGoesFromNewestToOldestAndSkipsTheCurrentText) {
  readline::Array<Runes> h;
  for (const char32_t* s : {U"", U"git push", U"make", U"git push", U"git commit", U""}) {
    h.push(runes(s));
  }
  Runes git = runes(U"git");
  EXPECT_EQ(detail::find_slot(h, git, 1, nullptr), 1);
  EXPECT_EQ(detail::find_slot(h, git, 2, nullptr), 3);
  Runes push = runes(U"git push");
  EXPECT_EQ(detail::find_slot(h, git, 2, &push), 4);    // the same text again is passed over
  EXPECT_EQ(detail::find_slot(h, git, 5, nullptr), 0);  // the end slot is never searched
  EXPECT_EQ(detail::find_slot(h, runes(U"zzz"), 1, nullptr), 0);
  // Slot 0, the line being edited, is not history.
  h[0] = runes(U"git");
  EXPECT_EQ(detail::find_slot(h, git, 0, nullptr), 1);
}

}  // namespace
}  // namespace extras_test
