// The history file's format: one entry per line, "\n" and "\\" inside
// entries escaped, in UTF-8; code points to bytes and back, sixteen at a time
// where the machine can, since a save writes and a load reads every entry.
#include <utf8proc.h>

#include <climits>
#include <cstring>

#include "extras/internal.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace readline::extras::detail {

namespace {

// ---- code points and bytes, sixteen at a time where the machine can ----

#if defined(__SSE2__)
// True when the bytes of v are all ASCII written as they are: 1 to 0x7F, but
// "\n" and "\\".
inline bool plain_written(__m128i v) {
  __m128i good = _mm_cmpgt_epi8(v, _mm_setzero_si128());
  __m128i special =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return _mm_movemask_epi8(_mm_andnot_si128(special, good)) == 0xFFFF;
}

// Writes the 16 code points at c as 16 bytes at out, and says whether those
// are the line's bytes: whether every one of them is plain. The narrowing
// saturates, so that it keeps what the test needs: a code point of 0 or
// below becomes 0, one above 0x7F a byte of 0x80 or more, and the rest stay
// as they are. One pass over the code points, which a save mostly waits
// for; where they are not plain, what was written is written again.
inline bool narrow_plain16(const std::int32_t* c, char* out) {
  const auto* at = reinterpret_cast<const __m128i*>(c);
  __m128i ab = _mm_packs_epi32(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
  __m128i cd = _mm_packs_epi32(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
  __m128i bytes = _mm_packus_epi16(ab, cd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  return plain_written(bytes);
}

// The same for 4 code points, as 4 bytes.
inline bool narrow_plain4(const std::int32_t* c, char* out) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
  auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
  std::memcpy(out, &bytes, 4);
  // The other twelve bytes are copies of these four and zeros: only the
  // first four are tested.
  __m128i good = _mm_cmpgt_epi8(packed, _mm_setzero_si128());
  __m128i special = _mm_or_si128(_mm_cmpeq_epi8(packed, _mm_set1_epi8('\n')),
                                 _mm_cmpeq_epi8(packed, _mm_set1_epi8('\\')));
  return (_mm_movemask_epi8(_mm_andnot_si128(special, good)) & 0xF) == 0xF;
}

// A whole entry of at least 4 code points, the usual one, as its bytes at
// out when they are all plain (in blocks of 16, or of 4 when shorter, the
// last block overlapping the one before it). Gives the code points from
// which on the entry is not known to be plain: len when it all is.
inline std::int32_t narrow_entry(const std::int32_t* c, std::int32_t len, char* out) {
  std::int32_t i = 0;
  if (len >= 16) {
    for (; i + 16 <= len; i += 16) {
      if (!narrow_plain16(c + i, out + i)) {
        return i;
      }
    }
    return i == len || narrow_plain16(c + len - 16, out + len - 16) ? len : i;
  }
  for (; i + 4 <= len; i += 4) {
    if (!narrow_plain4(c + i, out + i)) {
      return i;
    }
  }
  return i == len || narrow_plain4(c + len - 4, out + len - 4) ? len : i;
}

// True when the 16 bytes are ASCII read as they are: 1 to 0x7F, but "\\".
inline bool plain_bytes16(const char* b) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  __m128i good = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                  _mm_cmpgt_epi8(v, _mm_setzero_si128()));
  return _mm_movemask_epi8(good) == 0xFFFF;
}

// The 16 bytes of a plain block as 16 code points.
inline void widen16(const char* b, std::int32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  __m128i lo = _mm_unpacklo_epi8(v, zero);
  __m128i hi = _mm_unpackhi_epi8(v, zero);
  auto* at = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(at, _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(lo, zero));
  _mm_storeu_si128(at + 2, _mm_unpacklo_epi16(hi, zero));
  _mm_storeu_si128(at + 3, _mm_unpackhi_epi16(hi, zero));
}

// The same for 8 bytes: plain, and as 8 code points.
inline bool plain_bytes8(const char* b) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
  __m128i good = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                  _mm_cmpgt_epi8(v, _mm_setzero_si128()));
  return (_mm_movemask_epi8(good) & 0xFF) == 0xFF;
}

inline void widen8(const char* b, std::int32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), zero);
  auto* at = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(at, _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(lo, zero));
}
#endif

}  // namespace

std::int64_t count_newlines(const char* b, std::int64_t n) {
  std::int64_t count = 0;
  std::int64_t i = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  for (; n - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    count += __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl))));
  }
#endif
  for (; i < n; ++i) {
    count += b[i] == '\n' ? 1 : 0;
  }
  return count;
}

