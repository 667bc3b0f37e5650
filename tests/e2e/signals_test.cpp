// End-to-end: signals that reach zemline while it waits for a key. Fatal
// signals give the "RUNTIME ERROR" report and status 255; termination signals
// end the process by that same signal; Ctrl-Z stops it by job control (and its
// parent first under ZEMCHILD=true). Whichever way, a terminal it made raw has
// its attributes back afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/process.hpp"
#include "tests/e2e/pty_session.hpp"
#include "tests/support/text.hpp"

namespace {

using e2e::Clock;
using e2e::Deadline;
using e2e::deadline_in;
using e2e::is_raw;
using e2e::PtyOptions;
using e2e::PtySession;

struct FatalCase {
  int signal;
  const char* name;
  const char* cause;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const FatalCase& c, std::ostream* os) {
  *os << c.name;
}

// SIGFPE from kill() carries no division code, so its cause is the general one.
constexpr FatalCase kFatalCases[] = {
    {SIGSEGV, "SIGSEGV", "invalid memory access"}, {SIGBUS, "SIGBUS", "invalid memory access"},
    {SIGABRT, "SIGABRT", "abort() called"},        {SIGFPE, "SIGFPE", "floating point exception"},
    {SIGILL, "SIGILL", "illegal instruction"},
};

// zemline with standard input a pipe that stays open and empty, so that it
// waits in its read for as long as the test wants.
class WaitingOnPipe {
 public:
  WaitingOnPipe() : child_(e2e::start(e2e::Stdin::pipe, e2e::Stdout::pipe)) {}

  pid_t pid() const { return child_.pid; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Waits until the process blocks in a read of descriptor 0. The prompt on
  // standard output would only say that the read is near; the kernel's view
  // of the process says that it has begun.
  ::testing::AssertionResult wait_in_key_read(Deadline deadline = deadline_in()) {
    std::string seen;
    for (;;) {
      std::ifstream f("/proc/" + std::to_string(pid()) + "/syscall");
      long number = -1;
      std::string fd;
      if (f >> number >> fd && number == SYS_read && fd == "0x0") {
        return ::testing::AssertionSuccess();
      }
      seen = std::to_string(number) + " " + fd;
      if (Clock::now() >= deadline) {
        return ::testing::AssertionFailure() << "not blocked in read(0, ...): /proc says " << seen;
      }
      poll(nullptr, 0, 1);
    }
  }

  // Reads both streams to their end, then reaps; kills at the deadline.
  int finish(Deadline deadline = deadline_in()) {
    // Standard input stays open and empty to the end, as it was while waiting.
    int in = std::exchange(child_.in, -1);
    e2e::Ended e = e2e::finish(child_, nullptr, e2e::into(out_), deadline);
    child_.in = in;
    err_ = std::move(e.err);
    if (e.reaped.timed_out) {
      ADD_FAILURE() << "zemline still running at the deadline";
    }
    return e.reaped.status;
  }

 private:
  e2e::Child child_;
  std::string out_;
  std::string err_;
};

// Waits until the terminal is raw, the prompt has been drawn and typed text
// has come back through the redraw, so that zemline sits in its key read.
void start_editing(PtySession& s, const std::string& typed, const std::string& prompt = "asdf") {
  ASSERT_TRUE(s.wait_for(prompt));
  ASSERT_TRUE(s.wait_attrs(is_raw)) << e2e::describe_attrs(s.attrs());
  s.send(typed);
  ASSERT_TRUE(s.wait_row_cursor(1, typed, {1, static_cast<int>(typed.size())}));
}

::testing::AssertionResult attrs_as_at_start(const PtySession& s) {
  struct termios now = s.attrs();
  if (e2e::same_attrs(now, s.attrs_at_start())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "terminal attributes now:\n"
                                       << e2e::describe_attrs(now) << "\nbefore start:\n"
                                       << e2e::describe_attrs(s.attrs_at_start());
}

// The report's first line: "<place>: at <function>: RUNTIME ERROR: <cause>",
// then at most 25 lines in all, the last naming the process entry.
void expect_runtime_error_report(const std::vector<std::string>& lines, const char* cause) {
  ASSERT_FALSE(lines.empty());
  const std::string& first = lines[0];
  std::string report = std::string(": RUNTIME ERROR: ") + cause;
  EXPECT_TRUE(first.ends_with(report)) << first;
  std::size_t at = first.find(": at ");
  ASSERT_NE(at, std::string::npos) << first;
  EXPECT_GT(at, 0u) << "no place before \"at\": " << first;
  EXPECT_GT(first.size() - report.size(), at + 5) << "no function after \"at\": " << first;
  EXPECT_LE(lines.size(), 25u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(": by "), std::string::npos) << lines[i];
  }
  EXPECT_TRUE(lines.back().ends_with(" main")) << lines.back();
}

class FatalSignal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalSignal, WhileWaitingOnAPipeReportsAndExits255) {
  const FatalCase& c = GetParam();
  WaitingOnPipe z;
  ASSERT_TRUE(z.wait_in_key_read());
  ASSERT_EQ(kill(z.pid(), c.signal), 0);
  int status = z.finish();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\nstderr: " << z.err();
  EXPECT_EQ(WEXITSTATUS(status), 255) << z.err();
  // The prompt at most: whether a buffered prompt is flushed on the way out
  // is the report's business, but nothing else may appear.
  EXPECT_TRUE(std::string("asdf\n").starts_with(z.out())) << z.out();
  expect_runtime_error_report(e2e::lines_of(z.err()), c.cause);
}

TEST_P(FatalSignal, WhileRawOnATerminalGivesTheAttributesBack) {
  const FatalCase& c = GetParam();
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  PtySession s(o);
  ASSERT_NO_FATAL_FAILURE(start_editing(s, "abc"));
  ASSERT_EQ(kill(s.program_pid(), c.signal), 0);
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(255)) << st << "\n" << s.describe();
  EXPECT_NE(s.transcript().find(std::string("RUNTIME ERROR: ") + c.cause), std::string::npos)
      << s.describe();
  EXPECT_TRUE(attrs_as_at_start(s));
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, ::testing::ValuesIn(kFatalCases),
                         [](const ::testing::TestParamInfo<FatalCase>& i) {
                           return std::string(i.param.name);
                         });

