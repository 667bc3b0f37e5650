// End-to-end: zemline when its surroundings fail. Standard output that takes
// nothing, standard input that cannot be read, a terminal hung up in the
// middle of a line, and a line far larger than any terminal would send. It
// must end, promptly and with the status of the path it took, never hang.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/process.hpp"
#include "tests/e2e/pty_session.hpp"

namespace {

using namespace std::string_literals;
using e2e::deadline_in;
using e2e::describe_status;
using e2e::Ended;
using e2e::Reaped;
using e2e::Sink;
using e2e::Source;
using e2e::Stdin;
using e2e::Stdout;

// Hang guards only; a passing run is far within them.
constexpr std::chrono::seconds kDeadline{20};
constexpr std::chrono::seconds kBigLineDeadline{180};

// Runs zemline with the given kinds of standard input and output; standard
// error is always collected. Input and output are streamed, so nothing of
// either has to be held here.
Ended run_zemline(Stdin in_kind, const Source& source, Stdout out_kind, const Sink& sink,
                  std::chrono::seconds limit = kDeadline) {
  e2e::Child child = e2e::start(in_kind, out_kind);
  return e2e::finish(child, source, sink, deadline_in(limit));
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Standard output that takes nothing: the line is lost, and the program says
// so with the fatal-error report naming the error, status 1, instead of a
// success.
TEST(Faults, StandardOutputThatTakesNothingEndsWithTheWriteError) {
  struct Case {
    const char* name;
    Stdout out;
    std::string input;
    const char* error;
  };
  const Case cases[] = {
      {"/dev/full", Stdout::dev_full, "abc\n", "No space left on device"},
      // More than a stream buffer, so writes fail while the line is printed.
      {"/dev/full, long line", Stdout::dev_full, std::string(300000, 'x') + "\n",
       "No space left on device"},
      // Editing keys redraw, and each control sequence is flushed at once.
      {"/dev/full, redraws", Stdout::dev_full,
       "abx\x7f\x1b[D\x1b[C"
       "c\n",
       "No space left on device"},
      {"closed", Stdout::closed, "abc\n", "Bad file descriptor"},
      {"closed, redraws", Stdout::closed,
       "abx\x7f\x1b[D"
       "c\n",
       "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ended e = run_zemline(Stdin::pipe, e2e::bytes(c.input), c.out, nullptr);
    EXPECT_TRUE(e.reaped.exited_with(1)) << describe_status(e.reaped) << "\nstderr: " << e.err;
    EXPECT_EQ(first_line(e.err),
              std::string("ZEM panic: write error on standard output: ") + c.error)
        << e.err;
  }
}

// Standard input that cannot be read is the end of input: the report, status
// 1, and nothing of a line on standard output.
TEST(Faults, StandardInputThatCannotBeRead) {
  for (Stdin in : {Stdin::directory, Stdin::closed}) {
    SCOPED_TRACE(in == Stdin::directory ? "a directory" : "closed");
    std::string out;
    Ended e = run_zemline(in, nullptr, Stdout::pipe, e2e::into(out));
    EXPECT_TRUE(e.reaped.exited_with(1)) << describe_status(e.reaped) << "\nstderr: " << e.err;
    EXPECT_EQ(out, "asdf\n");
    EXPECT_EQ(first_line(e.err), "ZEM panic: result not set ()") << e.err;
  }
}

// A 256 MiB line through a pipe, checked byte for byte as it streams past:
// the line is a repeating block whose length is prime, so a lost, doubled or
// reordered byte shows at once, and the total length catches the rest.
class PatternLine {
 public:
  static constexpr std::size_t kPeriod = 4093;

  PatternLine() : block_(kPeriod) {
    std::uint32_t x = 12345;
    for (char& c : block_) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(' ' + (x >> 16) % 95);  // printable ASCII, no DEL
    }
  }
  // The line's bytes from offset at, n of them, into buf.
  void copy(std::size_t at, char* buf, std::size_t n) const {
    while (n > 0) {
      std::size_t phase = at % kPeriod;
      std::size_t run = std::min(n, kPeriod - phase);
      std::memcpy(buf, block_.data() + phase, run);
      buf += run;
      at += run;
      n -= run;
    }
  }
  bool matches(std::size_t at, const char* bytes, std::size_t n) const {
    while (n > 0) {
      std::size_t phase = at % kPeriod;
      std::size_t run = std::min(n, kPeriod - phase);
      if (std::memcmp(bytes, block_.data() + phase, run) != 0) {
        return false;
      }
      bytes += run;
      at += run;
      n -= run;
    }
    return true;
  }

 private:
  std::vector<char> block_;
};

// Checks a stream against the prompt ("asdf\n" unless told), the line and
// "\n \n" without keeping it.
class ExpectedOutput {
 public:
  ExpectedOutput(const PatternLine& line, std::size_t length, std::string_view head = "asdf\n")
      : head_(head), line_(line), length_(length) {}

  void take(const char* b, std::size_t n) {
    while (n > 0 && !mismatch_) {
      std::size_t used = 0;
      if (seen_ < head_.size()) {
        used = std::min(n, head_.size() - seen_);
        mismatch_ = std::memcmp(b, head_.data() + seen_, used) != 0;
      } else if (seen_ < head_.size() + length_) {
        std::size_t at = seen_ - head_.size();
        used = std::min(n, length_ - at);
        mismatch_ = !line_.matches(at, b, used);
      } else {
        std::size_t at = seen_ - head_.size() - length_;
        if (at >= kTail.size()) {
          mismatch_ = true;  // more than was expected
        } else {
          used = std::min(n, kTail.size() - at);
          mismatch_ = std::memcmp(b, kTail.data() + at, used) != 0;
        }
      }
      if (mismatch_) {
        mismatch_at_ = seen_;
      }
      seen_ += used;
      b += used;
      n -= used;
    }
  }
  bool complete() const { return !mismatch_ && seen_ == head_.size() + length_ + kTail.size(); }
  std::string describe() const {
    std::ostringstream os;
    os << seen_ << " bytes of " << head_.size() + length_ + kTail.size() << " expected";
    if (mismatch_) {
      os << "; first difference at offset " << mismatch_at_;
    }
    return os.str();
  }

 private:
  std::string_view head_;
  static constexpr std::string_view kTail = "\n \n";
  const PatternLine& line_;
  std::size_t length_;
  std::size_t seen_ = 0;
  bool mismatch_ = false;
  std::size_t mismatch_at_ = 0;
};

TEST(Faults, QuarterGibibyteLineThroughAPipe) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer build: its shadow memory would be measured with the line";
#else
  constexpr std::size_t kLength = std::size_t{256} << 20;
  PatternLine line;
  std::size_t sent = 0;
  Source source = [&](char* buf, std::size_t cap) {
    if (sent > kLength) {
      return std::size_t{0};
    }
    std::size_t n = std::min(cap, kLength - sent);
    line.copy(sent, buf, n);
    if (n < cap) {
      buf[n++] = '\n';  // the Enter that ends the line
      sent = kLength + 1;
    } else {
      sent += n;
    }
    return n;
  };
  ExpectedOutput expected(line, kLength);
  Ended e = run_zemline(
      Stdin::pipe, source, Stdout::pipe, [&](const char* b, std::size_t n) { expected.take(b, n); },
      kBigLineDeadline);

  EXPECT_TRUE(e.reaped.exited_with(0)) << describe_status(e.reaped) << "\nstderr: " << e.err;
  EXPECT_TRUE(expected.complete()) << expected.describe();
  // ru_maxrss is in KiB. The line buffer holds 4 bytes per code point, so the
  // floor is about 5 times the line; this bound only catches gross growth.
  double peak = static_cast<double>(e.reaped.usage.ru_maxrss) * 1024.0;
  double ratio = peak / static_cast<double>(kLength);
  std::printf("256 MiB line: peak resident %.0f MiB, %.2f times the line\n", peak / (1 << 20),
              ratio);
  RecordProperty("peak_rss_kib", static_cast<int>(e.reaped.usage.ru_maxrss));
  EXPECT_LT(ratio, 12.0) << "peak resident " << peak / (1 << 20) << " MiB";
#endif
}

// The whole of a line as a Source: the pattern, then the Enter that ends it.
Source pattern_source(const PatternLine& line, std::size_t length) {
  auto sent = std::make_shared<std::size_t>(0);
  return [&line, length, sent](char* buf, std::size_t cap) {
    if (*sent > length) {
      return std::size_t{0};
    }
    std::size_t n = std::min(cap, length - *sent);
    line.copy(*sent, buf, n);
    if (n < cap) {
      buf[n++] = '\n';
      *sent = length + 1;
    } else {
      *sent += n;
    }
    return n;
  };
}

// Writes all of source into the child's standard input, then closes it.
void write_all_and_close(e2e::Child& child, const Source& source) {
  char buf[1 << 16];
  while (std::size_t n = source(buf, sizeof buf)) {
    for (std::size_t done = 0; done < n;) {
      ssize_t w = write(child.in, buf + done, n - done);
      ASSERT_GT(w, 0) << std::strerror(errno);
      done += static_cast<std::size_t>(w);
    }
  }
  close(child.in);
  child.in = -1;
}

// What /proc says the process is doing: "poll", "write" (to standard
// output), "exited" or something else.
std::string activity_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string skip;
  char state = '?';
  // pid, (comm) and the state; the program's name holds no blank.
  if (stat >> skip >> skip >> state && (state == 'Z' || state == 'X')) {
    return "exited";
  }
  std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fd;
  if (f >> number >> fd && (number == SYS_poll || number == SYS_ppoll)) {
    return "poll";
  }
  if (number == SYS_write && fd == "0x1") {
    return "write";
  }
  return "state " + std::string(1, state) + ", system call " + std::to_string(number);
}

