// The UTF-8 form of a line written the plain way, one code point and one
// branch per length at a time, for the editor's unit tests and its fuzzer to
// hold the editor's encoders to: no value above U+10FFFF (nor a negative
// one) has a form, and surrogates are encoded like their neighbours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plain {

inline std::string utf8_of(const std::vector<std::int32_t>& text) {
  std::string out;
  for (std::int32_t c : text) {
    auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u <= 0x10FFFF) {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace plain
