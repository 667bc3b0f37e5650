// Encoding of code points as UTF-8 strings.
#include <algorithm>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "runtime/fatal.hpp"
#include "runtime/heap.hpp"

namespace readline {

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

namespace {

// How many code points the encoding of a line's last read goes on between
// handing pages back.
constexpr std::int64_t kReleaseStep = std::int64_t{1} << 19;  // 2 MiB of code points

String encode(const Runes& runes, bool last_read) {
  // Room for one byte a code point to begin with, which is all a line of
  // ASCII needs; more only for what is not.
  Array<char> out = Array<char>::with_capacity(runes.len());
  const std::int32_t longest = detail::longest_line();
  const std::int32_t* at = runes.begin();
  const std::int32_t* end = runes.end();
  std::int32_t newlines = 0;  // counted by the block encoder, not needed here
  const std::int32_t* released = at;
  while (at != end) {
    if (last_read && at - released >= kReleaseStep) {
      zem::AtomicHeap::release(released, static_cast<std::size_t>(at - released) * sizeof *at);
      released = at;
    }
    // Whole blocks, up to 256 of them, as many as are left and as the string
    // may still take, encoded straight into the string's storage; what a
    // block that is not all ASCII leaves unwritten is taken off again.
    std::int64_t blocks = std::min<std::int64_t>(
        {(end - at) / detail::kAsciiBlock, (longest - out.len()) / detail::kAsciiBlock, 256});
    if (blocks > 0) {
      auto room = static_cast<std::int32_t>(blocks * detail::kAsciiBlock);
      char* first = out.extend_uninitialized(room);
      char* next = first;
      while (next - first < room && detail::narrow_ascii_block(at, next, newlines)) {
        at += detail::kAsciiBlock;
        next += detail::kAsciiBlock;
      }
      auto unused = static_cast<std::int32_t>(room - (next - first));
      out.remove(out.len() - unused, unused);
    }
    // A block that is not all ASCII, the line's end, or the end of the room:
    // one code point at a time.
    for (std::int32_t i = 0; i < detail::kAsciiBlock && at != end; ++i, ++at) {
      char bytes[4];
      std::int32_t n = utf32_decode_to_buffer(*at, bytes);
      if (n > longest - out.len()) {
        detail::line_too_long();
      }
      out.append(bytes, n);
    }
  }
  return String::adopt(static_cast<Array<char>&&>(out));
}

}  // namespace

String Array_rune_string(const Runes& runes) {
  return encode(runes, false);
}

namespace detail {

String last_rune_string(const Runes& runes) {
  return encode(runes, true);
}

}  // namespace detail

String rune_str(std::int32_t c) {
  char buffer[4];
  return String::copy_of(buffer, utf32_decode_to_buffer(c, buffer));
}

}  // namespace readline
