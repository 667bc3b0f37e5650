// Array: value semantics (a copy never shares storage with its source), the
// edits the line buffer uses, and growth that keeps what was there.
#include "runtime/array.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "runtime/string.hpp"

namespace zem {
namespace {

using Runes = Array<std::int32_t>;

Runes runes(std::initializer_list<std::int32_t> values) {
  Runes a;
  for (std::int32_t v : values) {
    a.push(v);
  }
  return a;
}

std::vector<std::int32_t> contents(const Runes& a) {
  return {a.begin(), a.end()};
}

TEST(ArrayTest, FreshArrayIsEmpty) {
  Runes a;
  EXPECT_EQ(a.len(), 0);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.begin(), a.end());
  Runes reserved = Runes::with_capacity(100);
  EXPECT_EQ(reserved.len(), 0);
  EXPECT_EQ(reserved, a);
}

TEST(ArrayTest, CopiesAreIndependent) {
  Runes original = runes({1, 2, 3});
  Runes copy = original;
  EXPECT_NE(copy.data(), original.data());
  copy[0] = 100;
  copy.push(4);
  original.remove(1, 1);
  EXPECT_EQ(contents(original), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(contents(copy), (std::vector<std::int32_t>{100, 2, 3, 4}));
}

TEST(ArrayTest, AssignmentCopiesAndIsIndependent) {
  Runes target = runes({9, 9, 9, 9, 9});
  Runes source = runes({1, 2});
  target = source;
  EXPECT_EQ(contents(target), (std::vector<std::int32_t>{1, 2}));
  source[1] = 20;
  target.insert(0, 0);
  EXPECT_EQ(contents(source), (std::vector<std::int32_t>{1, 20}));
  EXPECT_EQ(contents(target), (std::vector<std::int32_t>{0, 1, 2}));

  Runes& alias = target;
  target = alias;  // self-assignment keeps the contents
  EXPECT_EQ(contents(target), (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(ArrayTest, CopyOfEmptyArray) {
  Runes empty;
  Runes copy = empty;
  EXPECT_TRUE(copy.empty());
  copy.push(1);
  EXPECT_TRUE(empty.empty());
}

TEST(ArrayTest, MoveLeavesSourceEmptyAndUsable) {
  Runes source = runes({1, 2, 3});
  const std::int32_t* storage = source.data();
  Runes moved = static_cast<Runes&&>(source);
  EXPECT_EQ(moved.data(), storage);
  EXPECT_EQ(contents(moved), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_TRUE(source.empty());  // NOLINT: the moved-from state is specified
  source.push(7);
  EXPECT_EQ(contents(source), (std::vector<std::int32_t>{7}));
  EXPECT_EQ(contents(moved), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(ArrayTest, Insert) {
  struct Case {
    std::int32_t at;
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      {0, {0, 1, 2, 3}},
      {1, {1, 0, 2, 3}},
      {2, {1, 2, 0, 3}},
      {3, {1, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Runes a = runes({1, 2, 3});
    a.insert(c.at, 0);
    EXPECT_EQ(contents(a), c.expected);
  }
  Runes empty;
  empty.insert(0, 5);
  EXPECT_EQ(contents(empty), (std::vector<std::int32_t>{5}));
}

TEST(ArrayTest, Remove) {
  struct Case {
    std::int32_t at, count;
    std::vector<std::int32_t> expected;
  };
  const Case cases[] = {
      {0, 1, {2, 3, 4}}, {3, 1, {1, 2, 3}},    {1, 2, {1, 4}},
      {0, 4, {}},        {2, 0, {1, 2, 3, 4}}, {4, 0, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.at << "+" << c.count);
    Runes a = runes({1, 2, 3, 4});
    a.remove(c.at, c.count);
    EXPECT_EQ(contents(a), c.expected);
    EXPECT_EQ(a.len(), static_cast<std::int32_t>(c.expected.size()));
  }
}

TEST(ArrayTest, AppendAndExtend) {
  Runes a = runes({1});
  const std::int32_t more[] = {2, 3, 4};
  a.append(more, 3);
  a.append(more, 0);
  EXPECT_EQ(contents(a), (std::vector<std::int32_t>{1, 2, 3, 4}));
  std::int32_t* slots = a.extend_uninitialized(2);
  slots[0] = 5;
  slots[1] = 6;
  EXPECT_EQ(contents(a), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST(ArrayTest, GrowthKeepsContents) {
  // Far past the first allocation, through many reallocations, mixing the
  // ways an array grows.
  Runes a;
  std::vector<std::int32_t> expected;
  for (std::int32_t i = 0; i < 20000; ++i) {
    switch (i % 3) {
      case 0:
        a.push(i);
        expected.push_back(i);
        break;
      case 1:
        a.insert(0, i);
        expected.insert(expected.begin(), i);
        break;
      default:
        a.append(&i, 1);
        expected.push_back(i);
        break;
    }
  }
  ASSERT_EQ(a.len(), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(contents(a), expected);
}

TEST(ArrayTest, ReserveKeepsContents) {
  Runes a = runes({1, 2, 3});
  a.reserve(1 << 16);
  EXPECT_EQ(contents(a), (std::vector<std::int32_t>{1, 2, 3}));
  a.reserve(1);  // never shrinks
  EXPECT_EQ(contents(a), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(ArrayTest, Equality) {
  EXPECT_EQ(runes({}), runes({}));
  EXPECT_EQ(runes({1, 2}), runes({1, 2}));
  EXPECT_FALSE(runes({1, 2}) == runes({1, 3}));
  EXPECT_FALSE(runes({1, 2}) == runes({1, 2, 3}));
  EXPECT_FALSE(runes({1, 2, 3}) == runes({1, 2}));
}

TEST(ArrayTest, ArrayOfArraysCopiesDeeply) {
  // The history is an array of line buffers: a copied history entry must not
  // follow later edits of the original.
  Array<Runes> history;
  history.push(runes({1, 2}));
  history.push(runes({3}));
  Array<Runes> copy = history;
  history[0].push(99);
  history[1][0] = 30;
  EXPECT_EQ(contents(copy[0]), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(contents(copy[1]), (std::vector<std::int32_t>{3}));
  EXPECT_EQ(contents(history[0]), (std::vector<std::int32_t>{1, 2, 99}));

  Runes line = runes({4, 5});
  history.push(line);
  line.push(6);
  EXPECT_EQ(contents(history[2]), (std::vector<std::int32_t>{4, 5}));
}

TEST(ArrayTest, ArrayOfStringsGrows) {
  Array<String> strings;
  for (std::int32_t i = 0; i < 500; ++i) {
    strings.push(int_to_string(i));
  }
  ASSERT_EQ(strings.len(), 500);
  for (std::int32_t i = 0; i < 500; ++i) {
    ASSERT_EQ(strings[i], int_to_string(i)) << i;
  }
}

}  // namespace
}  // namespace zem
