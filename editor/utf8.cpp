// Encoding of code points as UTF-8 strings.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "runtime/fatal.hpp"

namespace readline {

namespace detail {

bool narrow_ascii_block(const std::int32_t* in, char* out, std::int32_t& newlines) {
#if defined(__SSE2__)
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  // ASCII means no bit above bit 6, which also rules out negative values.
  __m128i high =
      _mm_and_si128(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)), _mm_set1_epi32(~0x7F));
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) {
    return false;
  }
  // Values below 0x80 pass both saturating narrowings unchanged.
  __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  int nl = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
  if (nl != 0) {
    newlines += __builtin_popcount(static_cast<unsigned>(nl));
  }
  return true;
#else
  std::uint32_t high = 0;
  for (std::int32_t i = 0; i < kAsciiBlock; ++i) {
    high |= static_cast<std::uint32_t>(in[i]);
  }
  if (high >= 0x80) {
    return false;
  }
  for (std::int32_t i = 0; i < kAsciiBlock; ++i) {
    out[i] = static_cast<char>(in[i]);
    newlines += in[i] == '\n' ? 1 : 0;
  }
  return true;
#endif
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
  // Room for one byte a code point to begin with, which is all a line of
  // ASCII needs; more only for what is not.
  Array<char> out = Array<char>::with_capacity(runes.len());
  const std::int32_t* at = runes.begin();
  const std::int32_t* end = runes.end();
  std::int32_t newlines = 0;  // counted by the block encoder, not needed here
  while (at != end) {
    if (end - at >= detail::kAsciiBlock) {
      if (detail::narrow_ascii_block(at, out.extend_uninitialized(detail::kAsciiBlock), newlines)) {
        at += detail::kAsciiBlock;
        continue;
      }
      out.remove(out.len() - detail::kAsciiBlock, detail::kAsciiBlock);
    }
    // A block that is not all ASCII, or the line's end: one code point at a
    // time.
    for (std::int32_t i = 0; i < detail::kAsciiBlock && at != end; ++i, ++at) {
      char bytes[4];
      out.append(bytes, utf32_decode_to_buffer(*at, bytes));
    }
  }
  return String::adopt(static_cast<Array<char>&&>(out));
}

String rune_str(std::int32_t c) {
  char buffer[4];
  return String::copy_of(buffer, utf32_decode_to_buffer(c, buffer));
}

}  // namespace readline
