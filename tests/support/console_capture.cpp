#include "tests/support/console_capture.hpp"

#include <stdio_ext.h>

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

CapturedConsole::CapturedConsole(const std::string& input) : input_(input) {
  // fmemopen cannot open an empty buffer for reading on every libc; an input
  // of one byte read zero times behaves as empty.
  in_ = input_.empty() ? fmemopen(const_cast<char*>(" "), 1, "r")
                       : fmemopen(input_.data(), input_.size(), "r");
  if (input_.empty()) {
    std::fgetc(in_);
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

CapturedConsole::~CapturedConsole() {
  env_.restore();  // the console's own streams back before these close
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
