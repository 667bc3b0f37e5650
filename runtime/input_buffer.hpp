// Standard input's buffer, looked into: the next byte without a call into the
// C library while bytes are buffered, and runs of buffered bytes at once. For
// the readers inside the libraries (key input, the editor's run of plain
// text); not installed, since it reads the C library's stream fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "runtime/console.hpp"

namespace zem {

namespace console {

// The byte that follows a getc of the input stream that gave EOF: -1 for a
// true end of file or a read error, otherwise the byte of a retried read.
std::int32_t input_character_after_eof(std::FILE* stream);

// The next byte of a stream whose buffer holds none: read straight from the
// terminal when the stream is the one made unbuffered for it (one byte, as
// the C library would read it, without its bookkeeping on the way), and
// through the stream otherwise. -1 at the end of the input or on an error.
std::int32_t input_character_refill(std::FILE* stream);

// The descriptor input_character reads the next byte from, one byte a
// read(2) past the stream, while that is so: a terminal's, whose stream was
// made unbuffered for it and holds no byte. -1 otherwise. For a reader that
// takes many bytes in a row and calls read(2) itself, as
// input_character_refill would: retry_read for a read that failed.
int input_direct_descriptor();

}  // namespace console

// The next byte of standard input (0 to 255), or -1 at end of file or on a
// read error; a read interrupted by a signal, or one on a non-blocking
// descriptor that has nothing yet, is tried again. Inline, since a line from
// a pipe costs one call per byte. Standard input has one reader at a time (the
// read under way), so the stream's lock buys nothing.
inline std::int32_t input_character() {
  std::FILE* stream = stdin;
#if defined(__GLIBC__)
  if (stream->_IO_read_ptr < stream->_IO_read_end) [[likely]] {
    return static_cast<unsigned char>(*stream->_IO_read_ptr++);
  }
  return console::input_character_refill(stream);
#else
  std::int32_t c = getc_unlocked(stream);
  if (c == EOF) [[unlikely]] {
    return console::input_character_after_eof(stream);
  }
  return c;
#endif
}

// The bytes that standard input's buffer holds, read from the system and not
// yet handed out; empty once they are all taken (input_character then reads
// more). For a reader that takes runs of bytes at once instead of one call a
// byte; the bytes are handed out only by input_consume. Empty on a C library
// whose streams cannot be looked into, where such a reader falls back to
// input_character.
inline std::string_view input_buffered() {
#if defined(__GLIBC__)
  // glibc's own getc_unlocked reads these two fields of the stream.
  return {stdin->_IO_read_ptr, static_cast<std::size_t>(stdin->_IO_read_end - stdin->_IO_read_ptr)};
#else
  return {};
#endif
}

// Hands out the first count bytes of input_buffered(), as count calls of
// input_character would.
inline void input_consume(std::size_t count) {
#if defined(__GLIBC__)
  stdin->_IO_read_ptr += count;
#else
  (void)count;
#endif
}

}  // namespace zem
