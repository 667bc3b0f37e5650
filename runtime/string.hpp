// String: an immutable byte sequence with an explicit length, holding UTF-8
// text. Literals point at static storage; everything built at run time lives
// on the collected heap. Since a String never changes, copies may share bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/array.hpp"

namespace zem {

class String {
 public:
  constexpr String() = default;
  template <std::size_t N>
  constexpr String(const char (&literal)[N])  // NOLINT: literals convert implicitly
      : data_(literal), len_(static_cast<std::int32_t>(N - 1)) {}

  // A String of its own holding a copy of the bytes.
  static String copy_of(const char* bytes, std::int32_t len);
  static String copy_of(std::string_view bytes);
  // Takes over the bytes of a buffer that nobody writes any more.
  static String adopt(Array<char>&& bytes);
  // The same for len bytes at the start of a block of the collected heap.
  static String adopt(const char* block, std::int32_t len) { return String(block, len); }
  // A String over bytes that the caller keeps unchanged for as long as the
  // String is used; for short-lived text built on the stack.
  static constexpr String borrow(const char* bytes, std::int32_t len) { return String(bytes, len); }

  const char* data() const { return data_; }
  std::int32_t len() const { return len_; }
  bool empty() const { return len_ == 0; }
  char operator[](std::int32_t i) const { return data_[i]; }
  std::string_view view() const { return {data_, static_cast<std::size_t>(len_)}; }

  // True when other occurs as a contiguous run of bytes; the empty String
  // occurs everywhere.
  bool contains(String other) const;
  String substr(std::int32_t start, std::int32_t end) const;

  friend String operator+(String a, String b);
  friend bool operator==(String a, String b) { return a.view() == b.view(); }

 private:
  constexpr String(const char* data, std::int32_t len) : data_(data), len_(len) {}

  const char* data_ = "";
  std::int32_t len_ = 0;
};

// The number formatter everything uses: the digits of n in base 10 or 16
// (lower case), written so that they end just before end; returns where they
// start. kMaxNumberText bytes before end are always enough. It allocates
// nothing and calls nothing, so a signal handler may use it.
inline constexpr std::int32_t kMaxNumberText = 21;  // the 20 digits of 2^64, and a sign
constexpr char* format_digits(std::uint64_t n, char* end, std::uint32_t base = 10) {
  char* at = end;
  do {
    *--at = "0123456789abcdef"[n % base];
    n /= base;
  } while (n != 0);
  return at;
}
// The decimal form of n, with a "-" first when it is negative.
constexpr char* format_number(std::int64_t n, char* end) {
  // The magnitude as unsigned, so that the most negative value works.
  std::uint64_t magnitude =
      n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  char* at = format_digits(magnitude, end);
  if (n < 0) {
    *--at = '-';
  }
  return at;
}

// Decimal form of n, with a leading "-" when negative.
String int_to_string(std::int64_t n);

// Text of bounded length built on the stack, so that the short strings written
// for every key (control sequences) cost no allocation. Appends past the
// capacity are cut off; callers size it for their longest text.
template <std::int32_t Capacity>
class StackText {
 public:
  StackText& operator<<(String s) {
    for (std::int32_t i = 0; i < s.len() && len_ < Capacity; ++i) {
      bytes_[len_++] = s[i];
    }
    return *this;
  }
  StackText& operator<<(std::int64_t n) {
    char digits[kMaxNumberText];
    char* end = digits + kMaxNumberText;
    const char* start = format_number(n, end);
    return *this << String::borrow(start, static_cast<std::int32_t>(end - start));
  }
  // Valid while this StackText lives and is not appended to.
  String str() const { return String::borrow(bytes_, len_); }

 private:
  char bytes_[static_cast<std::size_t>(Capacity)];
  std::int32_t len_ = 0;
};

}  // namespace zem
