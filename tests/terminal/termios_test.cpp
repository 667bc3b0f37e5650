// The termios wrappers, on the fake terminal and on a real pseudo-terminal,
// and the safety net that puts the attributes back when the process is ended
// by a signal. Every case that touches descriptor 0 first puts a pseudo-
// terminal of its own there, never the test runner's standard input.
#include "terminal/termios.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "terminal/job_control.hpp"
#include "tests/support/test_environment.hpp"

namespace term::termios {
namespace {

Termios from_libc(const struct ::termios& t) {
  Termios out;
  std::memcpy(&out, &t, sizeof out);
  return out;
}

// Every field of the record as a comparable text (the padding after c_cc is
// left out: the C library does not fill it in).
std::string describe(const Termios& t) {
  std::string s = "iflag " + std::to_string(t.c_iflag) + " oflag " + std::to_string(t.c_oflag) +
                  " cflag " + std::to_string(t.c_cflag) + " lflag " + std::to_string(t.c_lflag) +
                  " line " + std::to_string(t.c_line) + " cc";
  for (Cc c : t.c_cc) {
    s += " " + std::to_string(c);
  }
  s += " speeds " + std::to_string(t.c_ispeed) + "/" + std::to_string(t.c_ospeed);
  return s;
}

// ---- a real pseudo-terminal on descriptor 0 -------------------------------

// Puts the slave side of a fresh pseudo-terminal on descriptor 0 for the
// length of a test and the original descriptor 0 back afterwards (or closes
// it again when there was none).
class StdinOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_stdin_ = fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (saved_stdin_ < 0) {
      // No standard input at all: hold descriptor 0 so that openpty cannot
      // hand it out.
      ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
    }
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(dup2(slave_, 0), 0);
    struct ::termios t;
    ASSERT_EQ(::tcgetattr(0, &t), 0);
    initial_ = from_libc(t);
  }
  void TearDown() override {
    disarm_restore();
    if (saved_stdin_ >= 0) {
      dup2(saved_stdin_, 0);
      close(saved_stdin_);
    } else {
      close(0);
    }
    if (master_ >= 0) {
      close(master_);
    }
    if (slave_ >= 0) {
      close(slave_);
    }
  }

  static Termios current() {
    struct ::termios t;
    EXPECT_EQ(::tcgetattr(0, &t), 0);
    return from_libc(t);
  }
  static void set_raw_behind_our_back() {
    struct ::termios t;
    ASSERT_EQ(::tcgetattr(0, &t), 0);
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ASSERT_EQ(::tcsetattr(0, TCSANOW, &t), 0);
  }

  int saved_stdin_ = -1;
  int master_ = -1;
  int slave_ = -1;
  Termios initial_{};
};

TEST_F(StdinOnPty, GetReadsWhatTheCLibraryReads) {
  Termios ours{};
  ASSERT_EQ(tcgetattr(0, ours), 0);
  EXPECT_EQ(describe(ours), describe(initial_));

  // And again after the attributes changed, including the speeds.
  struct ::termios t;
  ASSERT_EQ(::tcgetattr(0, &t), 0);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  t.c_cc[VMIN] = 3;
  t.c_cc[VTIME] = 7;
  cfsetispeed(&t, B1200);
  cfsetospeed(&t, B1200);
  ASSERT_EQ(::tcsetattr(0, TCSANOW, &t), 0);
  ASSERT_EQ(::tcgetattr(0, &t), 0);
  ASSERT_EQ(tcgetattr(0, ours), 0);
  EXPECT_EQ(describe(ours), describe(from_libc(t)));
  EXPECT_EQ(ours.c_cc[VMIN], 3);
  EXPECT_EQ(ours.c_cc[VTIME], 7);
  EXPECT_EQ(ours.c_lflag & (ECHO | ICANON), 0);
}

TEST_F(StdinOnPty, SetWritesWhatTheCLibraryThenReads) {
  Termios raw = initial_;
  raw.c_iflag &= invert(flag(BRKINT | INPCK | ISTRIP | ICRNL | IXON));
  raw.c_cflag |= flag(CS8);
  raw.c_lflag &= invert(flag(ISIG | ICANON | ECHO | IEXTEN));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(0, TCSADRAIN, raw), 0);
  EXPECT_EQ(describe(current()), describe(raw));
  ASSERT_EQ(tcsetattr(0, TCSADRAIN, initial_), 0);
  EXPECT_EQ(describe(current()), describe(initial_));
}

