// Result and the error `none`: end of input travels as `none`, and the main
// routine's report prints its message between "result not set (" and ")", so
// the message has to be empty and the code 0.
#include "runtime/result.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/string.hpp"

namespace zem {
namespace {

TEST(NoneError, HasTheEmptyMessageAndCodeZero) {
  EXPECT_EQ(none.message.len(), 0);
  EXPECT_TRUE(none.message.empty());
  EXPECT_EQ(none.message, String(""));
  EXPECT_EQ(none.code, 0);
}

TEST(ResultValue, CarriesTheValue) {
  Result<std::int32_t> r = 233;
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), 233);
  // Marker values are values like any other.
  Result<std::int32_t> marker = -1;
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(marker.value(), -1);
  Result<std::int32_t> nul = 0;
  ASSERT_TRUE(nul.ok());
  EXPECT_EQ(nul.value(), 0);
}

TEST(ResultValue, AStringValueIsNotAnError) {
  Result<String> empty_line = String("");
  ASSERT_TRUE(empty_line.ok());
  EXPECT_TRUE(empty_line.value().empty());
  Result<String> line = String::copy_of("hi\n");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(std::string(line.value().view()), "hi\n");
}

TEST(ResultError, CarriesNone) {
  Result<std::int32_t> r = none;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message.empty());
  EXPECT_EQ(r.error().code, 0);
}

TEST(ResultError, CarriesMessageAndCode) {
  Result<String> r = Error{String::copy_of("unexpected end of input"), 5};
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(std::string(r.error().message.view()), "unexpected end of input");
  EXPECT_EQ(r.error().code, 5);
}

TEST(ResultError, PassesOnUnchanged) {
  auto inner = []() -> Result<std::int32_t> { return Error{String("boom"), 3}; };
  auto outer = [&]() -> Result<String> {
    Result<std::int32_t> r = inner();
    if (!r.ok()) {
      return r.error();
    }
    return int_to_string(r.value());
  };
  Result<String> r = outer();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(std::string(r.error().message.view()), "boom");
  EXPECT_EQ(r.error().code, 3);
}

}  // namespace
}  // namespace zem
