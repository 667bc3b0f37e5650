// Array: a value type. The editor stores its line into the history and loads
// entries back by copying, so a copy that shared storage would let editing a
// recalled line change the history.
#include "runtime/array.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/string.hpp"

namespace zem {
namespace {

using Line = Array<std::int32_t>;

Line line_of(std::initializer_list<std::int32_t> values) {
  Line a;
  for (std::int32_t v : values) {
    a.push(v);
  }
  return a;
}

std::vector<std::int32_t> elements(const Line& a) {
  return std::vector<std::int32_t>(a.begin(), a.end());
}

TEST(ArrayValue, CopyConstructedArraysAreIndependent) {
  Line original = line_of({1, 2, 3});
  Line copy = original;
  copy.set(0, 100);
  copy.push(4);
  original.remove(1, 1);
  EXPECT_EQ(elements(original), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(elements(copy), (std::vector<std::int32_t>{100, 2, 3, 4}));
}

TEST(ArrayValue, CopyAssignedArraysAreIndependent) {
  Line history_entry = line_of({'a', 'b'});
  Line edited = line_of({'x', 'y', 'z', 'w'});
  edited = history_entry;  // loading an entry into the edited line
  EXPECT_EQ(edited, history_entry);
  edited.insert(0, '!');
  edited.set(1, 'A');
  EXPECT_EQ(elements(history_entry), (std::vector<std::int32_t>{'a', 'b'}));
  EXPECT_EQ(elements(edited), (std::vector<std::int32_t>{'!', 'A', 'b'}));

  history_entry = edited;  // and storing it back
  edited.remove(0, 3);
  EXPECT_TRUE(edited.empty());
  EXPECT_EQ(elements(history_entry), (std::vector<std::int32_t>{'!', 'A', 'b'}));
}

TEST(ArrayValue, SelfAssignmentKeepsTheContents) {
  Line a = line_of({5, 6, 7});
  const Line& same = a;
  a = same;
  EXPECT_EQ(elements(a), (std::vector<std::int32_t>{5, 6, 7}));
}

TEST(ArrayValue, CopyOfAnEmptyArrayIsEmptyAndUsable) {
  Line empty;
  Line copy = empty;
  EXPECT_EQ(copy.len(), 0);
  copy.push(1);
  EXPECT_EQ(copy.len(), 1);
  EXPECT_EQ(empty.len(), 0);
}

TEST(ArrayValue, MovedFromArrayIsEmptyAndReusable) {
  Line a = line_of({1, 2});
  Line b = static_cast<Line&&>(a);
  EXPECT_EQ(a.len(), 0);
  a.push(9);
  EXPECT_EQ(elements(a), (std::vector<std::int32_t>{9}));
  EXPECT_EQ(elements(b), (std::vector<std::int32_t>{1, 2}));
}

TEST(ArrayValue, ArraysOfArraysCopyDeeply) {
  Array<Line> history;
  history.push(line_of({1}));
  history.push(line_of({2, 2}));
  Array<Line> copy = history;
  copy[0].push(11);
  copy[1].set(0, 20);
  EXPECT_EQ(elements(history[0]), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(elements(history[1]), (std::vector<std::int32_t>{2, 2}));
  EXPECT_EQ(elements(copy[0]), (std::vector<std::int32_t>{1, 11}));
  EXPECT_EQ(elements(copy[1]), (std::vector<std::int32_t>{20, 2}));
}

TEST(ArrayEdit, InsertAtEveryPosition) {
  for (std::int32_t at = 0; at <= 4; ++at) {
    SCOPED_TRACE(at);
    Line a = line_of({0, 1, 2, 3});
    a.insert(at, -1);
    std::vector<std::int32_t> expected{0, 1, 2, 3};
    expected.insert(expected.begin() + at, -1);
    EXPECT_EQ(elements(a), expected);
  }
}

TEST(ArrayEdit, RemoveRanges) {
  struct Case {
    std::int32_t at, count;
    std::vector<std::int32_t> left;
  };
  const Case cases[] = {
      {0, 0, {0, 1, 2, 3, 4}}, {0, 1, {1, 2, 3, 4}}, {4, 1, {0, 1, 2, 3}},
      {1, 3, {0, 4}},          {0, 5, {}},           {5, 0, {0, 1, 2, 3, 4}},
      {2, 2, {0, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "remove(" << c.at << ", " << c.count << ")");
    Line a = line_of({0, 1, 2, 3, 4});
    a.remove(c.at, c.count);
    EXPECT_EQ(a.len(), static_cast<std::int32_t>(c.left.size()));
    EXPECT_EQ(elements(a), c.left);
  }
  // Nothing from an array that has no storage yet (the sanitizers' build
  // would see a move within none).
  Line empty;
  empty.remove(0, 0);
  EXPECT_TRUE(empty.empty());
}

TEST(ArrayEdit, InsertAndRemoveWhileGrowing) {
  // Insertion at the front and in the middle across many reallocations, checked
  // against the standard library's vector.
  Line a;
  std::vector<std::int32_t> model;
  for (std::int32_t i = 0; i < 2000; ++i) {
    std::int32_t at = i % 3 == 0 ? 0 : a.len() / 2;
    a.insert(at, i);
    model.insert(model.begin() + at, i);
    if (i % 7 == 6) {
      a.remove(1, 2);
      model.erase(model.begin() + 1, model.begin() + 3);
    }
  }
  EXPECT_EQ(elements(a), model);
}

TEST(ArrayGrowth, PushKeepsEveryElement) {
  Line a;
  const std::int32_t n = 100000;
  for (std::int32_t i = 0; i < n; ++i) {
    a.push(i * 3);
  }
  ASSERT_EQ(a.len(), n);
  for (std::int32_t i = 0; i < n; ++i) {
    if (a[i] != i * 3) {
      FAIL() << "element " << i << " is " << a[i];
    }
  }
}

// The growth arithmetic at the ends of the 32-bit range: worked out in 64
// bits it neither wraps (half again of 1.5 billion does not fit 32 bits) nor
// passes the largest index, and a need beyond that index has no capacity.
TEST(ArrayGrowth, CapacityArithmeticStaysWithinThe32BitRange) {
  constexpr std::int64_t kMax = INT32_MAX;
  constexpr std::int64_t kLarge = (std::int64_t{16} << 20) / 4;  // elements of 4 bytes
  struct Case {
    std::int64_t cap, need, size, grown, fallback;
  };
  const Case cases[] = {
      {0, 1, 4, 8, 8},
      {8, 9, 4, 12, 12},
      {1000, 1001, 4, 1500, 1500},
      {1000, 5000, 4, 5000, 5000},
      {kLarge - 1, kLarge, 4, kLarge - 1 + (kLarge - 1) / 2, kLarge - 1 + (kLarge - 1) / 2},
      {kLarge, kLarge + 1, 4, 8 * kLarge, kLarge + kLarge / 2},
      {300'000'000, 300'000'001, 4, kMax, 450'000'000},
      {1'500'000'000, 1'500'000'001, 1, kMax, kMax},
      {1'431'655'766, 1'431'655'767, 4, kMax, kMax},
      {kMax - 1, kMax, 4, kMax, kMax},
      {kMax, kMax, 1, kMax, kMax},
      {kMax, kMax + 1, 4, -1, -1},
      {0, kMax + 1, 1, -1, -1},
      {0, std::int64_t{1} << 40, 1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cap " + std::to_string(c.cap) + ", need " + std::to_string(c.need));
    EXPECT_EQ(detail::grown_capacity(c.cap, c.need, c.size), c.grown);
    EXPECT_EQ(detail::grown_capacity(c.cap, c.need, c.size, true), c.fallback);
  }
}

// Large blocks move in steps, the old block's pages handed back as each step
// is copied: every element arrives, through several such moves, and nothing
// beside the moved block is touched.
TEST(ArrayGrowth, LargeBlocksKeepEveryElementWhenTheyMove) {
  std::vector<Line> neighbours;
  for (int i = 0; i < 64; ++i) {
    neighbours.push_back(line_of({i, i + 1, i + 2}));
  }
  Line a;
  const std::int32_t n = 6 << 20;  // 24 MiB of elements
  for (std::int32_t i = 0; i < n; ++i) {
    a.push(i ^ 0x5A5A5A);
  }
  for (std::int32_t i = 0; i < n; ++i) {
    if (a[i] != (i ^ 0x5A5A5A)) {
      FAIL() << "element " << i << " is " << a[i];
    }
  }
  // A small block grown straight to a large one shares its pages with others.
  Line small = line_of({5, 6, 7});
  small.reserve(3 << 20);
  EXPECT_EQ(elements(small), (std::vector<std::int32_t>{5, 6, 7}));
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(elements(neighbours[static_cast<std::size_t>(i)]),
              (std::vector<std::int32_t>{i, i + 1, i + 2}));
  }
}

TEST(ArrayGrowth, ReserveAndAppendKeepTheContents) {
  Line a = line_of({7, 8, 9});
  a.reserve(2);  // smaller than the length: no change
  EXPECT_EQ(elements(a), (std::vector<std::int32_t>{7, 8, 9}));
  a.reserve(10000);
  EXPECT_EQ(elements(a), (std::vector<std::int32_t>{7, 8, 9}));

  std::vector<std::int32_t> block(5000);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = static_cast<std::int32_t>(i);
  }
  Line b = Line::with_capacity(1);
  b.append(block.data(), 0);
  b.append(block.data(), -3);
  EXPECT_TRUE(b.empty());
  b.append(block.data(), static_cast<std::int32_t>(block.size()));
  b.append(block.data(), 2);
  std::vector<std::int32_t> expected = block;
  expected.push_back(0);
  expected.push_back(1);
  EXPECT_EQ(elements(b), expected);
}

TEST(ArrayGrowth, ExtendUninitializedHandsOutTheNewTail) {
  Array<char> a;
  a.push('a');
  char* tail = a.extend_uninitialized(3);
  tail[0] = 'b';
  tail[1] = 'c';
  tail[2] = 'd';
  EXPECT_EQ(a.len(), 4);
  EXPECT_EQ(std::string(a.data(), 4), "abcd");
  char* big = a.extend_uninitialized(1000);
  for (int i = 0; i < 1000; ++i) {
    big[i] = 'x';
  }
  EXPECT_EQ(std::string(a.data(), 4), "abcd");
  EXPECT_EQ(a.len(), 1004);
}

TEST(ArrayGrowth, StringsSurviveGrowth) {
  Array<String> list;
  for (int i = 0; i < 500; ++i) {
    list.push(int_to_string(i));
  }
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(std::string(list[i].view()), std::to_string(i));
  }
}

TEST(ArrayCompare, EqualityComparesElements) {
  EXPECT_EQ(Line(), Line());
  EXPECT_EQ(line_of({1, 2}), line_of({1, 2}));
  EXPECT_FALSE(line_of({1, 2}) == line_of({1, 3}));
  EXPECT_FALSE(line_of({1, 2}) == line_of({1, 2, 3}));
  EXPECT_FALSE(line_of({}) == line_of({0}));
}

}  // namespace
}  // namespace zem
