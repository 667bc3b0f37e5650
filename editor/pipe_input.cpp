// Input that is no terminal, taken a run at a time. While the caret stands at
// the end of a line that draws nothing, each byte of printable ASCII and each
// whole UTF-8 sequence of another character would be inserted as one key, so
// a run of them goes into the line at once, straight from standard input's
// buffer; a line that goes on past one buffer gets room for the rest of its
// input at once. The one-shot read keeps such a line as the bytes it came in.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/heap.hpp"
#include "runtime/input_buffer.hpp"
#include "terminal/term.hpp"

namespace readline::detail {

namespace {

constexpr std::int32_t kEscape = 27;

// Printable ASCII: each such byte is a key that the loop inserts as it is.
bool printable(unsigned b) {
  return b - 0x20U <= 0x7EU - 0x20U;
}

// The length of the UTF-8 sequence at the start of s (avail bytes there) when
// it is the shortest form of a code point from U+0080 to U+10FFFF: a key the
// loop inserts, which the conversion to UTF-8 gives back as the same bytes
// (surrogates too: the encoder writes them as they came). 0 for anything
// else: a stray continuation byte, a longer form, a value beyond U+10FFFF, a
// broken sequence, or one whose end is not in s yet. Those need the key
// decoder's own reading.
std::size_t multibyte_text(const unsigned char* s, std::size_t avail) {
  unsigned lead = s[0];
  if (lead < 0xC2 || lead > 0xF4) {
    return 0;
  }
  std::size_t len = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (avail < len) {
    return 0;
  }
  // The second byte is narrower after three leads: E0 and F0 would make
  // longer forms of shorter sequences below A0 and 90, F4 a value beyond
  // U+10FFFF from 90 on.
  unsigned second = s[1];
  unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
  if (second < low || second > high) {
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

#if defined(__SSE2__)
// True when the 16 bytes at s are all ASCII.
bool ascii_block(const unsigned char* s) {
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))) == 0;
}
#endif

// A run of text: bytes the loop would insert one key at a time, as they are.
struct Run {
  std::size_t bytes = 0;  // its length
  std::size_t chars = 0;  // the characters in it
};

#if defined(__SSE2__)
// All bits set in the lanes of v whose byte is from low to high (unsigned).
__m128i bytes_in(__m128i v, unsigned char low, unsigned char high) {
  const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
  __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(low)));
  return _mm_cmpeq_epi8(_mm_max_epu8(t, span), span);
}

// All bits set in the lanes of v whose byte is at least low (unsigned).
__m128i bytes_from(__m128i v, unsigned char low) {
  return _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(low))), v);
}

// All bits set in the lanes of v whose byte is at most high (unsigned).
__m128i bytes_up_to(__m128i v, unsigned char high) {
  return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(high))), v);
}

// All bits set in the lanes of v whose byte is b.
__m128i bytes_are(__m128i v, unsigned char b) {
  return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b)));
}

// The bytes K places before each lane of v: those of v moved K lanes on, the
// last K of before (the block before v) in front.
template <int K>
__m128i bytes_before(__m128i v, __m128i before) {
  return _mm_or_si128(_mm_slli_si128(v, K), _mm_srli_si128(before, 16 - K));
}

// The run of text at the start of s, whole blocks of 16 bytes at a time: a
// block is taken when every byte in it is printable ASCII, a lead byte of a
// shortest form or a continuation byte, and the continuation bytes are just
// those the lead bytes before them call for (their second bytes within the
// narrower ranges after E0, F0 and F4), the last characters of a block going
// on into the next. Stops at the first block that is not all text, or with
// fewer than 16 bytes left, and gives the start of the character that
// block's first byte belongs to; the characters before it go to chars.
std::size_t text_blocks(const unsigned char* s, std::size_t n, std::size_t& chars) {
  const __m128i zero = _mm_setzero_si128();
  __m128i before = zero;  // the block before, none at the start
  bool goes_on = false;   // the block before ends inside a character
  std::size_t i = 0;
  for (; n - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i ascii = bytes_in(v, 0x20, 0x7E);
    if (_mm_movemask_epi8(ascii) == 0xFFFF && !goes_on) {
      chars += 16;
      before = v;
      continue;
    }
    // Signed, the continuation bytes 80 to BF are the values below C0.
    __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0)));
    __m128i known = _mm_or_si128(_mm_or_si128(ascii, cont), bytes_in(v, 0xC2, 0xF4));
    __m128i b1 = bytes_before<1>(v, before);
    // A continuation byte follows each lead, a second one each lead of three
    // or four bytes, a third each lead of four (any byte from C0 on is a lead;
    // those of no shortest form are unknown).
    __m128i wanted = _mm_or_si128(
        _mm_or_si128(bytes_from(b1, 0xC0), bytes_from(bytes_before<2>(v, before), 0xE0)),
        bytes_from(bytes_before<3>(v, before), 0xF0));
    __m128i narrow =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(bytes_are(b1, 0xE0), bytes_up_to(v, 0x9F)),
                                  _mm_and_si128(bytes_are(b1, 0xF0), bytes_up_to(v, 0x8F))),
                     _mm_and_si128(bytes_are(b1, 0xF4), bytes_from(v, 0x90)));
    __m128i ok = _mm_andnot_si128(narrow, _mm_and_si128(known, _mm_cmpeq_epi8(cont, wanted)));
    if (_mm_movemask_epi8(ok) != 0xFFFF) {
      break;
    }
    // Every byte but a continuation byte starts a character.
    __m128i counts = _mm_sad_epu8(_mm_and_si128(cont, _mm_set1_epi8(1)), zero);
    auto continuations = static_cast<std::size_t>(
        _mm_cvtsi128_si32(counts) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(counts, counts)));
    chars += 16 - continuations;
    goes_on = s[i + 15] >= 0xC0 || s[i + 14] >= 0xE0 || s[i + 13] >= 0xF0;
    before = v;
  }
  if (!goes_on) {
    return i;
  }
  // Back to the lead byte of the character the block before ended inside,
  // which it counted.
  --chars;
  return s[i - 1] >= 0xC0 ? i - 1 : s[i - 2] >= 0xE0 ? i - 2 : i - 3;
}
#endif

