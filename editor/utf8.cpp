// Encoding of code points as UTF-8 strings, and the runs of text in UTF-8
// input that the read takes at once: found a block of bytes at a time, and
// decoded into code points.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif
// The C library's list of the processor's features (glibc's header is C that
// only GCC's C++ takes: clang is left the compiler's own test).
#if defined(__x86_64__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif

#include <cstring>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "runtime/fatal.hpp"
#include "runtime/heap.hpp"

namespace readline {

std::int32_t utf32_decode_to_buffer(std::int32_t c, char* buffer) {
  // Negative values compare as huge ones: they have no encoding either.
  return detail::put_utf8(static_cast<std::uint32_t>(c), buffer);
}

namespace {

// The bytes of the UTF-8 form of the code points from at to end; code points
// without an encoding take none.
std::int64_t encoded_length(const std::int32_t* at, const std::int32_t* end) {
  std::int64_t bytes = 0;
  // Blocks of ASCII, a byte each, counted whole.
  char scratch[detail::kAsciiBlock];
  while (end - at >= detail::kAsciiBlock && detail::narrow_ascii_block(at, scratch)) {
    at += detail::kAsciiBlock;
    bytes += detail::kAsciiBlock;
  }
  for (; at != end; ++at) {
    auto u = static_cast<std::uint32_t>(*at);
    bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : u <= 0x10FFFF ? 4 : 0;
  }
  return bytes;
}

// Writes the UTF-8 form of the code points from at to end at out and returns
// where it ends. Each code point is read before its bytes are written, and
// they take no more than its own four: out may be the code points' own
// storage.
char* encode_into(const std::int32_t* at, const std::int32_t* end, char* out) {
  while (end - at >= detail::kAsciiBlock) {
    if (detail::narrow_ascii_block(at, out)) {
      at += detail::kAsciiBlock;
      out += detail::kAsciiBlock;
      continue;
    }
    // A block that is not all ASCII: one code point at a time.
    for (const std::int32_t* block_end = at + detail::kAsciiBlock; at != block_end; ++at) {
      out += detail::put_utf8(static_cast<std::uint32_t>(*at), out);
    }
  }
  for (; at != end; ++at) {
    out += detail::put_utf8(static_cast<std::uint32_t>(*at), out);
  }
  return out;
}

}  // namespace

String Array_rune_string(const Runes& runes) {
  std::int64_t bytes = encoded_length(runes.begin(), runes.end());
  if (bytes > detail::longest_line()) {
    detail::line_too_long();
  }
  auto len = static_cast<std::int32_t>(bytes);
  Array<char> out = Array<char>::with_capacity(len);
  encode_into(runes.begin(), runes.end(), out.extend_uninitialized(len));
  return String::adopt(static_cast<Array<char>&&>(out));
}

namespace detail {

String last_rune_string(const Runes& runes) {
  if (runes.empty()) {
    return String();
  }
  // Nothing reads the code points any more, so their storage, a block of the
  // collected heap of four bytes each, takes their UTF-8 form: a long line
  // never needs room for both.
  char* first = reinterpret_cast<char*>(const_cast<std::int32_t*>(runes.begin()));
  char* end = encode_into(runes.begin(), runes.end(), first);
  if (end - first > longest_line()) {
    line_too_long();
  }
  // The pages that held code points past the text go back to the system.
  zem::AtomicHeap::release(
      end, static_cast<std::size_t>(reinterpret_cast<const char*>(runes.end()) - end));
  return String::adopt(first, static_cast<std::int32_t>(end - first));
}

}  // namespace detail

String rune_str(std::int32_t c) {
  char buffer[4];
  return String::copy_of(buffer, utf32_decode_to_buffer(c, buffer));
}

// ---- Runs of text in UTF-8 input --------------------------------------------

namespace detail {

namespace {

// The length of the UTF-8 sequence at the start of s (avail bytes there) when
// it is the shortest form of a code point from U+0080 to U+10FFFF; 0 for
// anything else: a stray continuation byte, a longer form, a value beyond
// U+10FFFF, a broken sequence, or one whose end is not in s yet.
std::size_t multibyte_text(const unsigned char* s, std::size_t avail) {
  auto len = static_cast<std::size_t>(detail::text_sequence_length(s[0]));
  if (len == 0 || avail < len || !detail::second_of_text(s[0], s[1])) {
    return 0;
  }
  for (std::size_t i = 2; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      return 0;
    }
  }
  return len;
}

// multibyte_text of a sequence with at least four bytes at s (its first one
// from 0x80 on): the bytes are taken as one little-endian word, each form
// tested with one mask, and the bits that tell a shortest form from a longer
// one (and U+10FFFF from what lies beyond) with one more test.
std::size_t multibyte_text_at(const unsigned char* s) {
  std::uint32_t w = 0;
  std::memcpy(&w, s, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap32(w);
#endif
  std::uint32_t lead = w & 0xFFU;
  if (lead < 0xE0) {
    // Two bytes; C0 and C1 would lead longer forms of ASCII.
    return (w & 0xC0E0U) == 0x80C0U && (w & 0x1EU) != 0 ? 2 : 0;
  }
  if (lead < 0xF0) {
    // Three bytes; below E0 A0 would be a longer form.
    return (w & 0xC0C0F0U) == 0x8080E0U && (w & 0x200FU) != 0 ? 3 : 0;
  }
  // Four bytes: the lead's low three bits and two bits of the second byte
  // give 1 for F0 90 up to 16 for F4 8F, the shortest forms up to U+10FFFF.
  std::uint32_t plane = (w & 0x07U) << 2 | (w >> 12 & 0x03U);
  return (w & 0xC0C0C0F8U) == 0x808080F0U && plane - 1 <= 15 ? 4 : 0;
}

// Where whole blocks of text end (see text_blocks below): the start of the
// character the first block not taken begins inside of, given the block
// before it went on into it (the lead byte of that character is then one of
// its last three bytes, counted among the characters already).
std::size_t back_to_lead(const unsigned char* s, std::size_t i, bool goes_on, std::size_t& chars) {
  if (!goes_on) {
    return i;
  }
  --chars;
  return s[i - 1] >= 0xC0 ? i - 1 : s[i - 2] >= 0xE0 ? i - 2 : i - 3;
}

// Whether the block ending just before s + end goes on into the next one: a
// lead byte in its last byte, one of three or four bytes in the one before,
// or one of four in the one before that.
bool goes_on(const unsigned char* s, std::size_t end) {
  return s[end - 1] >= 0xC0 || s[end - 2] >= 0xE0 || s[end - 3] >= 0xF0;
}

// text_blocks: the run of text at the start of s taken in whole blocks. A
// block is taken when every byte in it is printable ASCII, a lead byte of a
// shortest form or a continuation byte, and the continuation bytes are just
// those the lead bytes before them call for (a second byte within the
// narrower ranges after E0, F0 and F4), the last characters of a block going
// on into the next one. Stops at the first block that is not all text, or
// with less than a block left, and gives back_to_lead of where it stopped;
// the characters before that go to chars (every byte but a continuation byte
// starts one). All in signed bytes: the continuation bytes 80 to BF are the
// values below C0, the lead bytes C2 to F4 those above C1 and below F5.

#if defined(__SSE2__)
std::size_t text_blocks_sse2(const unsigned char* s, std::size_t n, std::size_t& chars) {
  const __m128i zero = _mm_setzero_si128();
  __m128i before = zero;  // the block before, none at the start
  __m128i conts = zero;   // continuation bytes so far, in two sums
  bool on = false;        // the block before goes on into this one
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i odd =
        _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
    if (_mm_movemask_epi8(odd) == 0 && !on) {
      before = v;
      continue;
    }
    __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0)));
    __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC1))),
                                 _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xF5))));
    __m128i unknown = _mm_andnot_si128(_mm_or_si128(cont, lead), odd);
    // The bytes one, two and three places before each byte.
    __m128i b1 = _mm_or_si128(_mm_slli_si128(v, 1), _mm_srli_si128(before, 15));
    __m128i b2 = _mm_or_si128(_mm_slli_si128(v, 2), _mm_srli_si128(before, 14));
    __m128i b3 = _mm_or_si128(_mm_slli_si128(v, 3), _mm_srli_si128(before, 13));
    // Nonzero where a continuation byte is called for: any lead one place
    // before, one of three or four bytes two places before, of four three.
    __m128i wanted =
        _mm_or_si128(_mm_or_si128(_mm_subs_epu8(b1, _mm_set1_epi8(static_cast<char>(0xBF))),
                                  _mm_subs_epu8(b2, _mm_set1_epi8(static_cast<char>(0xDF)))),
                     _mm_subs_epu8(b3, _mm_set1_epi8(static_cast<char>(0xEF))));
    __m128i misplaced = _mm_cmpeq_epi8(cont, _mm_cmpeq_epi8(wanted, zero));
    __m128i narrow = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(b1, _mm_set1_epi8(static_cast<char>(0xE0))),
                                   _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xA0)))),
                     _mm_and_si128(_mm_cmpeq_epi8(b1, _mm_set1_epi8(static_cast<char>(0xF0))),
                                   _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0x90))))),
        _mm_and_si128(_mm_cmpeq_epi8(b1, _mm_set1_epi8(static_cast<char>(0xF4))),
                      _mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(0x8F)))));
    __m128i bad = _mm_or_si128(_mm_or_si128(unknown, misplaced), narrow);
    if (_mm_movemask_epi8(bad) != 0) {
      break;
    }
    conts = _mm_add_epi64(conts, _mm_sad_epu8(_mm_and_si128(cont, _mm_set1_epi8(1)), zero));
    on = goes_on(s, i + 16);
    before = v;
  }
  auto counted = static_cast<std::size_t>(_mm_cvtsi128_si64(conts) +
                                          _mm_cvtsi128_si64(_mm_unpackhi_epi64(conts, conts)));
  chars += i - counted;
  return back_to_lead(s, i, on, chars);
}
#endif

