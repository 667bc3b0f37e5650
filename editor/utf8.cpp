// Encoding of code points as UTF-8 strings.
#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "runtime/fatal.hpp"

namespace readline {

namespace detail {

std::int32_t utf8_size(std::int32_t c) {
  auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    return 1;
  }
  if (u < 0x800) {
    return 2;
  }
  if (u < 0x10000) {
    return 3;
  }
  return u <= 0x10FFFF ? 4 : 0;
}

}  // namespace detail

std::int32_t utf32_decode_to_buffer(std::int32_t c, char* buffer) {
  // Negative values compare as huge ones: they have no encoding either.
  auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    buffer[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (u >> 6));
    buffer[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  if (u < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (u >> 12));
    buffer[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
  }
  if (u <= 0x10FFFF) {
    buffer[0] = static_cast<char>(0xF0 | (u >> 18));
    buffer[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    buffer[3] = static_cast<char>(0x80 | (u & 0x3F));
    return 4;
  }
  return 0;
}

String Array_rune_string(const Runes& runes) {
  // Sized exactly up front: a long line is converted without regrowing.
  std::int64_t bytes = 0;
  for (std::int32_t c : runes) {
    bytes += detail::utf8_size(c);
  }
  if (bytes > INT32_MAX) {
    zem::panic("line too long");
  }
  Array<char> out;
  char* at = out.extend_uninitialized(static_cast<std::int32_t>(bytes));
  for (std::int32_t c : runes) {
    if (static_cast<std::uint32_t>(c) < 0x80) {
      *at++ = static_cast<char>(c);
    } else {
      at += utf32_decode_to_buffer(c, at);
    }
  }
  return String::adopt(static_cast<Array<char>&&>(out));
}

String rune_str(std::int32_t c) {
  char buffer[4];
  return String::copy_of(buffer, utf32_decode_to_buffer(c, buffer));
}

}  // namespace readline
