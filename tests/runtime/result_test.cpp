// Result and the error value none: the shape of every failure that travels
// back to a caller.
#include "runtime/result.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/string.hpp"

namespace zem {
namespace {

TEST(ResultTest, NoneHasEmptyMessageAndCodeZero) {
  EXPECT_TRUE(none.message.empty());
  EXPECT_EQ(none.message.len(), 0);
  EXPECT_EQ(none.message, String(""));
  EXPECT_EQ(none.code, 0);
}

TEST(ResultTest, ValueMakesSuccess) {
  Result<std::int32_t> r = 42;
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 42);
}

TEST(ResultTest, MarkerValuesAreSuccessesToo) {
  // Key input hands back -1 and 0 as code points, not as failures.
  for (std::int32_t v : {-1, 0}) {
    SCOPED_TRACE(v);
    Result<std::int32_t> r = v;
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), v);
  }
}

TEST(ResultTest, ErrorMakesFailureWithItsMessage) {
  Result<String> r = Error{String("cannot read"), 5};
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, String("cannot read"));
  EXPECT_EQ(r.error().code, 5);
}

TEST(ResultTest, NoneMakesFailure) {
  Result<std::int32_t> r = none;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.empty());
  EXPECT_EQ(r.error().code, 0);
}

TEST(ResultTest, StringValueRoundTrips) {
  Result<String> r = String::copy_of("line\n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), String("line\n"));
  r.value() = String("changed");
  EXPECT_EQ(r.value(), String("changed"));
}

}  // namespace
}  // namespace zem
