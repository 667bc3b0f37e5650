#include "tests/support/console_capture.hpp"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zem::test {

namespace {

ssize_t record_chunk(void* cookie, const char* buf, size_t size) {
  static_cast<std::vector<std::string>*>(cookie)->emplace_back(buf, size);
  return static_cast<ssize_t>(size);
}

ssize_t record_text(void* cookie, const char* buf, size_t size) {
  static_cast<std::string*>(cookie)->append(buf, size);
  return static_cast<ssize_t>(size);
}

}  // namespace

CapturedConsole::CapturedConsole(const std::string& input, Input how) : input_(input) {
  if (how != Input::memory) {
    int fds[2];
    if (pipe(fds) != 0) {
      std::abort();
    }
    // Room for the whole input before anything reads it.
    (void)fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::max<std::size_t>(input.size(), 4096)));
    pipe_write_ = fds[1];
    feed(input);
    if (how == Input::pipe) {
      end_input();
    }
    in_ = fdopen(fds[0], "r");
    // Read a byte at a time, as the editor reads a terminal, so that what
    // the pipe says is waiting is all that waits.
    std::setvbuf(in_, nullptr, _IONBF, 0);
  } else if (input_.empty()) {
    // fmemopen cannot open an empty buffer for reading on every libc; an
    // input of one byte read zero times behaves as empty.
    in_ = fmemopen(const_cast<char*>(" "), 1, "r");
    std::fgetc(in_);
  } else {
    in_ = fmemopen(input_.data(), input_.size(), "r");
  }
  cookie_io_functions_t out_io{nullptr, record_chunk, nullptr, nullptr};
  out_ = fopencookie(&out_chunks_, "w", out_io);
  // Fully buffered, like a pipe: only flushes hand bytes on.
  std::setvbuf(out_, nullptr, _IOFBF, 1 << 16);
  cookie_io_functions_t err_io{nullptr, record_text, nullptr, nullptr};
  err_ = fopencookie(&err_text_, "w", err_io);
  std::setvbuf(err_, nullptr, _IOFBF, 1 << 16);
  env_.redirect_console(in_, out_, err_);
}

void CapturedConsole::feed(const std::string& more) {
  std::size_t done = 0;
  while (done < more.size()) {
    ssize_t n = write(pipe_write_, more.data() + done, more.size() - done);
    if (n <= 0) {
      std::abort();  // the pipe was made large enough for the input
    }
    done += static_cast<std::size_t>(n);
  }
}

void CapturedConsole::end_input() {
  if (pipe_write_ >= 0) {
    close(pipe_write_);
    pipe_write_ = -1;
  }
}

CapturedConsole::~CapturedConsole() {
  env_.restore();  // the console's own streams back before these close
  end_input();
  std::fclose(in_);
  std::fclose(out_);
  std::fclose(err_);
}

std::string CapturedConsole::flushed() const {
  std::string all;
  for (const std::string& chunk : out_chunks_) {
    all += chunk;
  }
  return all;
}

std::string CapturedConsole::pending() const {
  // glibc's stdio_ext: the bytes in the buffer of a write stream.
  std::size_t n = __fpending(out_);
  return std::string(reinterpret_cast<const char*>(out_->_IO_write_base), n);
}

std::string CapturedConsole::out() {
  std::fflush(out_);
  return flushed();
}

std::string CapturedConsole::err() {
  std::fflush(err_);
  return err_text_;
}

void CapturedConsole::clear() {
  std::fflush(out_);
  std::fflush(err_);
  out_chunks_.clear();
  err_text_.clear();
}

}  // namespace zem::test
