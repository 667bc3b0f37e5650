/*
 * Makes new Strings by copying bytes to the collected heap, taking over a filled Array, or
 * pointing into an existing String; concatenation fills an Array and adopts it.
 */
#include "runtime/string.hpp"

#include <cstdint>
#include <cstring>

#include "runtime/fatal.hpp"

namespace zem {

String String::copy_of(const char* bytes, std::int32_t len) {
  if (len <= 0) {
    return String();
  }
  auto* copy = static_cast<char*>(AtomicHeap::allocate(static_cast<std::size_t>(len)));
  std::memcpy(copy, bytes, static_cast<std::size_t>(len));
  return String(copy, len);
}

String String::copy_of(std::string_view bytes) {
  if (bytes.size() > INT32_MAX) {
    panic("string too long");
  }
  return copy_of(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

String String::adopt(Array<char>&& bytes) {
  Array<char> owned = static_cast<Array<char>&&>(bytes);
  if (owned.empty()) {
    return String();
  }
  return String(owned.data(), owned.len());
}

bool String::contains(String other) const {
  return view().find(other.view()) != std::string_view::npos;
}

// Shares this String's bytes and checks nothing, so callers keep 0 <= start <= end <= len(); (1,
// 3) on "hello" gives "el".
String String::substr(std::int32_t start, std::int32_t end) const {
  return String(data_ + start, end - start);
}

String operator+(String a, String b) {
  // Subtracting keeps the test itself from overflowing, as a.len() + b.len() could.
  if (b.len() > INT32_MAX - a.len()) {
    panic("string too long");
  }
  Array<char> joined = Array<char>::with_capacity(a.len() + b.len());
  joined.append(a.data(), a.len());
  joined.append(b.data(), b.len());
  return String::adopt(static_cast<Array<char>&&>(joined));
}

String int_to_string(std::int64_t n) {
  char digits[kMaxNumberText];
  char* end = digits + kMaxNumberText;
  const char* start = format_number(n, end);
  // The digits sit in this stack frame, so they must be copied; -42 gives end - start = 3.
  return String::copy_of(start, static_cast<std::int32_t>(end - start));
}

}  // namespace zem
