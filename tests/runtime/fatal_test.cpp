// panic and panic_result_not_set through the test hook: the message that
// reaches the report. The real report and its exit status are left to the
// end-to-end tests, which run the program.
#include "runtime/fatal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "runtime/console.hpp"
#include "runtime/result.hpp"
#include "runtime/string.hpp"
#include "tests/harness/process.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/faults.hpp"
#include "tests/support/test_environment.hpp"

namespace zem {
namespace {

struct Panicked {
  std::string message;
};

[[noreturn]] void throw_panic(String message) {
  throw Panicked{std::string(message.view())};
}

class PanicHook : public ::testing::Test {
 protected:
  void SetUp() override { env_.on_panic(throw_panic); }

  test::TestEnvironment env_;

  // The message panic handed to the hook, or a failure when it got none.
  template <typename F>
  static std::string message_of(F&& call) {
    try {
      call();
    } catch (const Panicked& p) {
      return p.message;
    }
    ADD_FAILURE() << "the hook was not called";
    return "<returned>";
  }
};

TEST_F(PanicHook, PanicHandsTheMessageToTheHookAsIs) {
  const std::string messages[] = {"boom", "", "unexpected end of input in an escape sequence",
                                  std::string("a\0b", 3), "h\xc3\xa9\n"};
  for (const std::string& m : messages) {
    SCOPED_TRACE(::testing::PrintToString(m));
    EXPECT_EQ(message_of([&] { panic(String::copy_of(m)); }), m);
  }
}

TEST_F(PanicHook, ResultNotSetWrapsTheMessage) {
  struct Case {
    std::string message, reported;
  };
  const Case cases[] = {
      {"", "result not set ()"},
      {"x", "result not set (x)"},
      {"read failed", "result not set (read failed)"},
      {"(nested)", "result not set ((nested))"},
      {std::string("\0", 1), std::string("result not set (\0)", 18)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.message));
    EXPECT_EQ(message_of([&] { panic_result_not_set(String::copy_of(c.message)); }), c.reported);
  }
}

TEST_F(PanicHook, EndOfInputReportsAnEmptyPairOfParentheses) {
  // What the main routine does with the error key input gives at end of input.
  EXPECT_EQ(message_of([] { panic_result_not_set(none.message); }), "result not set ()");
}

TEST_F(PanicHook, TheHookReplacesTheWholeReport) {
  test::CapturedConsole console;
  print("pending");
  EXPECT_EQ(message_of([] { panic("quiet"); }), "quiet");
  EXPECT_EQ(message_of([] { panic_result_not_set("quiet"); }), "result not set (quiet)");
  EXPECT_EQ(console.err(), "");
  EXPECT_TRUE(console.chunks().empty());  // nothing flushed on its behalf
  EXPECT_EQ(console.pending(), "pending");
}

TEST(BuildHash, IsSevenCharacters) {
  // The report copies exactly seven bytes of it.
  const char* hash = build_hash();
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(std::strlen(hash), 7u) << hash;
}

}  // namespace
}  // namespace zem

