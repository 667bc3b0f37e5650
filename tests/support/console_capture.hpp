// In-memory console for tests: standard input from a string, standard output
// and standard error into strings, with every chunk that reached the "terminal"
// (one flush of the stream) recorded apart, so that a test can tell what was
// flushed at once from what was still buffered.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/console.hpp"
#include "tests/support/test_environment.hpp"

namespace zem::test {

class CapturedConsole {
 public:
  // How standard input is given: from memory (no descriptor: never waits,
  // and nothing is ever known to be waiting), or through a pipe written
  // whole before the first read, so that the bytes waiting are known as on
  // a terminal; open_pipe leaves the pipe open for feed, so that a read of
  // more than was fed waits instead of finding the end.
  enum class Input { memory, pipe, open_pipe };
  explicit CapturedConsole(const std::string& input = "", Input how = Input::memory);
  ~CapturedConsole();
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  // Every chunk standard output handed on so far, one per flush.
  const std::vector<std::string>& chunks() const { return out_chunks_; }
  // What standard output handed on so far, without flushing it.
  std::string flushed() const;
  // Bytes written to standard output but not yet flushed.
  std::string pending() const;
  // Everything written to standard output (flushes it first).
  std::string out();
  // Everything written to standard error.
  std::string err();
  // Forgets what was written so far.
  void clear();

  // Writes more bytes into the pipe, and ends it (Input::open_pipe only).
  void feed(const std::string& more);
  void end_input();

 private:
  std::string input_;
  int pipe_write_ = -1;  // the pipe's writing end, while open
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  std::vector<std::string> out_chunks_;
  std::string err_text_;
  TestEnvironment env_;
};

}  // namespace zem::test