// SIGQUIT ends with a core; none is wanted from a test.
class NoCoreDumps {
 public:
  NoCoreDumps() {
    getrlimit(RLIMIT_CORE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreDumps() { setrlimit(RLIMIT_CORE, &saved_); }
  NoCoreDumps(const NoCoreDumps&) = delete;
  NoCoreDumps& operator=(const NoCoreDumps&) = delete;

 private:
  rlimit saved_{};
};

struct TerminationCase {
  int signal;
  std::string name;
};

// Names the case in test listings, instead of a dump of its bytes.
void PrintTo(const TerminationCase& c, std::ostream* os) {
  *os << c.name;
}

// Every signal whose default action ends the process (or dumps core) and that
// the program neither handles nor ignores, but the collector's own (SIGPWR,
// SIGXCPU) and the fatal ones with a report of their own (above).
std::vector<TerminationCase> termination_cases() {
  std::vector<TerminationCase> cases = {
      {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},
      {SIGQUIT, "SIGQUIT"},     {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},
      {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGXFSZ, "SIGXFSZ"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},
      {SIGSYS, "SIGSYS"},       {SIGTRAP, "SIGTRAP"}, {SIGSTKFLT, "SIGSTKFLT"},
  };
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    cases.push_back({signal, "SIGRTMIN_" + std::to_string(signal - SIGRTMIN)});
  }
  return cases;
}

class TerminationSignal : public ::testing::TestWithParam<TerminationCase> {};

// The terminal is restored and the signal raised again, so the process ends
// by it as it would have without the editor.
TEST_P(TerminationSignal, WhileEditingEndsByItWithTheTerminalRestored) {
  const TerminationCase& c = GetParam();
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  std::optional<PtySession> s;
  {
    NoCoreDumps no_core;  // inherited by the program at fork
    s.emplace(o);
  }
  ASSERT_NO_FATAL_FAILURE(start_editing(*s, "half a line"));
  ASSERT_EQ(kill(s->program_pid(), c.signal), 0);
  e2e::ExitStatus st = s->wait_exit();
  EXPECT_FALSE(st.timed_out) << s->describe();
  EXPECT_FALSE(st.exited) << st;
  EXPECT_EQ(st.signal, c.signal) << st;
  EXPECT_TRUE(attrs_as_at_start(*s));
  EXPECT_NE(s->attrs().c_lflag & ECHO, 0u);
  EXPECT_NE(s->attrs().c_lflag & ICANON, 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, ::testing::ValuesIn(termination_cases()),
                         [](const ::testing::TestParamInfo<TerminationCase>& i) {
                           return i.param.name;
                         });

// An embedder without the fatal-signal report (the probe installs none): the
// fatal signals are then ending signals like the others, and give the
// terminal back before they end the process.
TEST(TerminationSignalWithoutTheReport, FatalSignalsEndByThemselvesWithTheTerminalRestored) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer build: its own handlers for these signals are the program's, "
                  "which the editor leaves alone";
#endif
  for (const FatalCase& c : kFatalCases) {
    SCOPED_TRACE(c.name);
    PtyOptions o;
    o.argv = {PROMPT_PROBE_PATH, "probe\n"};
    std::optional<PtySession> s;
    {
      NoCoreDumps no_core;
      s.emplace(o);
    }
    ASSERT_NO_FATAL_FAILURE(start_editing(*s, "abc", "probe"));
    ASSERT_EQ(kill(s->program_pid(), c.signal), 0);
    e2e::ExitStatus st = s->wait_exit();
    EXPECT_EQ(st.signal, c.signal) << st;
    EXPECT_TRUE(attrs_as_at_start(*s));
  }
}

// A signal the program ignores, or handles itself, is left to it: the read
// goes on and the line is committed as usual.
TEST(TerminationSignalLeftToTheProgram, IgnoredOrHandledTheReadGoesOn) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    int signal;
    const char* prompt;
    const char* seen;  // what the program's own handler writes, if any
  };
  const Case cases[] = {
      // The shell's empty trap is SIG_IGN, which the program inherits.
      {"SIGUSR2 ignored",
       {"/bin/sh", "-c", "trap '' USR2; exec \"$0\"", ZEMLINE_PATH},
       SIGUSR2,
       "asdf",
       nullptr},
      {"SIGPIPE ignored",
       {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\"", ZEMLINE_PATH},
       SIGPIPE,
       "asdf",
       nullptr},
      {"SIGUSR1 handled", {FAULT_PROBE_PATH, "handle-usr1"}, SIGUSR1, "probe", "USR1 handled\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyOptions o;
    o.argv = c.argv;
    o.unset_env = {"ZEMCHILD"};
    PtySession s(o);
    ASSERT_NO_FATAL_FAILURE(start_editing(s, "abc", c.prompt));
    ASSERT_EQ(kill(s.program_pid(), c.signal), 0);
    if (c.seen != nullptr) {
      ASSERT_TRUE(s.wait_for(c.seen));
    }
    s.send("\r");
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_TRUE(st.normal(0)) << st << "\n" << s.describe();
    EXPECT_TRUE(s.transcript().ends_with("abc\r\n \r\n")) << s.describe();
    EXPECT_TRUE(attrs_as_at_start(s));
  }
}

