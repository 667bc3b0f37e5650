// Encoding of code points as UTF-8 strings.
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

// The bytes of the UTF-8 form of the code points from at to end; code points
// without an encoding take none.
std::int64_t encoded_length(const std::int32_t* at, const std::int32_t* end) {
  std::int64_t bytes = 0;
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
      out += utf32_decode_to_buffer(*at, out);
    }
  }
  for (; at != end; ++at) {
    out += utf32_decode_to_buffer(*at, out);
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

}  // namespace readline