// The longest run of text at the start of bytes.
Run text_run(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t chars = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  i = text_blocks(s, n, chars);
#endif
  // What is left (less than a block, or the block that is not all text),
  // one character at a time.
  while (i < n) {
    std::size_t len = 1;
    if (s[i] >= 0x80) {
      len = n - i >= 4 ? multibyte_text_at(s + i) : multibyte_text(s + i, n - i);
      if (len == 0) {
        break;
      }
    } else if (!printable(s[i])) {
      break;
    }
    i += len;
    ++chars;
  }
  return {i, chars};
}

// Writes 16 bytes of ASCII to out as code points.
void widen_block(const unsigned char* s, std::int32_t* out) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  __m128i lo = _mm_unpacklo_epi8(v, zero);
  __m128i hi = _mm_unpackhi_epi8(v, zero);
  auto* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
  _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
  _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
#else
  for (int i = 0; i < 16; ++i) {
    out[i] = s[i];
  }
#endif
}

// Writes the first chars characters of a run of text at s to out as code
// points; gives the bytes they took.
std::size_t decode_text(const unsigned char* s, std::size_t chars, std::int32_t* out) {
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

// Whether key c is text the loop inserts and the conversion to UTF-8 gives
// back: printable ASCII, or a code point from U+0080 to U+10FFFF (whatever
// form it came in: the line holds the code point, and its shortest form is
// what the conversion writes). Values beyond have no UTF-8 form.
bool text_with_utf8_form(std::int32_t c) {
  return printable(static_cast<unsigned>(c)) || (c >= 0x80 && c <= 0x10FFFF);
}

// Room a long line from a pipe gets at once, once it has passed kPipeRoomFrom
// elements: its length is not known, and each growth copy would fill fresh
// pages the kernel must zero first. Address space only, until written.
// Shorter lines grow as usual: the room's huge pages would be more than they
// need.
constexpr std::int64_t kPipeRoom = std::int64_t{64} << 20;
constexpr std::int32_t kPipeRoomFrom = 2 << 20;

// Where the input of a line that goes on past one read's worth stands.
enum class Rest {
  unknown,  // not asked yet
  pipe,     // no regular file: room once the line is long enough
  settled,  // nothing more to do for this line
};

// Takes the runs of text of one call of take_plain_text into the line: the
// record's, or plain's bytes while the one-shot read keeps them.
class TextTaker {
 public:
  TextTaker(Readline& r, PlainLine* plain) : r_(r), plain_(plain) {}

  std::optional<std::int32_t> take() {
    for (;;) {
      std::string_view buffered = zem::input_buffered();
      Run run = text_run(buffered);
      if (run.bytes > 0) {
        append(reinterpret_cast<const unsigned char*>(buffered.data()), run);
        zem::input_consume(run.bytes);
        if (run.bytes == buffered.size() && rest_ != Rest::settled) {
          make_room();
        }
      }
      // The next key, read as the loop reads it (buffered unless the run
      // used up the buffer).
      std::int32_t b = zem::input_character();
      if (b == -1) {
        return std::nullopt;
      }
      std::int32_t c = term::utf8_finish(b);
      if (text_with_utf8_form(c)) {
        char bytes[4];
        auto len = static_cast<std::size_t>(utf32_decode_to_buffer(c, bytes));
        append(reinterpret_cast<const unsigned char*>(bytes), {len, 1});
        continue;
      }
      if (c != kEscape) {
        Action a = r_.analyse(c);
        if (a == Action::nothing) {
          continue;
        }
        // A line that ends is whole in either form.
        if (a == Action::eof || a == Action::commit_line) {
          return c;
        }
      }
      widen();
      return c;
    }
  }

 private:
  bool as_bytes() const { return plain_ != nullptr && !plain_->widened; }

  // Appends a run of text at the end of the line. A character past the
  // longest line ends the read with the report, as one key at a time would
  // (after what fits, in the record's line). Bytes past it widen the line:
  // their count is held against the longest line only once the line has
  // ended, and keys still to come may shorten it.
  void append(const unsigned char* s, Run run) {
    if (as_bytes()) {
      PlainLine& p = *plain_;
      std::int64_t longest = longest_line();
      if (p.code_points + static_cast<std::int64_t>(run.chars) > longest - 1) {
        line_too_long();
      }
      if (p.bytes.len() + static_cast<std::int64_t>(run.bytes) <= longest) {
        std::memcpy(p.bytes.extend_uninitialized(static_cast<std::int32_t>(run.bytes)), s,
                    run.bytes);
        p.code_points += static_cast<std::int32_t>(run.chars);
        return;
      }
      widen();
    }
    std::size_t fits =
        std::min(run.chars, static_cast<std::size_t>(std::max<std::int64_t>(room_left(r_), 0)));
    decode_text(s, fits, r_.text.extend_uninitialized(static_cast<std::int32_t>(fits)));
    r_.caret = r_.text.len();
    if (fits < run.chars) {
      line_too_long();
    }
  }

  // Moves the one-shot read's line from its bytes into the record's line
  // (empty while the bytes hold the line), for a key that needs code points.
  void widen() {
    if (!as_bytes()) {
      return;
    }
    PlainLine& p = *plain_;
    Runes line = Runes::with_capacity(p.code_points);
    decode_text(reinterpret_cast<const unsigned char*>(p.bytes.data()),
                static_cast<std::size_t>(p.code_points), line.extend_uninitialized(p.code_points));
    // Nothing reads the bytes again.
    if (!p.bytes.empty()) {
      zem::AtomicHeap::release(p.bytes.data(), static_cast<std::size_t>(p.bytes.len()));
    }
    p.bytes = zem::Array<char>();
    p.code_points = 0;
    p.widened = true;
    r_.text = static_cast<Runes&&>(line);
    r_.caret = r_.text.len();
    rest_ = Rest::unknown;
  }

  // Makes room in a line that goes on past what one read of the input
  // brought: from a regular file, for the rest of the file (at most what
  // physical memory could hold: beyond that the line could not be kept
  // anyway, and a larger request might be refused), so that the line is
  // written once into its final block; from anything else, kPipeRoom where
  // the system gives the address space, ordinary growth where it does not.
  void make_room() {
    bool bytes = as_bytes();
    std::int64_t len = bytes ? plain_->bytes.len() : r_.text.len();
    std::int64_t want;
    if (rest_ == Rest::unknown && zem::input_bytes_left() >= 0) {
      // A byte of the file is at most one byte, or one code point, of the line.
      std::int64_t memory =
          static_cast<std::int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
      std::int64_t element = bytes ? 1 : static_cast<std::int64_t>(sizeof(std::int32_t));
      want = std::min<std::int64_t>(zem::input_bytes_left(), memory / element) + len;
    } else if (len < kPipeRoomFrom) {
      if (rest_ == Rest::unknown) {
        zem::console::enlarge_input_pipe();
      }
      rest_ = Rest::pipe;
      return;
    } else {
      want = kPipeRoom;
    }
    auto room = static_cast<std::int32_t>(std::min<std::int64_t>(want, longest_line()));
    (void)(bytes ? plain_->bytes.try_reserve(room) : r_.text.try_reserve(room));
    rest_ = Rest::settled;
  }

  Readline& r_;
  PlainLine* plain_;           // the one-shot read's, or null
  Rest rest_ = Rest::unknown;  // room made for the rest of the input
};

}  // namespace

std::optional<std::int32_t> take_plain_text(Readline& r, PlainLine* plain) {
  return TextTaker(r, plain).take();
}

String plain_line_string(Readline& r, PlainLine& plain) {
  if (plain.widened) {
    return last_rune_string(r.text);
  }
  if (!r.text.empty()) {
    String tail = Array_rune_string(r.text);
    if (plain.bytes.len() + static_cast<std::int64_t>(tail.len()) > longest_line()) {
      line_too_long();
    }
    plain.bytes.append(tail.data(), tail.len());
  }
  return String::adopt(static_cast<zem::Array<char>&&>(plain.bytes));
}

}  // namespace readline::detail