// Waits until the child's activity is one of the two given.
std::string wait_for_activity(pid_t pid, const char* a, const char* b, e2e::Deadline deadline) {
  std::string activity = activity_of(pid);
  while (activity != a && activity != b && e2e::Clock::now() < deadline) {
    poll(nullptr, 0, 1);
    activity = activity_of(pid);
  }
  return activity;
}

// Standard output a non-blocking pipe whose reader lets it fill: each write
// that finds it full waits for room, and every byte of a 1 MiB line arrives.
// The reader starts only once the program has had to wait (or has ended, as
// it did when a full pipe made it drop the rest of its buffer).
TEST(Faults, NonBlockingStandardOutputWithASlowReaderGetsEveryByte) {
  constexpr std::size_t kLength = std::size_t{1} << 20;
  PatternLine line;
  e2e::Child child = e2e::start(Stdin::pipe, Stdout::nonblocking_pipe);
  ASSERT_GT(child.pid, 0);
  // The program reads the whole line before it prints it, and the prompt
  // alone fits in the pipe: the input can be written first.
  ASSERT_NO_FATAL_FAILURE(write_all_and_close(child, pattern_source(line, kLength)));
  e2e::Deadline deadline = deadline_in(kDeadline);
  EXPECT_EQ(wait_for_activity(child.pid, "poll", "exited", deadline), "poll")
      << "the program never waited for room in the pipe";
  ExpectedOutput expected(line, kLength);
  Ended e = e2e::finish(
      child, nullptr, [&](const char* b, std::size_t n) { expected.take(b, n); }, deadline);
  EXPECT_TRUE(e.reaped.exited_with(0)) << describe_status(e.reaped) << "\nstderr: " << e.err;
  EXPECT_TRUE(expected.complete()) << expected.describe();
  EXPECT_EQ(e.err, "");
}