#if defined(ZEM_TEXT_AVX2)
// The same 32 bytes at a time.
__attribute__((target("avx2"))) std::size_t text_blocks_avx2(const unsigned char* s, std::size_t n,
                                                             std::size_t& chars) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i before = zero;  // the block before, none at the start
  __m256i conts = zero;   // continuation bytes so far, in four sums
  bool on = false;        // the block before goes on into this one
  std::size_t i = 0;
  for (; n - i >= 32; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i odd = _mm256_or_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(' '), v),
                                  _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)));
    if (_mm256_testz_si256(odd, odd) != 0 && !on) {
      before = v;
      continue;
    }
    __m256i cont = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xC0)), v);
    __m256i lead =
        _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(static_cast<char>(0xC1))),
                         _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xF5)), v));
    __m256i unknown = _mm256_andnot_si256(_mm256_or_si256(cont, lead), odd);
    // The bytes one, two and three places before each byte; the shifts work
    // within halves, so the half before each half comes first.
    __m256i halves = _mm256_permute2x128_si256(before, v, 0x21);
    __m256i b1 = _mm256_alignr_epi8(v, halves, 15);
    __m256i b2 = _mm256_alignr_epi8(v, halves, 14);
    __m256i b3 = _mm256_alignr_epi8(v, halves, 13);
    __m256i wanted = _mm256_or_si256(
        _mm256_or_si256(_mm256_subs_epu8(b1, _mm256_set1_epi8(static_cast<char>(0xBF))),
                        _mm256_subs_epu8(b2, _mm256_set1_epi8(static_cast<char>(0xDF)))),
        _mm256_subs_epu8(b3, _mm256_set1_epi8(static_cast<char>(0xEF))));
    __m256i misplaced = _mm256_cmpeq_epi8(cont, _mm256_cmpeq_epi8(wanted, zero));
    __m256i narrow = _mm256_or_si256(
        _mm256_or_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(b1, _mm256_set1_epi8(static_cast<char>(0xE0))),
                             _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0xA0)), v)),
            _mm256_and_si256(_mm256_cmpeq_epi8(b1, _mm256_set1_epi8(static_cast<char>(0xF0))),
                             _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x90)), v))),
        _mm256_and_si256(_mm256_cmpeq_epi8(b1, _mm256_set1_epi8(static_cast<char>(0xF4))),
                         _mm256_cmpgt_epi8(v, _mm256_set1_epi8(static_cast<char>(0x8F)))));
    __m256i bad = _mm256_or_si256(_mm256_or_si256(unknown, misplaced), narrow);
    if (_mm256_testz_si256(bad, bad) == 0) {
      break;
    }
    conts =
        _mm256_add_epi64(conts, _mm256_sad_epu8(_mm256_and_si256(cont, _mm256_set1_epi8(1)), zero));
    on = goes_on(s, i + 32);
    before = v;
  }
  __m128i sums = _mm_add_epi64(_mm256_castsi256_si128(conts), _mm256_extracti128_si256(conts, 1));
  auto counted = static_cast<std::size_t>(_mm_cvtsi128_si64(sums) +
                                          _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  chars += i - counted;
  return back_to_lead(s, i, on, chars);
}
#endif

