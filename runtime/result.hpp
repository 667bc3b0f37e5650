// Result<T>: the value of an operation that can fail, or the error that made
// it fail. Errors are values; nothing here throws.
#pragma once

#include <cstdint>
#include <utility>

#include "runtime/string.hpp"

namespace zem {

struct Error {
  String message;     // what went wrong, for the person reading the report
  std::int32_t code;  // 0 unless the failure has a number of its own
};

// The error that stands for a missing value, such as end of input.
inline constexpr Error none{String(), 0};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)), error_(none), ok_(true) {}  // NOLINT: implicit
  Result(Error error) : value_(), error_(error), ok_(false) {}            // NOLINT: implicit

  bool ok() const { return ok_; }
  const T& value() const { return value_; }
  T& value() { return value_; }
  const Error& error() const { return error_; }

 private:
  T value_;
  Error error_;
  bool ok_;
};

}  // namespace zem