// A write blocked on a full pipe, interrupted by a signal whose handler was
// installed without SA_RESTART: it is made again, and every byte arrives. The
// first interruption may end a write that had written part of its bytes; the
// next finds the pipe still full and the write with nothing written (EINTR).
// The reader starts after three, or once the program has ended, as it did
// when the interruption made it drop the rest of its buffer.
TEST(Faults, WriteInterruptedByASignalGetsEveryByte) {
  constexpr std::size_t kLength = std::size_t{1} << 20;
  constexpr int kInterruptions = 3;
  PatternLine line;
  e2e::Child child = e2e::start(Stdin::pipe, Stdout::pipe, {"handle-alarm"}, FAULT_PROBE_PATH);
  ASSERT_GT(child.pid, 0);
  ASSERT_NO_FATAL_FAILURE(write_all_and_close(child, pattern_source(line, kLength)));
  e2e::Deadline deadline = deadline_in(kDeadline);
  std::string handled;
  for (int i = 0; i < kInterruptions; ++i) {
    SCOPED_TRACE("interruption " + std::to_string(i + 1));
    ASSERT_EQ(wait_for_activity(child.pid, "write", "exited", deadline), "write")
        << "handled so far: " << handled;
    ASSERT_EQ(kill(child.pid, SIGALRM), 0);
    // The handler's mark on standard error: the signal has been taken.
    while (handled.size() < static_cast<std::size_t>(i + 1)) {
      pollfd p{child.err, POLLIN, 0};
      ASSERT_GT(poll(&p, 1, e2e::milliseconds_until(deadline)), 0) << "no handler ran";
      char buf[64];
      ssize_t n = read(child.err, buf, sizeof buf);
      ASSERT_GT(n, 0);
      handled.append(buf, static_cast<std::size_t>(n));
    }
  }
  ExpectedOutput expected(line, kLength, "probe\n");
  Ended e = e2e::finish(
      child, nullptr, [&](const char* b, std::size_t n) { expected.take(b, n); }, deadline);
  EXPECT_TRUE(e.reaped.exited_with(0)) << describe_status(e.reaped) << "\nstderr: " << e.err;
  EXPECT_TRUE(expected.complete()) << expected.describe();
  EXPECT_EQ(handled + e.err, std::string(kInterruptions, 'A'));
}

