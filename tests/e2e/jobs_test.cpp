// End-to-end: zemline under job control. Ctrl-Z stops the whole foreground
// job (so that an interactive shell sees it stopped and prompts again), stops
// from outside give the terminal back and are redrawn from at once when
// continued, and a read survives an embedder's timer signals and a terminal
// left non-blocking. The shell is a real interactive bash on the pty.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using e2e::PtyOptions;
using e2e::PtySession;

const std::string kShellPrompt = "zem-prompt> ";

// An interactive bash on the terminal, reading its lines without an editor
// of its own so that the terminal's attributes while it waits are its plain
// ones.
PtyOptions interactive_bash() {
  PtyOptions o;
  o.argv = {"bash", "--norc", "--noprofile", "--noediting", "-i"};
  o.env = {{"PS1", kShellPrompt}, {"HISTFILE", "/dev/null"}, {"TERM", "xterm"}};
  o.unset_env = {"ZEMCHILD", "PROMPT_COMMAND", "BASH_ENV", "ENV"};
  return o;
}

// The newest descendant of p whose command name is name, within the deadline.
pid_t find_process(PtySession& s, pid_t p, const std::string& name) {
  e2e::Deadline d = e2e::deadline_in();
  while (e2e::Clock::now() < d) {
    std::vector<pid_t> todo = {p};
    pid_t found = -1;
    while (!todo.empty()) {
      pid_t q = todo.back();
      todo.pop_back();
      std::ifstream comm("/proc/" + std::to_string(q) + "/comm");
      std::string c;
      if (q != p && std::getline(comm, c) && c == name) {
        found = q;
      }
      for (pid_t k : e2e::children_of(q)) {
        todo.push_back(k);
      }
    }
    if (found > 0) {
      return found;
    }
    s.read_until_idle(5, e2e::deadline_in(std::chrono::milliseconds(5)));
  }
  ADD_FAILURE() << "no process " << name << " below " << p;
  return -1;
}

std::string state_of(pid_t p) {
  std::ifstream f("/proc/" + std::to_string(p) + "/stat");
  std::string line;
  std::getline(f, line);
  size_t close_paren = line.rfind(')');
  return close_paren == std::string::npos ? "?" : line.substr(close_paren + 2, 1);
}

// Reads for a while and fails if p is ever seen stopped.
::testing::AssertionResult never_stopped(PtySession& s, pid_t p) {
  e2e::Deadline d = e2e::deadline_in(std::chrono::milliseconds(300));
  while (e2e::Clock::now() < d) {
    if (state_of(p) == "T") {
      return ::testing::AssertionFailure() << "process " << p << " was stopped";
    }
    s.read_until_idle(10, e2e::deadline_in(std::chrono::milliseconds(10)));
  }
  return ::testing::AssertionSuccess();
}

// Types "hello" and two Lefts, waiting for the redraw with the caret after
// "hel" (prompt "asdf\n": column 4).
bool raw_keeping_signal_keys(const struct termios& t) {
  return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_lflag & ISIG) != 0;
}

void type_hello_caret_at_3(PtySession& s, bool keeps_signal_keys = false) {
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(keeps_signal_keys ? raw_keeping_signal_keys : e2e::is_raw))
      << e2e::describe_attrs(s.attrs());
  s.send("hello" + e2e::keys("<left><left>"));
  ASSERT_TRUE(s.wait_for("hello\x1b[4G"));
}

// Continued after a stop: raw again, and Enter ends the read with status 0.
void expect_raw_again_and_commits(PtySession& s) {
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  s.send("\r");
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(0)) << st << "\n" << s.describe();
}

// After the shell reported the job stopped and prompts again: the terminal
// has the attributes it had at the shell's prompt before.
void expect_stopped_under_shell(PtySession& s, const struct termios& shell_attrs) {
  ASSERT_TRUE(s.wait_for("Stopped"));
  ASSERT_TRUE(s.wait_for(kShellPrompt));
  EXPECT_TRUE(e2e::same_attrs(s.attrs(), shell_attrs))
      << "now " << e2e::describe_attrs(s.attrs()) << ", the shell's "
      << e2e::describe_attrs(shell_attrs);
}