// The everyday SIGPIPE: zemline's standard output is a pipe to a reader that
// has gone (`zemline | true`), and its next write ends it by SIGPIPE while its
// terminal, standard input, is raw. The shell must get a terminal that echoes.
TEST(TerminationSignalInAPipeline, SigpipeFromAReaderThatHasGoneGivesTheTerminalBack) {
  if (!e2e::have_program("bash")) {
    GTEST_SKIP() << "no bash";
  }
  PtyOptions o;
  o.argv = {"bash", "-c", "\"$0\" | true; echo \"zemline status ${PIPESTATUS[0]}\"", ZEMLINE_PATH};
  o.unset_env = {"ZEMCHILD"};
  PtySession s(o);
  // The prompt may reach the pipe before `true` has gone; each key sent then
  // makes another write, the first after it has gone ends the program.
  Deadline deadline = deadline_in();
  while (s.transcript().find("zemline status") == std::string::npos && Clock::now() < deadline) {
    if (is_raw(s.attrs())) {
      s.send("x");
    }
    s.read_until_idle(20, std::min(deadline, deadline_in(std::chrono::milliseconds(20))));
  }
  ASSERT_TRUE(s.wait_for("zemline status 141")) << s.describe();
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(0)) << st;
  EXPECT_TRUE(attrs_as_at_start(s));
}

