// End-to-end helpers for running the zemline program as a plain child
// process: standard streams of a chosen kind, input fed and output collected
// under a deadline, the child reaped (and killed when the deadline passes).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// Generous so that a sanitizer build under a parallel test run still makes it;
// a passing test never waits for it.
inline constexpr std::chrono::milliseconds kDefaultWait{15000};
inline Deadline deadline_in(std::chrono::milliseconds d = kDefaultWait) {
  return Clock::now() + d;
}

// What is left of d, as a poll() timeout: 0 once it has passed.
int milliseconds_until(Deadline d);

// How a child ended, as wait4 gives it, with its resource use.
struct Reaped {
  int status = -1;
  bool timed_out = false;  // still running at the deadline, then killed
  rusage usage{};

  bool exited_with(int code) const;
};
// "exit 1", "signal 9", with a note when the child was killed at the deadline.
std::string describe_status(const Reaped& r);

// Waits for pid to end, killing it at the deadline.
Reaped reap(pid_t pid, Deadline deadline);
// Kills pid and waits for it, for clean-up.
void kill_and_reap(pid_t pid);

// file: a regular file holding the Child's file_text, read from its start.
enum class Stdin { pipe, directory, closed, file };
// nonblocking_pipe: a pipe whose write end (the program's) is O_NONBLOCK.
enum class Stdout { pipe, nonblocking_pipe, dev_full, closed };

// zemline (or another program) started with the given arguments and kinds of
// standard input and output; standard error is always a pipe. The test's ends of the pipes are
// here (-1 for the kinds that have none). Whatever is still open is closed
// at destruction, and a child not yet reaped is killed.
struct Child {
  Child(Stdin in_kind, Stdout out_kind, const std::vector<std::string>& args = {},
        const char* program = ZEMLINE_PATH, const std::string& file_text = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid = -1;  // -1 when it could not be started, or once reaped
  int to_stdin = -1;
  int from_stdout = -1;
  int from_stderr = -1;
};

// Fills buf with the next input bytes; 0 when the input is complete.
using Source = std::function<std::size_t(char* buf, std::size_t capacity)>;
// Receives standard output as it arrives.
using Sink = std::function<void(const char* bytes, std::size_t n)>;

Source bytes(std::string text);
Sink into(std::string& out);

struct Ended {
  Reaped reaped;
  std::string err;  // all of standard error
};

// Streams source into the child's standard input (closed when the source is
// done, or at once when there is none), standard output into sink (discarded
// when there is none) and collects standard error, until all have ended or
// the deadline passes; then reaps the child. Closes every descriptor it used.
Ended finish(Child& child, const Source& source, const Sink& sink, Deadline deadline);

// The lines of text without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace e2e