// fg: the line comes back at once (before any key), raw again; Enter then
// commits it whole and the shell prompts again.
void expect_fg_redraws_and_commits(PtySession& s, const struct termios& shell_attrs,
                                   const std::string& after_line = "",
                                   bool keeps_signal_keys = false) {
  s.send("fg\r");
  ASSERT_TRUE(s.wait_for("fg\r\n"));
  ASSERT_TRUE(s.wait_attrs(keeps_signal_keys ? raw_keeping_signal_keys : e2e::is_raw))
      << e2e::describe_attrs(s.attrs());
  ASSERT_TRUE(s.wait_for("asdf\r\nhello\x1b[4G"));
  s.send("\r");
  ASSERT_TRUE(s.wait_for("hello\r\n \r\n" + after_line));
  ASSERT_TRUE(s.wait_for(kShellPrompt));
  EXPECT_TRUE(e2e::same_attrs(s.attrs(), shell_attrs))
      << "after the line: " << e2e::describe_attrs(s.attrs());
  s.send("exit\r");
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_FALSE(st.timed_out) << s.describe();
}

struct JobCase {
  const char* name;
  std::string command;  // run by the shell; Z stands for the program
  std::string after;    // what the job prints after the line
};

void PrintTo(const JobCase& c, std::ostream* os) {
  *os << c.name;
}

std::string with_program(std::string command) {
  for (size_t at = command.find('Z'); at != std::string::npos; at = command.find('Z', at)) {
    command.replace(at, 1, ZEMLINE_PATH);
    at += std::string(ZEMLINE_PATH).size();
  }
  return command;
}

class CtrlZUnderAShell : public ::testing::TestWithParam<JobCase> {};

// The job holds more than the program: without stopping all of it the shell
// would wait on forever and the terminal would hang.
TEST_P(CtrlZUnderAShell, StopsTheWholeJobAndFgResumesTheLine) {
  const JobCase& c = GetParam();
  std::string command = with_program(c.command);
  std::optional<zem::test::TempDir> dir;
  if (command.rfind("make", 0) == 0) {
    if (!e2e::have_program("make")) {
      GTEST_SKIP() << "no make";
    }
    dir.emplace("zem-e2e-make");
    ASSERT_TRUE(dir->made());
    std::ofstream(dir->path() + "/Makefile") << "run:\n\t@" << ZEMLINE_PATH << "\n";
    command += " -C " + dir->path();
  }
  PtySession s(interactive_bash());
  ASSERT_TRUE(s.wait_for(kShellPrompt));
  struct termios shell_attrs = s.attrs();
  s.send(command + "\r");
  ASSERT_NO_FATAL_FAILURE(type_hello_caret_at_3(s));
  s.send(e2e::keys("<c-z>"));
  ASSERT_NO_FATAL_FAILURE(expect_stopped_under_shell(s, shell_attrs));
  ASSERT_NO_FATAL_FAILURE(expect_fg_redraws_and_commits(s, shell_attrs, c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, CtrlZUnderAShell,
    ::testing::Values(JobCase{"alone", "Z", ""},
                      JobCase{"under_sh", "sh -c 'Z; echo wrapped'", "wrapped"},
                      JobCase{"piped_to_cat", "Z | cat", ""}, JobCase{"under_make", "make -s", ""}),
    [](const ::testing::TestParamInfo<JobCase>& i) { return std::string(i.param.name); });

struct OutsideStop {
  const char* name;
  int signal;           // sent to the program
  bool nosig;           // the embedder's raw mode keeps the signal keys; Ctrl-Z is typed
  bool gives_terminal;  // the terminal is the shell's while stopped
};

void PrintTo(const OutsideStop& c, std::ostream* os) {
  *os << c.name;
}

class StopFromOutside : public ::testing::TestWithParam<OutsideStop> {};

TEST_P(StopFromOutside, GivesTheTerminalBackAndRedrawsAtOnceWhenContinued) {
  const OutsideStop& c = GetParam();
  PtySession s(interactive_bash());
  ASSERT_TRUE(s.wait_for(kShellPrompt));
  struct termios shell_attrs = s.attrs();
  if (c.nosig) {
    s.send(std::string(PROMPT_PROBE_PATH) + " 'asdf\n' 1 nosig\r");
  } else {
    s.send(std::string(ZEMLINE_PATH) + "\r");
  }
  ASSERT_NO_FATAL_FAILURE(type_hello_caret_at_3(s, c.nosig));
  if (c.nosig) {
    s.send(e2e::keys("<c-z>"));  // the terminal raises SIGTSTP itself
  } else {
    pid_t program = find_process(s, s.pid(), "zemline");
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(program, c.signal), 0);
  }
  if (c.gives_terminal) {
    ASSERT_NO_FATAL_FAILURE(expect_stopped_under_shell(s, shell_attrs));
  } else {
    ASSERT_TRUE(s.wait_for("Stopped"));
    ASSERT_TRUE(s.wait_for(kShellPrompt));
  }
  ASSERT_NO_FATAL_FAILURE(expect_fg_redraws_and_commits(s, shell_attrs, "", c.nosig));
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, StopFromOutside,
    ::testing::Values(OutsideStop{"sigtstp", SIGTSTP, false, true},
                      OutsideStop{"sigttin", SIGTTIN, false, true},
                      OutsideStop{"ctrl_z_with_signal_keys", SIGTSTP, true, true},
                      OutsideStop{"sigstop", SIGSTOP, false, false}),
    [](const ::testing::TestParamInfo<OutsideStop>& i) { return std::string(i.param.name); });

// SIGSTOP and SIGCONT with no shell in between: the terminal stays raw while
// stopped (nothing can catch the stop), the continue redraws at once, and the
// attributes restored at the end are still those from before raw mode.
TEST(StopFromOutsideAlone, SigstopThenSigcontRedrawsAndRestoresTheFirstAttributes) {
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  PtySession s(o);
  ASSERT_NO_FATAL_FAILURE(type_hello_caret_at_3(s));
  ASSERT_EQ(kill(s.pid(), SIGSTOP), 0);
  ASSERT_TRUE(s.wait_proc_state(s.pid(), 'T'));
  s.mark();
  ASSERT_EQ(kill(s.pid(), SIGCONT), 0);
  ASSERT_TRUE(s.wait_for("asdf\r\nhello\x1b[4G"));
  s.send("\r");
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(0)) << st << "\n" << s.describe();
  EXPECT_TRUE(s.transcript().ends_with("hello\r\n \r\n")) << s.describe();
  EXPECT_TRUE(e2e::same_attrs(s.attrs(), s.attrs_at_start()))
      << "left with " << e2e::describe_attrs(s.attrs());
}