// A stack overflow while raw: the fatal-signal report runs on a stack of its
// own, so the overflow still gives the report, status 255 and the terminal
// back.
TEST(FatalSignalOnOverflow, StackOverflowWhileRawReportsAndGivesTheTerminalBack) {
  PtyOptions o;
  // A small stack, so that the overflow comes soon.
  o.argv = {"/bin/sh", "-c", "ulimit -s 256 && exec \"$0\" overflow", FAULT_PROBE_PATH};
  o.unset_env = {"ZEMCHILD"};
  PtySession s(o);
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(255)) << st << "\n" << s.describe();
  EXPECT_NE(s.transcript().find("overflowing"), std::string::npos) << s.describe();
  std::vector<std::string> lines = e2e::lines_of(s.transcript());
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(": RUNTIME ERROR: ") != std::string::npos;
  });
  ASSERT_NE(first, lines.end()) << s.describe();
  EXPECT_NE(first->find(": at recurse: RUNTIME ERROR: invalid memory access"), std::string::npos)
      << *first;
  // The walk stops after 25 lines, long before the bottom of the stack.
  EXPECT_EQ(lines.end() - first, 25) << s.describe();
  EXPECT_TRUE(attrs_as_at_start(s));
}

// The fatal-signal report runs in a signal handler, where the fault may have
// come from inside malloc or the C library's streams: it allocates nothing
// and writes through no stream. The tripwire preloaded here ends a handler
// that does either with status 97 instead of the report.
PtyOptions under_tripwire(std::vector<std::string> argv) {
  PtyOptions o;
  o.argv = std::move(argv);
  o.unset_env = {"ZEMCHILD"};
  o.env = {{"LD_PRELOAD", REPORT_TRIPWIRE_PATH}};
  return o;
}

// Whether the file is mapped into process p.
bool maps_hold(pid_t p, const std::string& file) {
  return zem::test::read_file("/proc/" + std::to_string(p) + "/maps").find(file) !=
         std::string::npos;
}

bool tripwire_skipped() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}
constexpr const char* kTripwireSkip =
    "AddressSanitizer build: its run-time library must come first among the loaded libraries and "
    "owns malloc, so no tripwire can stand in front of it";

// The tripwire is loaded and armed by a program's fatal-signal handler: a
// handler of the probe's own that calls malloc trips it.
TEST(FatalSignalReportTripwire, CatchesAHandlerThatAllocates) {
  if (tripwire_skipped()) {
    GTEST_SKIP() << kTripwireSkip;
  }
  PtySession s(under_tripwire({FAULT_PROBE_PATH, "abort-malloc"}));
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(97)) << st << "\n" << s.describe();
  EXPECT_NE(s.transcript().find("TRIPWIRE: malloc called in a fatal-signal handler"),
            std::string::npos)
      << s.describe();
}