namespace zem {
namespace {

// The cleanup that both fatal paths run first (the terminal layer registers
// the restore of the terminal there): it runs before the report, and the
// process still ends with the report's status. In a child, since the real
// report exits.
int g_cleanup_pipe = -1;

void note_cleanup() {
  // Only async-signal-safe calls here, as for the real cleanup.
  char mark = 'C';
  (void)!write(g_cleanup_pipe, &mark, 1);
}

struct Fatal {
  int status;
  std::string cleanup_marks;
  std::string err;
};

// Hang guard only: a passing run ends at once.
constexpr std::chrono::seconds kDeadline{60};

template <typename F>
Fatal run_fatal(F&& body) {
  int marks[2];
  EXPECT_EQ(pipe2(marks, O_CLOEXEC), 0);
  harness::Spawn how;
  how.err.kind = harness::Stream::Kind::pipe;
  harness::Process child = harness::spawn_function(how, [&] {
    close(marks[0]);
    g_cleanup_pipe = marks[1];
    set_fatal_cleanup(note_cleanup);
    body();
    return 100;  // not reached: both paths end the process
  });
  close(marks[1]);
  Fatal f{};
  EXPECT_TRUE(child.started()) << child.error;
  harness::Ended e = harness::finish(child, nullptr, nullptr, harness::deadline_in(kDeadline));
  EXPECT_FALSE(e.reaped.timed_out) << harness::describe_status(e.reaped);
  f.status = e.reaped.status;
  f.err = std::move(e.err);
  // The child is gone: its marks are all in the pipe, ended.
  char buf[4096];
  for (ssize_t n; (n = read(marks[0], buf, sizeof buf)) > 0;) {
    f.cleanup_marks.append(buf, static_cast<std::size_t>(n));
  }
  close(marks[0]);
  return f;
}

TEST(FatalCleanup, PanicRunsItOnceBeforeTheReportAndExitsWithOne) {
  Fatal f = run_fatal([] { panic("boom"); });
  ASSERT_TRUE(WIFEXITED(f.status));
  EXPECT_EQ(WEXITSTATUS(f.status), 1);
  EXPECT_EQ(f.cleanup_marks, "C");
  EXPECT_EQ(f.err.rfind("ZEM panic: boom\n", 0), 0u) << f.err;
}

TEST(FatalCleanup, FatalSignalRunsItOnceBeforeTheReportAndExitsWith255) {
  Fatal f = run_fatal([] {
    install_fatal_signal_handlers();
    raise(SIGSEGV);
  });
  ASSERT_TRUE(WIFEXITED(f.status));
  EXPECT_EQ(WEXITSTATUS(f.status), 255);
  EXPECT_EQ(f.cleanup_marks, "C");
  EXPECT_NE(f.err.find("RUNTIME ERROR: invalid memory access"), std::string::npos) << f.err;
}

using test::divide_by_zero;
using test::write_through_null;

// A fault made in the child and the cause its report must name.
struct FaultCase {
  const char* name;
  void (*body)();
  const char* cause;
};

// The cause named in the report comes from what the processor reported, not
// only from the signal's number: a real division by zero and a real invalid
// access, against the same signal sent by kill.
TEST(FatalSignal, TheReportNamesTheCauseTheProcessorGave) {
  const FaultCase cases[] = {
      {"integer division by zero", divide_by_zero, "RUNTIME ERROR: division by zero\n"},
      {"SIGFPE sent by kill", [] { raise(SIGFPE); }, "RUNTIME ERROR: floating point exception\n"},
      {"write through a null pointer", write_through_null,
       "RUNTIME ERROR: invalid memory access\n"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fatal f = run_fatal([&] {
      install_fatal_signal_handlers();
      c.body();
    });
    ASSERT_TRUE(WIFEXITED(f.status));
    EXPECT_EQ(WEXITSTATUS(f.status), 255);
    // The first line is the report, after the position of the fault.
    std::string first = f.err.substr(0, f.err.find('\n') + 1);
    EXPECT_NE(first.find(c.cause), std::string::npos) << f.err;
  }
}

// A standard error stream that passes nothing on and marks each write it is
// handed ('S'), in place of the real one: the fatal-signal report runs in a
// signal handler, where the C library's streams may be in any state, so it
// writes to descriptor 2 itself. Standard output written before the fault
// and not yet flushed comes first, from the stream's buffer, and only once.
ssize_t mark_stream_write(void* /*cookie*/, const char* /*buf*/, std::size_t size) {
  char mark = 'S';
  (void)!write(g_cleanup_pipe, &mark, 1);  // a lost mark only fails the test
  return static_cast<ssize_t>(size);
}

TEST(FatalSignal, TheReportGoesToDescriptorTwoPastTheStreams) {
  const FaultCase cases[] = {
      {"SIGSEGV sent by kill", [] { raise(SIGSEGV); }, "invalid memory access"},
      {"write through a null pointer", write_through_null, "invalid memory access"},
      {"integer division by zero", divide_by_zero, "division by zero"},
      {"abort", [] { std::abort(); }, "abort() called"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fatal f = run_fatal([&] {
      dup2(2, 1);  // both streams into one pipe, to show their order
      static char buffer[4096];
      console::use_patient_standard_streams(buffer, sizeof buffer);
      stderr = fopencookie(nullptr, "w",
                           cookie_io_functions_t{nullptr, mark_stream_write, nullptr, nullptr});
      ASSERT_NE(stderr, nullptr);
      setvbuf(stderr, nullptr, _IONBF, 0);
      install_fatal_signal_handlers();
      print("written, not flushed\n");
      c.body();
    });
    ASSERT_TRUE(WIFEXITED(f.status));
    EXPECT_EQ(WEXITSTATUS(f.status), 255);
    EXPECT_EQ(f.cleanup_marks, "C") << "the report wrote through a stream";
    const std::string pending = "written, not flushed\n";
    ASSERT_TRUE(f.err.starts_with(pending)) << f.err;
    std::string first =
        f.err.substr(pending.size(), f.err.find('\n', pending.size()) + 1 - pending.size());
    EXPECT_TRUE(first.ends_with(std::string(": RUNTIME ERROR: ") + c.cause + "\n")) << f.err;
    EXPECT_EQ(f.err.back(), '\n');
  }
}

// The fault interrupts the write of standard output's buffer, which waits
// for room in a full pipe (a kill comes then): the report writes only the
// part not yet handed over, then the report itself.
TEST(FatalSignal, OutputCaughtInTheMiddleOfItsWriteIsWrittenOnce) {
  std::string payload;
  for (int i = 0; i < 2000; ++i) {
    payload += std::to_string(10000 + i).substr(1) + "\n";  // 10000 bytes, no two lines alike
  }
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  // One page: the first write hands over 4096 bytes and the next one waits.
  ASSERT_EQ(fcntl(out[1], F_SETPIPE_SZ, 4096), 4096);
  harness::Spawn how;
  how.out = {harness::Stream::Kind::descriptor, {}, out[1]};
  how.err = how.out;
  harness::Process child = harness::spawn_function(how, [&] {
    close(out[0]);
    fcntl(1, F_SETFL, O_NONBLOCK);  // a wait in poll, as the patient writer does
    static char buffer[1 << 14];
    console::use_patient_standard_streams(buffer, sizeof buffer);
    install_fatal_signal_handlers();
    print(String::copy_of(payload));
    flush_stdout();
    return 100;  // not reached: the test kills it in the write
  });
  close(out[1]);
  child.out = out[0];  // read to its end by finish
  ASSERT_TRUE(child.started()) << child.error;
  pid_t pid = child.pid;
  // Waits until the writer sits in poll, with the pipe full.
  bool waiting = false;
  for (int i = 0; i < 5000 && !waiting; ++i) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    waiting = syscall >> number && (number == SYS_poll || number == SYS_ppoll);
    if (!waiting) {
      usleep(1000);
    }
  }
  EXPECT_TRUE(waiting) << "the write never waited";
  ASSERT_EQ(kill(pid, SIGSEGV), 0);
  std::string got;
  harness::Ended e =
      harness::finish(child, nullptr, harness::into(got), harness::deadline_in(kDeadline));
  ASSERT_FALSE(e.reaped.timed_out) << harness::describe_status(e.reaped);
  int status = e.reaped.status;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 255);
  ASSERT_TRUE(got.starts_with(payload)) << got.substr(0, 200);
  std::string rest = got.substr(payload.size());
  EXPECT_NE(rest.find(": RUNTIME ERROR: invalid memory access\n"), std::string::npos) << rest;
}

}  // namespace
}  // namespace zem