#if defined(__SSE2__)
// True when the 16 bytes at s are all ASCII.
bool ascii_block(const unsigned char* s) {
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))) == 0;
}

// Writes 16 bytes of ASCII to out as code points.
void widen_block(const unsigned char* s, std::int32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  __m128i lo = _mm_unpacklo_epi8(v, zero);
  __m128i hi = _mm_unpackhi_epi8(v, zero);
  auto* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
  _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
  _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
}
#endif

}  // namespace

TextBlocks fastest_text_blocks() {
#if defined(ZEM_TEXT_AVX2) && defined(CPU_FEATURE_ACTIVE)
  // The C library found the processor's features at its own start. The
  // compiler's __builtin_cpu_supports would bring in a start-up step of its
  // own asking the processor again, and each such question leaves a virtual
  // machine for its host: it was a twentieth of the program's start there.
  static const bool avx2 = CPU_FEATURE_ACTIVE(AVX2);
#elif defined(ZEM_TEXT_AVX2)
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
#if defined(ZEM_TEXT_AVX2)
  if (avx2) {
    return TextBlocks::avx2;
  }
#endif
#if defined(__SSE2__)
  return TextBlocks::sse2;
#else
  return TextBlocks::none;
#endif
}

TextRun text_run(std::string_view bytes) {
  return text_run(bytes, fastest_text_blocks());
}