struct StopSignal {
  const char* name;
  int signal;
};

void PrintTo(const StopSignal& c, std::ostream* os) {
  *os << c.name;
}

class StopFromOutsideNoShell : public ::testing::TestWithParam<StopSignal> {};

// The terminal is given back by the program itself, before it stops: looked
// at while it is stopped, with no shell to put attributes of its own back (as
// bash does above when it reports the job), the terminal has those from
// before raw mode. The program runs in a job of its own under a parent of the
// same session, as a shell starts it: a group with no such parent is
// orphaned, and the kernel drops these stops for it.
TEST_P(StopFromOutsideNoShell, TheTerminalHasItsFirstAttributesWhileStopped) {
  const StopSignal& c = GetParam();
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  o.through_parent = true;
  o.program_own_group = true;
  PtySession s(o);
  ASSERT_NO_FATAL_FAILURE(type_hello_caret_at_3(s));
  ASSERT_EQ(kill(s.program_pid(), c.signal), 0);
  ASSERT_TRUE(s.wait_proc_state(s.program_pid(), 'T'));
  struct termios stopped = s.attrs();
  EXPECT_TRUE(e2e::same_attrs(stopped, s.attrs_at_start()))
      << "while stopped " << e2e::describe_attrs(stopped) << ", before raw mode "
      << e2e::describe_attrs(s.attrs_at_start());
  EXPECT_NE(stopped.c_lflag & ICANON, 0u);
  EXPECT_NE(stopped.c_lflag & ECHO, 0u);
  s.mark();
  ASSERT_EQ(kill(s.program_pid(), SIGCONT), 0);
  ASSERT_TRUE(s.wait_for("asdf\r\nhello\x1b[4G"));
  ASSERT_NO_FATAL_FAILURE(expect_raw_again_and_commits(s));
  EXPECT_TRUE(s.transcript().ends_with("hello\r\n \r\n")) << s.describe();
}

INSTANTIATE_TEST_SUITE_P(Jobs, StopFromOutsideNoShell,
                         ::testing::Values(StopSignal{"sigtstp", SIGTSTP},
                                           StopSignal{"sigttin", SIGTTIN},
                                           StopSignal{"sigttou", SIGTTOU}),
                         [](const ::testing::TestParamInfo<StopSignal>& i) {
                           return std::string(i.param.name);
                         });

// Without a foreground job there is nobody to stop but the program itself.
TEST(CtrlZ, WithoutAForegroundJobStopsOnlyTheProgram) {
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  o.through_parent = true;
  o.no_controlling_terminal = true;
  PtySession s(o);
  ASSERT_NO_FATAL_FAILURE(type_hello_caret_at_3(s));
  s.send(e2e::keys("<c-z>"));
  ASSERT_TRUE(s.wait_proc_state(s.program_pid(), 'T'));
  EXPECT_TRUE(never_stopped(s, s.pid()));
  ASSERT_EQ(kill(s.program_pid(), SIGCONT), 0);
  ASSERT_NO_FATAL_FAILURE(expect_raw_again_and_commits(s));
}