TEST(FatalSignalReport, AllocatesNothingAndWritesThroughNoStream) {
  if (tripwire_skipped()) {
    GTEST_SKIP() << kTripwireSkip;
  }
  // Sent by kill while the editor waits for a key, so that the frames of the
  // editor's C++ functions are demangled.
  for (const FatalCase& c : kFatalCases) {
    SCOPED_TRACE(c.name);
    PtySession s(under_tripwire({ZEMLINE_PRELOADABLE_PATH}));
    ASSERT_NO_FATAL_FAILURE(start_editing(s, "abc"));
    // A program the dynamic loader does not start ignores the preload, and
    // the test would then show nothing.
    ASSERT_TRUE(maps_hold(s.program_pid(), REPORT_TRIPWIRE_PATH));
    ASSERT_EQ(kill(s.program_pid(), c.signal), 0);
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_TRUE(st.normal(255)) << st << "\n" << s.describe();
    const std::string& t = s.transcript();
    EXPECT_NE(t.find(std::string(": RUNTIME ERROR: ") + c.cause + "\r\n"), std::string::npos)
        << s.describe();
    EXPECT_NE(t.find(": by readline::read_line(zem::String)\r\n"), std::string::npos)
        << s.describe();
    EXPECT_TRUE(t.ends_with(": by main\r\n")) << s.describe();
    EXPECT_TRUE(attrs_as_at_start(s));
  }
  // A fault of the program's own, with output written and not yet flushed,
  // which the report writes out first from the stream's buffer.
  {
    SCOPED_TRACE("null write");
    PtySession s(under_tripwire({FAULT_PROBE_PATH, "null-write"}));
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_TRUE(st.normal(255)) << st << "\n" << s.describe();
    std::vector<std::string> lines = e2e::lines_of(s.transcript());
    ASSERT_GE(lines.size(), 2u) << s.describe();
    EXPECT_EQ(lines[0], "written, not flushed\r");
    EXPECT_TRUE(lines[1].ends_with(
        ": at zem::test::write_through_null(): RUNTIME ERROR: invalid memory access\r"))
        << s.describe();
    EXPECT_TRUE(lines.back().ends_with(": by main\r")) << s.describe();
  }
  // An overflow: the report reads the debug information for the first time on
  // its own stack.
  {
    SCOPED_TRACE("stack overflow");
    PtySession s(under_tripwire(
        {"/bin/sh", "-c", "ulimit -s 256 && exec \"$0\" overflow", FAULT_PROBE_PATH}));
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_TRUE(st.normal(255)) << st << "\n" << s.describe();
    EXPECT_NE(s.transcript().find(": at recurse: RUNTIME ERROR: invalid memory access\r\n"),
              std::string::npos)
        << s.describe();
  }
}

// The check above means something only because the terminal keeps the
// attributes its last user set: a process that cannot clean up leaves it raw.
TEST(TerminationSignalControl, SigkillLeavesTheTerminalRaw) {
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  PtySession s(o);
  ASSERT_NO_FATAL_FAILURE(start_editing(s, "abc"));
  ASSERT_EQ(kill(s.program_pid(), SIGKILL), 0);
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_EQ(st.signal, SIGKILL) << st;
  EXPECT_TRUE(is_raw(s.attrs())) << e2e::describe_attrs(s.attrs());
}

// Reads until the bytes since `from` hold `count` copies of needle.
::testing::AssertionResult wait_for_count(PtySession& s, std::size_t from,
                                          const std::string& needle, std::size_t count) {
  Clock::time_point deadline = deadline_in();
  for (;;) {
    if (e2e::count_of(s.transcript().substr(from), needle) >= count) {
      return ::testing::AssertionSuccess();
    }
    if (Clock::now() >= deadline) {
      return ::testing::AssertionFailure()
             << "wanted " << count << " of " << e2e::symbolise(needle) << " after Ctrl-Z\n"
             << s.describe();
    }
    s.read_until_idle(50, std::min(deadline, deadline_in(std::chrono::milliseconds(50))));
  }
}

// After a stop the line is drawn once more, from the start of a fresh row:
// a row of spaces (which goes on to the next row, as the cursor stood after
// "hel"), then column 1, erase, prompt, line and the caret's column.
const std::string kRedrawOnAFreshRow = std::string(80, ' ') + "\x1b[1G\x1b[0Jasdf\r\nhello\x1b[4G";

