// The one way the tests and the benchmark driver start, feed, read and end
// other processes: a program (or a function in a forked copy of the caller)
// with each standard stream a pipe, a file, /dev/full, a pseudo-terminal or
// closed; the environment changed by name; under a deadline, past which it is
// killed; reaped with its resource use. Knows nothing of what it runs: the
// end-to-end fixtures and ptybench build on it. Failures to set up are values
// (an empty pid and a message), since the benchmark has no test framework.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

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

// One standard stream of the child, by kind.
struct Stream {
  enum class Kind {
    inherit,           // the caller's own descriptor, untouched
    closed,            // no descriptor at all
    pipe,              // a pipe whose other end the caller gets
    nonblocking_pipe,  // the same, the child's end O_NONBLOCK
    dev_null,          // /dev/null, read and write
    dev_full,          // /dev/full: every write fails with ENOSPC
    directory,         // "/" opened as a directory: every read fails
    text,              // standard input only: a nameless file holding `text`
    path,              // the file at `text`, opened for reading
    descriptor,        // the caller's descriptor `fd`
    terminal,          // the slave side of the Spawn's terminal
  };
  Kind kind = Kind::inherit;  // what the child gets
  std::string text;           // text: the file's contents; path: its name
  int fd = -1;                // descriptor: the caller's descriptor
};

// A pseudo-terminal made for the child, which runs in a session of its own.
struct Terminal {
  unsigned short rows = 24;             // the size it reports
  unsigned short cols = 80;             // 0 makes a terminal that reports no width
  std::optional<struct termios> attrs;  // its attributes at start; the kernel's otherwise
  bool controlling = true;              // made the session's controlling terminal
  bool nonblocking = false;             // the slave's open file left O_NONBLOCK
  bool keep_slave = false;              // the caller keeps the slave open too
};

struct Spawn {
  // Program and arguments; a program without a slash is looked up on PATH.
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;  // added, or replacing the caller's
  std::vector<std::string> unset_env;                    // names removed from the environment
  Stream in;                                             // standard input
  Stream out;                                            // standard output
  Stream err;                                            // standard error
  std::optional<Terminal> terminal;                      // a pseudo-terminal for Kind::terminal
  // The caller's signal mask and the job-control and pipe dispositions it
  // changed are not the program's: the mask is emptied and those reset.
  bool reset_signals = true;
  std::vector<int> ignored_signals;  // then set to SIG_IGN (as nohup does with SIGHUP)
  // The program runs as the child of an intermediate process, which waits for
  // it and exits with its status (or 128 + the signal that ended it), so that
  // the program's parent is not the caller.
  bool through_parent = false;
  // With through_parent: the intermediate parent acts as a job-control shell
  // does, putting the program in a process group of its own and giving that
  // group the terminal, so that the parent is outside the program's job.
  bool program_own_group = false;
  // When set, the child stores the monotonic clock here (CLOCK_MONOTONIC, in
  // nanoseconds) just before the exec, so that the program can be timed from
  // its exec on, without the fork. It must be memory the child shares with the
  // caller (a MAP_SHARED mapping).
  std::int64_t* exec_clock = nullptr;
};

// How a process ended, as wait4 gives it, with its resource use.
struct Reaped {
  int status = -1;         // as wait4 reports it
  bool timed_out = false;  // still running at the deadline, then killed
  rusage usage{};          // its own and its reaped children's

  bool exited_with(int code) const;
};
// "exit 1", "signal 9", with a note when the child was killed at the deadline.
std::string describe_status(const Reaped& r);

// A started child and the caller's ends of its streams (-1 for those it has
// none of). Whatever is still open is closed at destruction, and a child not
// yet reaped is killed (the program first, then the direct child) and reaped.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid = -1;            // the direct child; -1 when it could not be started
  pid_t program = -1;        // the program itself (not pid with through_parent)
  int in = -1;               // writes to its standard input
  int out = -1;              // reads its standard output
  int err = -1;              // reads its standard error
  int master = -1;           // the terminal's master side, non-blocking
  int slave = -1;            // the terminal's slave side, with keep_slave
  termios attrs_at_start{};  // the terminal's attributes before the child ran
  std::string error;         // why it could not be started

  bool started() const { return pid > 0; }
  bool ended() const { return reaped_; }
  const Reaped& reaped() const { return reaped_as_; }
  // Readable once the direct child has ended; -1 where the kernel has none.
  int exit_fd() const { return pidfd_; }

  // Reaps the direct child if it has ended, without waiting; true once it has.
  bool try_reap();
  // Waits for the direct child to end; at the deadline kills it (and the
  // program) and waits for that.
  Reaped wait(Deadline deadline);
  // Sends SIGKILL to the program and the direct child.
  void kill_all();
  // waitpid's report that the direct child has stopped, within the deadline:
  // its status, or nothing when no stop came (or it ended instead).
  std::optional<int> wait_stopped(Deadline deadline);

 private:
  friend Process spawn(const Spawn& how);
  friend Process spawn_function(const Spawn& how, const std::function<int()>& body);
  void take_status(int status, const rusage& usage);
  void release();

  int pidfd_ = -1;
  bool reaped_ = false;
  Reaped reaped_as_;
};

// Starts the program. Everything the child needs is prepared before fork, so
// that the child only makes system calls; a program that cannot be run says
// so on its standard error and exits with 127.
Process spawn(const Spawn& how);
// Runs body in a forked copy of the caller (no exec) with the streams set up
// as for a program, and exits with what it returns. For code that must run in
// a process of its own because it ends it (a fatal report, an abort).
Process spawn_function(const Spawn& how, const std::function<int()>& body);

// Fills buf with the next input bytes; 0 when the input is complete.
using Source = std::function<std::size_t(char* buf, std::size_t capacity)>;
// Receives output as it arrives.
using Sink = std::function<void(const char* bytes, std::size_t n)>;

Source bytes(std::string text);
Sink into(std::string& out);

// Reads what fd has now (it is non-blocking) into sink: the number of bytes,
// and whether the stream ended (end of file, or EIO from a terminal whose
// every slave is closed).
struct Drained {
  std::size_t bytes = 0;  // read by this call
  bool ended = false;     // nothing more can come
};
Drained drain(int fd, const Sink& sink);

struct Ended {
  Reaped reaped;            // how the child ended
  std::string err;          // all of standard error, when it was a pipe
  std::size_t written = 0;  // bytes of the source taken by standard input
};

// Streams source into the child's standard input (closed when the source is
// done, or at once when there is none), standard output into sink (discarded
// when there is none) and collects standard error, until all have ended or
// the deadline passes; then reaps the child, killing it at the deadline.
// Closes every stream it used.
Ended finish(Process& child, const Source& source, const Sink& sink, Deadline deadline);

}  // namespace harness