// A read on a thread the program started itself, which the collector was not
// told of, with a line long enough that the collector runs during the read:
// the line arrives whole, and the collection does not abort the process.
TEST(Faults, ReadOnAThreadOfItsOwnWithALineThatMakesTheCollectorRun) {
  constexpr std::size_t kLength = std::size_t{8} << 20;
  PatternLine line;
  e2e::Child child = e2e::start(Stdin::pipe, Stdout::pipe, {"thread"}, FAULT_PROBE_PATH);
  ExpectedOutput expected(line, kLength, "probe\n");
  Ended e = e2e::finish(
      child, pattern_source(line, kLength),
      [&](const char* b, std::size_t n) { expected.take(b, n); }, deadline_in(kDeadline));
  EXPECT_TRUE(e.reaped.exited_with(0)) << describe_status(e.reaped) << "\nstderr: " << e.err;
  EXPECT_TRUE(expected.complete()) << expected.describe();
  EXPECT_EQ(e.err, "");
}

// Hung up while a line is edited: SIGHUP ends the program by that signal
// (restore, then raise again); with SIGHUP ignored the next read fails and
// the end-of-input path ends it. Either way it is gone, not spinning on a
// terminal that will never deliver a key again.
TEST(Faults, TerminalHungUpWhileEditing) {
  for (bool ignore_sighup : {false, true}) {
    SCOPED_TRACE(ignore_sighup ? "SIGHUP ignored" : "SIGHUP default");
    e2e::PtyOptions o;
    o.unset_env = {"ZEMCHILD"};
    if (ignore_sighup) {
      // As nohup leaves it: the hang-up then reaches the program as a failed read.
      o.ignored_signals = {SIGHUP};
    }
    e2e::PtySession s(o);
    e2e::Deadline deadline = deadline_in(kDeadline);
    ASSERT_TRUE(s.wait_for("asdf", deadline));
    s.send("abc");
    // The redraw of the last key ends with the caret's column: in its read.
    ASSERT_TRUE(s.wait_for("abc\x1b[4G", deadline));
    EXPECT_TRUE(e2e::is_raw(s.attrs())) << e2e::describe_attrs(s.attrs());
    e2e::ExitStatus st = s.hang_up(deadline_in(kDeadline));
    ASSERT_FALSE(st.timed_out) << st;
    if (ignore_sighup) {
      EXPECT_TRUE(st.normal(1)) << st;
    } else {
      EXPECT_EQ(st.signal, SIGHUP) << st;
    }
  }
}

}  // namespace