TEST_F(StdinOnPty, TheDescriptorIsPassedThrough) {
  Termios via_slave{};
  ASSERT_EQ(tcgetattr(slave_, via_slave), 0);
  EXPECT_EQ(describe(via_slave), describe(initial_));
  Termios ignored{};
  EXPECT_EQ(tcgetattr(-1, ignored), -1);
  EXPECT_EQ(tcsetattr(-1, TCSADRAIN, initial_), -1);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(tcgetattr(pipe_fds[0], ignored), -1);  // not a terminal
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(NotOnATerminal, GetFailsForAPipeOnDescriptorZero) {
  int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(dup2(pipe_fds[0], 0), 0);
  Termios got{};
  int result = tcgetattr(0, got);
  if (saved >= 0) {
    dup2(saved, 0);
    close(saved);
  } else {
    close(0);
  }
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_EQ(result, -1);
}

// ---- restore on the way out ----------------------------------------------

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Every signal whose default action ends the process or dumps core, but the
// collector's SIGPWR and SIGXCPU: the real-time ones too.
std::vector<int> ending_signals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                              SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                              SIGSTKFLT, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    signals.push_back(signal);
  }
  return signals;
}

// Signals the restore must not touch: the collector's, and some whose default
// action ends nothing. (SIGWINCH, which ends nothing either, is job control's:
// noted while raw, see below.)
constexpr int kLeftAlone[] = {SIGPWR, SIGXCPU, SIGCHLD, SIGURG};

void handler_a(int) {}
void handler_b(int, siginfo_t*, void*) {}

struct sigaction disposition_of(int signal) {
  struct sigaction now {};
  EXPECT_EQ(sigaction(signal, nullptr, &now), 0);
  return now;
}

void set_handler(int signal, void (*handler)(int), int extra_mask_signal = 0) {
  struct sigaction a {};
  a.sa_handler = handler;
  sigemptyset(&a.sa_mask);
  if (extra_mask_signal != 0) {
    sigaddset(&a.sa_mask, extra_mask_signal);
  }
  ASSERT_EQ(sigaction(signal, &a, nullptr), 0);
}

// Also puts a pty on descriptor 0, for the attributes being armed; keeps the
// dispositions of every signal as they were, and starts each ending signal
// at its default.
class Restore : public StdinOnPty {
 protected:
  void SetUp() override {
    for (int signal = 1; signal < NSIG; ++signal) {
      sigaction(signal, nullptr, &saved_[signal]);
    }
    for (int signal : ending_signals()) {
      set_handler(signal, SIG_DFL);
    }
    StdinOnPty::SetUp();
  }
  void TearDown() override {
    StdinOnPty::TearDown();  // disarms
    for (int signal = 1; signal < NSIG; ++signal) {
      if (signal != SIGKILL && signal != SIGSTOP) {
        sigaction(signal, &saved_[signal], nullptr);
      }
    }
  }

  struct sigaction saved_[NSIG];
};

TEST_F(Restore, WhileArmedEveryEndingSignalAtItsDefaultHasOurHandlerAndAfterwardsItsDefault) {
  struct sigaction left_alone[std::size(kLeftAlone)];
  for (std::size_t i = 0; i < std::size(kLeftAlone); ++i) {
    left_alone[i] = disposition_of(kLeftAlone[i]);
  }
  arm_restore(initial_);
  struct sigaction ours = disposition_of(SIGTERM);
  EXPECT_NE(ours.sa_handler, SIG_DFL);
  EXPECT_NE(ours.sa_handler, SIG_IGN);
  for (int signal : ending_signals()) {
    SCOPED_TRACE(strsignal(signal));
    struct sigaction now = disposition_of(signal);
    EXPECT_EQ(now.sa_flags & SA_SIGINFO, 0);
    EXPECT_EQ(now.sa_handler, ours.sa_handler);  // one handler for all
  }
  for (std::size_t i = 0; i < std::size(kLeftAlone); ++i) {
    SCOPED_TRACE(strsignal(kLeftAlone[i]));
    EXPECT_EQ(disposition_of(kLeftAlone[i]).sa_handler, left_alone[i].sa_handler);
  }
  disarm_restore();
  for (int signal : ending_signals()) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EQ(disposition_of(signal).sa_handler, SIG_DFL);
  }
}

