// UTF-8 key input: one character per call, decoded leniently. Malformed input
// becomes a marker value rather than an error, and no byte is ever pushed back.
#include "runtime/input_buffer.hpp"
#include "terminal/term.hpp"

namespace term {

std::int32_t utf8_len(std::uint8_t c) {
  std::int32_t count = 0;
  std::uint32_t b = c;
  if ((b & 0xF0) != 0) {
    b >>= 4;
  } else {
    count += 4;
  }
  if ((b & 0x0C) != 0) {
    b >>= 2;
  } else {
    count += 2;
  }
  if ((b & 0x02) == 0) {
    count += 1;
  }
  return count;
}

std::optional<std::int32_t> utf8_getchar() {
  std::int32_t c = zem::input_character();
  if (c == -1) {
    return std::nullopt;
  }
  return utf8_finish(c);
}

std::int32_t utf8_finish(std::int32_t c) {
  Utf8Decoder decoder;
  std::optional<std::int32_t> value = decoder.feed(c);
  while (!value.has_value()) {
    std::int32_t c2 = zem::input_character();
    if (c2 == -1) {
      return 0;
    }
    value = decoder.feed(c2);
  }
  return *value;
}

std::optional<std::int32_t> Utf8Decoder::feed_longer(std::int32_t c) {
  if (need_ == 0) {
    // The count of leading one bits: 0 for ASCII, 1 for a stray continuation
    // byte, 2 to 7 for the first byte of a longer form (0xFF also gives 7).
    std::int32_t len = utf8_len(static_cast<std::uint8_t>(255 - c));
    if (len == 0) {
      return c;
    }
    if (len == 1) {
      return -1;
    }
    value_ = static_cast<std::uint32_t>(c) & ((1u << (7 - len)) - 1);
    need_ = len - 1;
    return std::nullopt;
  }
  if ((c >> 6) != 2) {
    // The byte is consumed with the character it broke.
    need_ = 0;
    return -1;
  }
  // Unsigned, so that bits shifted out above bit 31 are simply lost.
  value_ = (value_ << 6) | (static_cast<std::uint32_t>(c) & 0x3F);
  if (--need_ > 0) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value_);
}

}  // namespace term
