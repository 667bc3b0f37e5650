#include "runtime/console.hpp"

#include <sys/stat.h>

#include <cstddef>

namespace zem {

namespace {

constexpr std::size_t kShortWrite = 32;

}  // namespace

namespace console {

Streams g_redirect{nullptr, nullptr, nullptr};

ConsoleRedirect::ConsoleRedirect(std::FILE* in, std::FILE* out, std::FILE* err)
    : saved_(g_redirect) {
  if (in != nullptr) {
    g_redirect.in = in;
  }
  if (out != nullptr) {
    g_redirect.out = out;
  }
  if (err != nullptr) {
    g_redirect.err = err;
  }
}

ConsoleRedirect::~ConsoleRedirect() {
  g_redirect = saved_;
}

}  // namespace console

void _write_buf_to_fd(int fd, const char* buf, int len) {
  if (len <= 0) {
    return;
  }
  std::FILE* stream = fd == 2 ? console::err() : console::out();
  std::size_t remaining = static_cast<std::size_t>(len);
  if (fd != 2 && remaining <= kShortWrite) {
    // Control sequences and single characters are most of what a redraw
    // writes; for them, byte by byte through the stream's buffer costs less
    // than fwrite's general path. Not for standard error: it is unbuffered,
    // and each byte would be a write of its own.
    for (std::size_t i = 0; i < remaining; ++i) {
      if (putc_unlocked(static_cast<unsigned char>(buf[i]), stream) == EOF) {
        return;  // the stream takes nothing; see below
      }
    }
    return;
  }
  while (remaining > 0) {
    // Only the main thread writes to the console, so the stream's lock buys
    // nothing.
    std::size_t written = fwrite_unlocked(buf, 1, remaining, stream);
    // A stream that takes nothing (closed descriptor, full disk) will take
    // nothing on a retry either; the output is lost and nobody is told, as
    // with every console write.
    if (written == 0) {
      return;
    }
    buf += written;
    remaining -= written;
  }
}

void _writeln_to_fd(int fd, const char* buf, int len) {
  _write_buf_to_fd(fd, buf, len);
  _write_buf_to_fd(fd, "\n", 1);
}

void print(String s) {
  _write_buf_to_fd(1, s.data(), s.len());
}

void println(String s) {
  _writeln_to_fd(1, s.data(), s.len());
}

void eprint(String s) {
  flush_stdout();
  flush_stderr();
  _write_buf_to_fd(2, s.data(), s.len());
  flush_stderr();
}

void eprintln(String s) {
  flush_stdout();
  flush_stderr();
  _writeln_to_fd(2, s.data(), s.len());
  flush_stderr();
}

void flush_stdout() {
  fflush_unlocked(console::out());
}

void flush_stderr() {
  fflush_unlocked(console::err());
}

std::int64_t input_bytes_left() {
  std::FILE* in = console::in();
  int fd = fileno(in);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  // The stream's position counts what it buffered and has not handed out.
  long at = ftell(in);
  if (at < 0 || at > st.st_size) {
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size - at);
}

}  // namespace zem