// The program's own handlers are its business: they stay in force while raw
// and afterwards, with their masks and flags.
TEST_F(Restore, TheProgramsOwnHandlersAreLeftInPlace) {
  set_handler(SIGTERM, handler_a, SIGUSR1);
  struct sigaction with_info {};
  with_info.sa_sigaction = handler_b;
  with_info.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&with_info.sa_mask);
  ASSERT_EQ(sigaction(SIGINT, &with_info, nullptr), 0);
  set_handler(SIGRTMIN + 1, handler_a);

  arm_restore(initial_);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "armed" : "disarmed");
    struct sigaction term = disposition_of(SIGTERM);
    EXPECT_EQ(term.sa_handler, handler_a);
    EXPECT_EQ(sigismember(&term.sa_mask, SIGUSR1), 1);
    struct sigaction interrupt = disposition_of(SIGINT);
    EXPECT_NE(interrupt.sa_flags & SA_SIGINFO, 0);
    EXPECT_NE(interrupt.sa_flags & SA_RESTART, 0);
    EXPECT_EQ(interrupt.sa_sigaction, handler_b);
    EXPECT_EQ(disposition_of(SIGRTMIN + 1).sa_handler, handler_a);
    // Its neighbours at their default are ours while armed.
    struct sigaction hup = disposition_of(SIGHUP);
    EXPECT_EQ(hup.sa_handler == SIG_DFL, pass == 1);
    disarm_restore();
  }
}

int g_resizes_heard = 0;
void count_resize(int) {
  ++g_resizes_heard;
}

bool note_readable() {
  pollfd p{continue_note(), POLLIN, 0};
  return p.fd >= 0 && poll(&p, 1, 0) == 1;
}

// While raw, a resize of the window is noted for the read loop: the note's
// descriptor wakes a wait, take_notes says which signal came (once), and a
// handler of the program's own still runs. The handler restarts what it
// interrupts, and the program's handler is back afterwards.
TEST_F(Restore, AResizeIsNotedWhileArmedAndTheProgramStillHearsOfIt) {
  set_handler(SIGWINCH, count_resize);
  g_resizes_heard = 0;
  arm_restore(initial_);
  (void)take_notes();  // nothing left from another test
  struct sigaction armed = disposition_of(SIGWINCH);
  EXPECT_NE(armed.sa_flags & SA_RESTART, 0);
  EXPECT_FALSE(note_readable());
  ASSERT_EQ(raise(SIGWINCH), 0);
  EXPECT_EQ(g_resizes_heard, 1);
  EXPECT_TRUE(note_readable());
  Notes n = take_notes();
  EXPECT_TRUE(n.resized);
  EXPECT_FALSE(n.continued);
  EXPECT_FALSE(note_readable());
  n = take_notes();
  EXPECT_FALSE(n.resized);
  // A continue and a resize at once are both noted.
  ASSERT_EQ(raise(SIGCONT), 0);
  ASSERT_EQ(raise(SIGWINCH), 0);
  n = take_notes();
  EXPECT_TRUE(n.resized);
  EXPECT_TRUE(n.continued);
  disarm_restore();
  EXPECT_EQ(disposition_of(SIGWINCH).sa_handler, count_resize);
  ASSERT_EQ(raise(SIGWINCH), 0);
  EXPECT_EQ(g_resizes_heard, 3);
  EXPECT_FALSE(take_notes().resized);  // not ours any more
}

// The look before each key (not woken by the note) takes a note that came,
// and empties the note's descriptor with it, so that the next wait does not
// wake for it again; with nothing noted it finds nothing.
TEST_F(Restore, TheLookBeforeAKeyTakesANoteAndItsWakeOnce) {
  set_handler(SIGWINCH, SIG_DFL);
  arm_restore(initial_);
  (void)take_notes();  // nothing left from another test
  EXPECT_FALSE(take_notes(false).resized);
  ASSERT_EQ(raise(SIGWINCH), 0);
  EXPECT_TRUE(note_readable());
  Notes n = take_notes(false);
  EXPECT_TRUE(n.resized);
  EXPECT_FALSE(n.continued);
  EXPECT_FALSE(note_readable());
  EXPECT_FALSE(take_notes(false).resized);
  disarm_restore();
}

TEST_F(Restore, AnIgnoredSignalStaysIgnored) {
  for (int ignored : kTerminationSignals) {
    SCOPED_TRACE(strsignal(ignored));
    for (int signal : kTerminationSignals) {
      set_handler(signal, signal == ignored ? SIG_IGN : SIG_DFL);
    }
    arm_restore(initial_);
    for (int signal : kTerminationSignals) {
      SCOPED_TRACE(strsignal(signal));
      struct sigaction now = disposition_of(signal);
      if (signal == ignored) {
        EXPECT_EQ(now.sa_handler, SIG_IGN);
      } else {
        EXPECT_NE(now.sa_handler, SIG_DFL);
        EXPECT_NE(now.sa_handler, SIG_IGN);
      }
    }
    disarm_restore();
    for (int signal : kTerminationSignals) {
      EXPECT_EQ(disposition_of(signal).sa_handler, signal == ignored ? SIG_IGN : SIG_DFL);
    }
  }
}