TextRun text_run(std::string_view bytes, TextBlocks blocks) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t chars = 0;
  std::size_t i = 0;
#if defined(ZEM_TEXT_AVX2)
  if (blocks == TextBlocks::avx2 && fastest_text_blocks() == TextBlocks::avx2) {
    i = text_blocks_avx2(s, n, chars);
  }
#endif
#if defined(__SSE2__)
  if (blocks == TextBlocks::sse2) {
    i = text_blocks_sse2(s, n, chars);
  }
#endif
  (void)blocks;
  // What is left (less than a block, or the block that is not all text),
  // one character at a time.
  while (i < n) {
    std::size_t len = 1;
    if (s[i] >= 0x80) {
      len = n - i >= 4 ? multibyte_text_at(s + i) : multibyte_text(s + i, n - i);
      if (len == 0) {
        break;
      }
    } else if (!detail::printable_byte(s[i])) {
      break;
    }
    i += len;
    ++chars;
  }
  return {i, chars};
}

std::size_t decode_text(const char* bytes, std::size_t chars, std::int32_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* at = s;
  std::size_t done = 0;
  while (done < chars) {
#if defined(__SSE2__)
    // Sixteen ASCII bytes of a run are sixteen characters.
    if (chars - done >= 16 && ascii_block(at)) {
      widen_block(at, out + done);
      at += 16;
      done += 16;
      continue;
    }
#endif
    // A run holds only whole, well-formed sequences: no byte needs a check.
    unsigned lead = at[0];
    std::uint32_t c;
    if (lead < 0x80) {
      c = lead;
      at += 1;
    } else if (lead < 0xE0) {
      c = (lead & 0x1FU) << 6 | (at[1] & 0x3FU);
      at += 2;
    } else if (lead < 0xF0) {
      c = (lead & 0x0FU) << 12 | (at[1] & 0x3FU) << 6 | (at[2] & 0x3FU);
      at += 3;
    } else {
      c = (lead & 0x07U) << 18 | (at[1] & 0x3FU) << 12 | (at[2] & 0x3FU) << 6 | (at[3] & 0x3FU);
      at += 4;
    }
    out[done++] = static_cast<std::int32_t>(c);
  }
  return static_cast<std::size_t>(at - s);
}

}  // namespace detail

}  // namespace readline
