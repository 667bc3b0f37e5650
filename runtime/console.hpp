// Console output and key-byte input over the C library's buffered streams.
// print and println never flush; eprint and eprintln flush standard output
// first, so that a report on a shared terminal comes after what was printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "runtime/string.hpp"

namespace zem {

void print(String s);
void println(String s);
void eprint(String s);
void eprintln(String s);
void flush_stdout();
void flush_stderr();

// The writer beneath all output: descriptor 2 is standard error, any other
// number standard output.
void _write_buf_to_fd(int fd, const char* buf, int len);
void _writeln_to_fd(int fd, const char* buf, int len);

namespace console {

// The streams the functions above use. They are the process's standard
// streams unless a test has put others in their place (ConsoleRedirect).
struct Streams {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
};
extern Streams g_redirect;

inline std::FILE* in() {
  return g_redirect.in != nullptr ? g_redirect.in : stdin;
}
inline std::FILE* out() {
  return g_redirect.out != nullptr ? g_redirect.out : stdout;
}
inline std::FILE* err() {
  return g_redirect.err != nullptr ? g_redirect.err : stderr;
}

// Scoped replacement of the console streams, for tests and fuzzing. A null
// stream keeps the one in force.
class ConsoleRedirect {
 public:
  ConsoleRedirect(std::FILE* in, std::FILE* out, std::FILE* err = nullptr);
  ~ConsoleRedirect();
  ConsoleRedirect(const ConsoleRedirect&) = delete;
  ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

 private:
  Streams saved_;
};

}  // namespace console

// The next byte of standard input (0 to 255), or -1 at end of file or on a
// read error. Inline, since a line from a pipe costs one call per byte. The
// program reads standard input from the main thread only, so the stream's lock
// buys nothing.
inline std::int32_t input_character() {
  return getc_unlocked(console::in());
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
  std::FILE* in = console::in();
  return {in->_IO_read_ptr, static_cast<std::size_t>(in->_IO_read_end - in->_IO_read_ptr)};
#else
  return {};
#endif
}

// Hands out the first count bytes of input_buffered(), as count calls of
// input_character would.
inline void input_consume(std::size_t count) {
#if defined(__GLIBC__)
  console::in()->_IO_read_ptr += count;
#else
  (void)count;
#endif
}

// When standard input is a regular file: the bytes from the reading position
// to its end, buffered ones included. -1 for anything else (a pipe, a
// terminal, a stream with no descriptor).
std::int64_t input_bytes_left();

}  // namespace zem