// After the stop and SIGCONT: raw again, one redraw on a fresh row and
// nothing else, nothing above it written over, and Enter commits the same
// line.
void expect_resumed_and_commit(PtySession& s, std::size_t after_stop) {
  ASSERT_TRUE(s.wait_attrs(is_raw)) << e2e::describe_attrs(s.attrs());
  ASSERT_TRUE(wait_for_count(s, after_stop, "\x1b[4G", 1));
  s.read_until_idle();
  EXPECT_EQ(e2e::symbolise(s.transcript().substr(after_stop)), e2e::symbolise(kRedrawOnAFreshRow));
  e2e::Screen screen = s.screen();
  // The rows before the stop stay; the spaces took the rest of the old row.
  EXPECT_EQ(screen.row(0), "asdf") << screen.dump();
  EXPECT_EQ(screen.row(1), "hel") << screen.dump();
  EXPECT_EQ(screen.row(2), "asdf") << screen.dump();
  EXPECT_EQ(screen.row(3), "hello") << screen.dump();
  EXPECT_EQ(screen.cursor(), (e2e::Screen::Pos{3, 3})) << screen.dump();

  s.send("\r");
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(0)) << st << "\n" << s.describe();
  EXPECT_TRUE(s.transcript().ends_with("hello\r\n \r\n")) << s.describe();
  EXPECT_TRUE(attrs_as_at_start(s));
}

// Types "hello" and moves the caret back to after "hel".
void type_hello_caret_at_3(PtySession& s) {
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(is_raw)) << e2e::describe_attrs(s.attrs());
  s.send("hello" + e2e::keys("<left><left>"));
  ASSERT_TRUE(s.wait_row_cursor(1, "hello", {1, 3}));
  s.read_until_idle();
}

TEST(Suspend, CtrlZStopsWithTheTerminalGivenBackAndResumesTheLine) {
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  PtySession s(o);
  ASSERT_NO_FATAL_FAILURE(type_hello_caret_at_3(s));

  std::size_t after_stop = s.transcript().size();
  s.send(e2e::keys("<c-z>"));
  ASSERT_TRUE(s.wait_reported_stopped());
  EXPECT_TRUE(attrs_as_at_start(s));
  EXPECT_NE(s.attrs().c_lflag & ECHO, 0u);
  EXPECT_EQ(s.transcript().size(), after_stop) << "wrote while stopping:\n" << s.describe();

  ASSERT_EQ(kill(s.pid(), SIGCONT), 0);
  expect_resumed_and_commit(s, after_stop);
}

// ZEMCHILD=true: the parent is stopped as well. The test runner is never that
// parent; the fixture puts a process of its own in between.
TEST(Suspend, ZemchildTrueStopsTheParentToo) {
  PtyOptions o;
  o.env = {{"ZEMCHILD", "true"}};
  o.through_parent = true;
  o.program_own_group = true;  // so that only ZEMCHILD can stop the parent
  PtySession s(o);
  ASSERT_NE(s.pid(), s.program_pid());
  ASSERT_NO_FATAL_FAILURE(type_hello_caret_at_3(s));

  std::size_t after_stop = s.transcript().size();
  s.send(e2e::keys("<c-z>"));
  ASSERT_TRUE(s.wait_reported_stopped());  // the intermediate parent
  ASSERT_TRUE(s.wait_proc_state(s.program_pid(), 'T'));
  EXPECT_TRUE(attrs_as_at_start(s));

  ASSERT_EQ(kill(s.program_pid(), SIGCONT), 0);
  ASSERT_EQ(kill(s.pid(), SIGCONT), 0);
  expect_resumed_and_commit(s, after_stop);
}

// Any other value stops the program alone: were the parent stopped too,
// nothing would continue it and it would never end.
TEST(Suspend, OtherZemchildValuesLeaveTheParentRunning) {
  for (const char* value : {"TRUE", "true ", "1", ""}) {
    SCOPED_TRACE(std::string("ZEMCHILD=\"") + value + "\"");
    PtyOptions o;
    o.env = {{"ZEMCHILD", value}};
    o.through_parent = true;
    o.program_own_group = true;  // the parent is outside the program's job
    PtySession s(o);
    ASSERT_NO_FATAL_FAILURE(type_hello_caret_at_3(s));
    std::size_t after_stop = s.transcript().size();
    s.send(e2e::keys("<c-z>"));
    ASSERT_TRUE(s.wait_proc_state(s.program_pid(), 'T'));
    ASSERT_TRUE(s.wait_proc_state(s.pid(), 'S'));
    ASSERT_EQ(kill(s.program_pid(), SIGCONT), 0);
    expect_resumed_and_commit(s, after_stop);
  }
}

}  // namespace