// Input that is no terminal: the program stops alone, even in a foreground job.
TEST(CtrlZ, WithInputFromAPipeStopsOnlyTheProgram) {
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  o.argv = {"sh", "-c", std::string("printf 'ab\\032' | ") + ZEMLINE_PATH + "; echo after"};
  PtySession s(o);
  pid_t program = find_process(s, s.pid(), "zemline");
  ASSERT_GT(program, 0);
  ASSERT_TRUE(s.wait_proc_state(program, 'T'));
  EXPECT_TRUE(never_stopped(s, s.pid()));
  ASSERT_EQ(kill(program, SIGCONT), 0);
  ASSERT_TRUE(s.wait_for("after"));
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_FALSE(st.timed_out);
}

// A parent in the program's own job (sh -c, make) is stopped with it.
TEST(CtrlZ, InTheForegroundJobStopsTheParentInItToo) {
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  o.through_parent = true;
  PtySession s(o);
  ASSERT_NO_FATAL_FAILURE(type_hello_caret_at_3(s));
  s.send(e2e::keys("<c-z>"));
  ASSERT_TRUE(s.wait_proc_state(s.program_pid(), 'T'));
  ASSERT_TRUE(s.wait_proc_state(s.pid(), 'T'));
  ASSERT_EQ(kill(s.pid(), SIGCONT), 0);
  ASSERT_EQ(kill(s.program_pid(), SIGCONT), 0);
  ASSERT_NO_FATAL_FAILURE(expect_raw_again_and_commits(s));
}

// ZEMCHILD=true once the parent has gone: the process that adopted the
// program is not the parent it was started by, and is not stopped.
TEST(CtrlZ, ZemchildTrueLeavesAnAdoptingSubreaperRunning) {
  PtyOptions o;
  o.argv = {SUBREAPER_PATH, ZEMLINE_PATH};
  o.env = {{"ZEMCHILD", "true"}};
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  pid_t program = find_process(s, s.pid(), "zemline");
  ASSERT_GT(program, 0);
  pid_t middle = e2e::parent_of(program);
  ASSERT_NE(middle, s.pid());
  ASSERT_EQ(kill(middle, SIGKILL), 0);
  ASSERT_TRUE(s.wait_screen([&](const e2e::Screen&) { return e2e::parent_of(program) == s.pid(); }))
      << "not adopted";
  s.send("hi");
  ASSERT_TRUE(s.wait_for("hi\x1b[3G"));
  s.send(e2e::keys("<c-z>"));
  ASSERT_TRUE(s.wait_proc_state(program, 'T'));
  EXPECT_TRUE(never_stopped(s, s.pid()));
  ASSERT_EQ(kill(program, SIGCONT), 0);
  ASSERT_NO_FATAL_FAILURE(expect_raw_again_and_commits(s));
}

// An embedder's timer, its handler installed without SA_RESTART, interrupts
// the key read again and again: no key is lost and the line ends whole.
TEST(InterruptedRead, AnEmbeddersTimerSignalsLoseNothing) {
  PtyOptions o;
  o.argv = {PROMPT_PROBE_PATH, "> ", "1", "alarm"};
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("> "));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  s.send("abc");
  ASSERT_TRUE(s.wait_for("abc\x1b[6G"));
  s.read_until_idle(100);  // many alarms meanwhile
  s.send("def\r");
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(0)) << st << "\n" << s.describe();
  EXPECT_NE(s.transcript().find("abcdef\r\n \r\n"), std::string::npos) << s.describe();
  size_t at = s.transcript().find("alarms: ");
  ASSERT_NE(at, std::string::npos) << s.describe();
  EXPECT_GT(std::atoi(s.transcript().c_str() + at + 8), 10) << s.describe();
}

// A terminal some earlier program left non-blocking is waited on, not taken
// for the end of the input.
TEST(InterruptedRead, ANonBlockingTerminalIsWaitedOn) {
  PtyOptions o;
  o.unset_env = {"ZEMCHILD"};
  o.nonblocking_input = true;
  PtySession s(o);
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  s.read_until_idle(100);
  s.send("abc\r");
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(0)) << st << "\n" << s.describe();
  EXPECT_TRUE(s.transcript().ends_with("abc\r\n \r\n")) << s.describe();
}

}  // namespace