TEST_F(Restore, ArmingTwiceStillGivesTheDefaultsBack) {
  arm_restore(initial_);
  arm_restore(initial_);  // a second read of the line while still armed
  EXPECT_NE(disposition_of(SIGTERM).sa_handler, SIG_DFL);
  disarm_restore();
  for (int signal : ending_signals()) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EQ(disposition_of(signal).sa_handler, SIG_DFL);
  }
}

TEST_F(Restore, DisarmWithoutArmChangesNoHandler) {
  for (int signal : kTerminationSignals) {
    set_handler(signal, handler_a);
  }
  disarm_restore();
  disarm_restore();
  for (int signal : kTerminationSignals) {
    EXPECT_EQ(disposition_of(signal).sa_handler, handler_a);
  }
}

TEST_F(Restore, OnAFakeTerminalNothingIsArmed) {
  set_handler(SIGTERM, handler_a);
  {
    zem::test::TestEnvironment env;
    seams::FakeTerminal fake;
    env.use_fake_terminal(fake);
    arm_restore(initial_);
  }
  EXPECT_EQ(disposition_of(SIGTERM).sa_handler, handler_a);
  set_raw_behind_our_back();
  restore_now();  // nothing armed: the raw attributes stay
  EXPECT_EQ(current().c_lflag & ICANON, 0);
}

TEST_F(Restore, RestoreNowWritesTheArmedAttributesBack) {
  arm_restore(initial_);
  set_raw_behind_our_back();
  ASSERT_NE(describe(current()), describe(initial_));
  restore_now();
  EXPECT_EQ(describe(current()), describe(initial_));
}

TEST_F(Restore, RestoreNowWritesTheRecordGivenNotTheTerminalsState) {
  // Armed with attributes other than the terminal's own: those are what come
  // back, also when the terminal changed after arming.
  Termios wanted = initial_;
  wanted.c_lflag &= invert(flag(ECHO));
  wanted.c_cc[VMIN] = 4;
  arm_restore(wanted);
  set_raw_behind_our_back();
  restore_now();
  EXPECT_EQ(describe(current()), describe(wanted));
}

TEST_F(Restore, AfterDisarmRestoreNowWritesNothing) {
  arm_restore(initial_);
  disarm_restore();
  set_raw_behind_our_back();
  Termios raw = current();
  restore_now();
  EXPECT_EQ(describe(current()), describe(raw));
}

// A child process that puts the pty on its descriptor 0, arms the restore,
// makes the terminal raw and then raises the signal. Returns the wait status.
int run_child_raising(int slave, int signal, bool ignore_first) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit no_core {
      0, 0
    };
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would dump one
    if (dup2(slave, 0) != 0) {
      _exit(101);
    }
    struct sigaction dfl {};
    dfl.sa_handler = ignore_first ? SIG_IGN : SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct ::termios t;
    if (::tcgetattr(0, &t) != 0) {
      _exit(102);
    }
    Termios saved;
    std::memcpy(&saved, &t, sizeof saved);
    arm_restore(saved);
    cfmakeraw(&t);
    if (::tcsetattr(0, TCSANOW, &t) != 0) {
      _exit(103);
    }
    raise(signal);
    _exit(0);  // reached only when the signal is ignored
  }
  int status = -1;
  EXPECT_GT(pid, 0);
  if (pid > 0) {
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
  }
  return status;
}

TEST_F(Restore, AnEndingSignalRestoresAndThenEndsTheProcessByThatSignal) {
  for (int signal : ending_signals()) {
    SCOPED_TRACE(strsignal(signal));
    int status = run_child_raising(slave_, signal, false);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(describe(current()), describe(initial_));
    ASSERT_EQ(::tcsetattr(0, TCSANOW, reinterpret_cast<const struct ::termios*>(&initial_)), 0);
  }
}

TEST_F(Restore, AnIgnoredSignalDoesNotEndTheProcess) {
  int status = run_child_raising(slave_, SIGHUP, true);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(current().c_lflag & ICANON, 0);  // still raw: nothing ended, nothing restored
}

}  // namespace
}  // namespace term::termios
