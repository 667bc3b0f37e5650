// Input that is no terminal, taken a run at a time: while the caret stands at
// the end of a line that draws nothing, every printable ASCII byte would be
// classified as text and appended, one key at a time, so a run of them goes
// into the line at once. The bytes standard input has buffered are taken
// straight from its buffer, and a line that goes on past one buffer gets room
// for the rest of its input at once.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/input_buffer.hpp"

namespace readline::detail {

namespace {

// The bytes the fast path below takes: printable ASCII, each of which the
// loop would classify as text.
bool plain(std::int32_t b) {
  return b >= ' ' && b <= '~';
}

// The length of the run of printable ASCII at the start of bytes.
std::size_t plain_run(std::string_view bytes) {
  std::size_t n = 0;
#if defined(__SSE2__)
  // Printable means b - ' ' is at most '~' - ' ' as an unsigned byte.
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i span = _mm_set1_epi8('~' - ' ');
  for (; bytes.size() - n >= 16; n += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + n));
    __m128i t = _mm_sub_epi8(v, space);
    auto ok = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(t, span), span)));
    if (ok != 0xFFFF) {
      return n + static_cast<std::size_t>(__builtin_ctz(~ok));
    }
  }
#endif
  while (n < bytes.size() && plain(static_cast<unsigned char>(bytes[n]))) {
    ++n;
  }
  return n;
}

// Writes count bytes of printable ASCII to out as code points.
void widen(const char* bytes, std::size_t count, std::int32_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; count - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i lo = _mm_unpacklo_epi8(v, zero);
    __m128i hi = _mm_unpackhi_epi8(v, zero);
    auto* o = reinterpret_cast<__m128i*>(out + i);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(hi, zero));
  }
#endif
  for (; i < count; ++i) {
    out[i] = static_cast<unsigned char>(bytes[i]);
  }
}

// Appends count bytes of printable ASCII to the line, with the caret staying
// at the end; what would pass the longest line ends the read with the report,
// after what fits, as one key at a time would.
void append_ascii(Readline& r, const char* bytes, std::size_t count) {
  std::size_t fits =
      std::min(count, static_cast<std::size_t>(std::max<std::int64_t>(room_left(r), 0)));
  widen(bytes, fits, r.text.extend_uninitialized(static_cast<std::int32_t>(fits)));
  r.caret = r.text.len();
  if (fits < count) {
    line_too_long();
  }
}

// Code points of room a long line from a pipe gets at once, once it has
// passed kPipeRoomFrom: its length is not known, and each growth copy would
// fill fresh pages the kernel must zero first. Address space only, until
// written. Shorter lines grow as usual: the room's huge pages would be more
// than they need.
constexpr std::int64_t kPipeRoom = std::int64_t{64} << 20;
constexpr std::int32_t kPipeRoomFrom = 2 << 20;

// Where the input of a line that goes on past one read's worth stands.
enum class Rest {
  unknown,  // not asked yet
  pipe,     // no regular file: room once the line is long enough
  settled,  // nothing more to do for this line
};

// Makes room in a line that goes on past what one read of the input brought:
// from a regular file, for the rest of the file (at most what physical memory
// could hold: beyond that the line could not be kept anyway, and a larger
// request might be refused), so that the line is written once into its
// final block; from anything else, kPipeRoom where the system gives the
// address space, ordinary growth where it does not. Gives the new state.
Rest reserve_for_the_rest(Readline& r, Rest rest) {
  std::int64_t want;
  if (rest == Rest::unknown && zem::input_bytes_left() >= 0) {
    std::int64_t memory =
        static_cast<std::int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    want = std::min<std::int64_t>(zem::input_bytes_left(), memory / 4) + r.text.len();
  } else if (r.text.len() < kPipeRoomFrom) {
    return Rest::pipe;
  } else {
    want = kPipeRoom;
  }
  (void)r.text.try_reserve(static_cast<std::int32_t>(std::min<std::int64_t>(want, longest_line())));
  return Rest::settled;
}

}  // namespace

std::int32_t append_plain_text(Readline& r) {
  Rest rest = Rest::unknown;
  for (;;) {
    std::string_view buffered = zem::input_buffered();
    std::size_t run = plain_run(buffered);
    if (run > 0) {
      append_ascii(r, buffered.data(), run);
      zem::input_consume(run);
    }
    if (run < buffered.size()) {
      return zem::input_character();  // buffered: no read
    }
    if (run > 0 && rest != Rest::settled) {
      rest = reserve_for_the_rest(r, rest);
    }
    std::int32_t b = zem::input_character();
    if (!plain(b)) {
      return b;
    }
    char byte = static_cast<char>(b);
    append_ascii(r, &byte, 1);
  }
}

}  // namespace readline::detail