namespace {

// Writes the line of one code point at out; the bytes written, or -1 for a
// value the file cannot hold.
inline std::int32_t escape_one(std::int32_t c, char* out) {
  if (c > 0 && c < 0x80 && c != '\n' && c != '\\') {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c == '\n' || c == '\\') {
    out[0] = '\\';
    out[1] = c == '\n' ? 'n' : '\\';
    return 2;
  }
  if (c <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return -1;
  }
  return utf32_decode_to_buffer(c, out);
}

}  // namespace

// ---- the format ----

// Writes the entry's line at out, which has room for four bytes a code
// point (an escape takes two); the bytes written, or -1 for an entry the
// file cannot hold.
std::int32_t escape_into(const Runes& entry, char* out) {
  return escape_into(entry.begin(), entry.len(), out);
}

std::int32_t escape_into(const std::int32_t* c, std::int32_t len, char* out) {
  const std::int32_t* end = c + len;
  char* o = out;
#if defined(__SSE2__)
  if (len >= 4) {
    std::int32_t plain = narrow_entry(c, len, out);
    if (plain == len) {
      return len > kHistoryLineMaxBytes ? -1 : len;
    }
    c += plain;
    o += plain;
  }
  // From the first block that is not plain on: plain blocks as they come,
  // the others a code point at a time. The room for four bytes a code point
  // holds a block's 16 bytes wherever 16 code points are left.
  while (end - c >= 4) {
    if (end - c >= 16 && narrow_plain16(c, o)) {
      c += 16;
      o += 16;
    } else if (narrow_plain4(c, o)) {
      c += 4;
      o += 4;
    } else {
      for (int i = 0; i < 4; ++i) {
        std::int32_t k = escape_one(c[i], o);
        if (k < 0) {
          return -1;
        }
        o += k;
      }
      c += 4;
    }
  }
#endif
  for (; c < end; ++c) {
    std::int32_t k = escape_one(*c, o);
    if (k < 0) {
      return -1;
    }
    o += k;
  }
  auto used = static_cast<std::int32_t>(o - out);
  return used > kHistoryLineMaxBytes ? -1 : used;
}

bool escape_entry(const Runes& entry, Array<char>& out) {
  if (entry.len() > kHistoryLineMaxBytes) {
    return false;  // every code point takes a byte at least
  }
  std::int32_t start = out.len();
  char* room = out.extend_uninitialized(4 * entry.len());
  std::int32_t used = escape_into(entry, room);
  out.remove(start + (used < 0 ? 0 : used), out.len() - start - (used < 0 ? 0 : used));
  return used >= 0;
}

Result<Runes> unescape_line(const char* bytes, std::int32_t len) {
  // As many code points as bytes at most; the rest is given back below.
  Runes entry = Runes::with_capacity(len);
  std::int32_t* o = entry.extend_uninitialized(len);
  std::int32_t count = 0;
  std::int32_t i = 0;
  while (i < len) {
#if defined(__SSE2__)
    if (len - i >= 16 && plain_bytes16(bytes + i)) {
      widen16(bytes + i, o + count);
      count += 16;
      i += 16;
      continue;
    }
    if (len - i >= 8 && plain_bytes8(bytes + i)) {
      widen8(bytes + i, o + count);
      count += 8;
      i += 8;
      continue;
    }
#endif
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\\') {
      if (i + 1 >= len) {
        return Error{"ends inside an escape", 0};
      }
      char e = bytes[i + 1];
      if (e != 'n' && e != '\\') {
        return Error{"holds an unknown escape", 0};
      }
      o[count++] = e == 'n' ? std::int32_t{'\n'} : std::int32_t{'\\'};
      i += 2;
      continue;
    }
    if (b == 0) {
      return Error{"holds a NUL byte", 0};
    }
    if (b < 0x80) {
      o[count++] = b;
      ++i;
      continue;
    }
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes + i), len - i, &c);
    if (n < 1) {
      return Error{"is not UTF-8", 0};
    }
    o[count++] = c;
    i += static_cast<std::int32_t>(n);
  }
  entry.remove(count, len - count);
  return entry;
}

Result<Runes> entry_of_line(const char* bytes, std::int64_t len) {
  if (len > kHistoryLineMaxBytes) {
    return Error{
        String("is longer than ") + zem::int_to_string(kHistoryLineMaxBytes >> 20) + String(" MiB"),
        0};
  }
  return unescape_line(bytes, static_cast<std::int32_t>(len));
}

}  // namespace readline::extras::detail
