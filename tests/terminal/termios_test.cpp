// The terminal attribute wrappers, on the fake terminal and on a real
// pseudo-terminal, and the restore net for termination signals. Every case
// that touches descriptor 0 first puts a pseudo-terminal of its own there, so
// the test runner's own standard input is never read or changed.
#include "terminal/termios.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace term::termios {
namespace {

// Field by field, since the record has padding after c_cc.
void expect_same(const Termios& actual, const Termios& expected) {
  EXPECT_EQ(actual.c_iflag, expected.c_iflag);
  EXPECT_EQ(actual.c_oflag, expected.c_oflag);
  EXPECT_EQ(actual.c_cflag, expected.c_cflag);
  EXPECT_EQ(actual.c_lflag, expected.c_lflag);
  EXPECT_EQ(actual.c_line, expected.c_line);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(actual.c_cc[i], expected.c_cc[i]) << "c_cc[" << i << "]";
  }
  EXPECT_EQ(actual.c_ispeed, expected.c_ispeed);
  EXPECT_EQ(actual.c_ospeed, expected.c_ospeed);
}

Termios from_system(const struct ::termios& t) {
  Termios out;
  std::memcpy(&out, &t, sizeof out);
  return out;
}

Termios distinctive_attrs() {
  Termios t{};
  t.c_iflag = 0x1234;
  t.c_oflag = 0x5;
  t.c_cflag = 0xBF;
  t.c_lflag = 0x8A3B;
  t.c_line = 3;
  for (int i = 0; i < 32; ++i) {
    t.c_cc[i] = static_cast<Cc>(i * 7 + 1);
  }
  t.c_ispeed = 13;
  t.c_ospeed = 15;
  return t;
}

class FakeTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_fake_terminal(&fake_); }
  void TearDown() override { testing::use_fake_terminal(nullptr); }

  testing::FakeTerminal fake_;
};

TEST_F(FakeTerminalTest, GetCopiesTheAttributes) {
  fake_.attrs = distinctive_attrs();
  Termios read{};
  EXPECT_EQ(tcgetattr(0, read), 0);
  expect_same(read, distinctive_attrs());
  EXPECT_EQ(fake_.sets, 0);
}

TEST_F(FakeTerminalTest, SetCopiesTheAttributesAndCounts) {
  EXPECT_EQ(tcsetattr(0, TCSADRAIN, distinctive_attrs()), 0);
  expect_same(fake_.attrs, distinctive_attrs());
  EXPECT_EQ(fake_.sets, 1);
  Termios other = distinctive_attrs();
  other.c_lflag = 0;
  EXPECT_EQ(tcsetattr(0, TCSADRAIN, other), 0);
  expect_same(fake_.attrs, other);
  EXPECT_EQ(fake_.sets, 2);
}

TEST_F(FakeTerminalTest, NoTerminalFailsBothWays) {
  fake_.is_terminal = false;
  fake_.attrs = distinctive_attrs();
  Termios read{};
  EXPECT_EQ(tcgetattr(0, read), -1);
  Termios other{};
  EXPECT_EQ(tcsetattr(0, TCSADRAIN, other), -1);
  EXPECT_EQ(fake_.sets, 1);  // the call is counted, the attributes stay
  expect_same(fake_.attrs, distinctive_attrs());
}

// Puts the slave side of a fresh pseudo-terminal on descriptor 0 for the
// length of a test, and the original descriptor 0 back afterwards.
class PtyOnStdinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_fake_terminal(nullptr);
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    saved_stdin_ = fcntl(0, F_DUPFD_CLOEXEC, 3);  // -1 when there was none
    ASSERT_EQ(dup2(slave_, 0), 0);
  }
  void TearDown() override {
    disarm_restore();
    if (saved_stdin_ >= 0) {
      dup2(saved_stdin_, 0);
      close(saved_stdin_);
    } else {
      close(0);
    }
    close(slave_);
    close(master_);
  }

  struct ::termios system_attrs() {
    struct ::termios t {};
    EXPECT_EQ(::tcgetattr(0, &t), 0);
    return t;
  }

  // Attributes unlike the pseudo-terminal's defaults: no echo, no canonical
  // input, no signals, reads of single bytes.
  struct ::termios raw_attrs() {
    struct ::termios t = system_attrs();
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
  }

  int master_ = -1;
  int slave_ = -1;
  int saved_stdin_ = -1;
};

TEST_F(PtyOnStdinTest, GetReadsWhatTheSystemReads) {
  Termios read{};
  ASSERT_EQ(tcgetattr(0, read), 0);
  expect_same(read, from_system(system_attrs()));

  // And again after the attributes changed underneath.
  struct ::termios changed = raw_attrs();
  ASSERT_EQ(::tcsetattr(0, TCSANOW, &changed), 0);
  ASSERT_EQ(tcgetattr(0, read), 0);
  expect_same(read, from_system(system_attrs()));
  EXPECT_EQ(read.c_lflag & ECHO, 0);
  EXPECT_EQ(read.c_cc[VMIN], 1);
}

TEST_F(PtyOnStdinTest, SetWritesTheAttributes) {
  Termios attrs{};
  ASSERT_EQ(tcgetattr(0, attrs), 0);
  attrs.c_lflag &= invert(flag(ECHO | ICANON));
  attrs.c_cflag |= flag(CS8);
  attrs.c_cc[VMIN] = 1;
  attrs.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(0, TCSADRAIN, attrs), 0);
  struct ::termios now = system_attrs();
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(now.c_cflag & CS8, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(now.c_cc[VMIN], 1);
  EXPECT_EQ(now.c_cc[VTIME], 0);
  expect_same(from_system(now), attrs);
}

TEST_F(PtyOnStdinTest, PipeIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  Termios attrs{};
  EXPECT_EQ(tcgetattr(0, attrs), -1);
  EXPECT_EQ(tcsetattr(0, TCSADRAIN, attrs), -1);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(PtyOnStdinTest, RestoreNowWritesTheArmedAttributes) {
  Termios saved{};
  ASSERT_EQ(tcgetattr(0, saved), 0);
  const Termios expected = saved;
  arm_restore(saved);
  // The armed attributes are a copy: later changes of the caller's record do
  // not count.
  saved.c_lflag = 0;

  struct ::termios raw = raw_attrs();
  ASSERT_EQ(::tcsetattr(0, TCSANOW, &raw), 0);
  restore_now();
  expect_same(from_system(system_attrs()), expected);

  // Once disarmed there is nothing to restore.
  disarm_restore();
  ASSERT_EQ(::tcsetattr(0, TCSANOW, &raw), 0);
  restore_now();
  expect_same(from_system(system_attrs()), from_system(raw));
}

TEST_F(PtyOnStdinTest, RestoreNowWithoutArmingChangesNothing) {
  struct ::termios raw = raw_attrs();
  ASSERT_EQ(::tcsetattr(0, TCSANOW, &raw), 0);
  restore_now();
  expect_same(from_system(system_attrs()), from_system(raw));
}

// In a child of the test: arms the restore with the terminal's attributes,
// makes the terminal raw and raises sig, which should end the process.
[[noreturn]] void arm_then_raise(int sig, const struct ::termios& raw) {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  Termios saved{};
  if (tcgetattr(0, saved) != 0) {
    std::_Exit(3);
  }
  arm_restore(saved);
  ::tcsetattr(0, TCSANOW, &raw);
  raise(sig);
  std::_Exit(4);
}

TEST_F(PtyOnStdinTest, TerminationSignalRestoresThenEndsTheProcess) {
  const Termios before = from_system(system_attrs());
  const struct ::termios raw = raw_attrs();
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(arm_then_raise(sig, raw), ::testing::KilledBySignal(sig), "");
    // The child shared this pseudo-terminal: it gave the attributes back.
    expect_same(from_system(system_attrs()), before);
  }
}

// Saves the dispositions of the termination signals before a test and puts
// them back after it. Armed handlers would write to descriptor 0 if one of
// the signals came in, so that is a pseudo-terminal here too.
class TerminationHandlersTest : public PtyOnStdinTest {
 protected:
  static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

  void SetUp() override {
    PtyOnStdinTest::SetUp();
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(sigaction(kSignals[i], nullptr, &original_[i]), 0);
    }
    ASSERT_EQ(tcgetattr(0, saved_attrs_), 0);
  }
  void TearDown() override {
    disarm_restore();
    testing::use_fake_terminal(nullptr);
    for (int i = 0; i < 4; ++i) {
      sigaction(kSignals[i], &original_[i], nullptr);
    }
    PtyOnStdinTest::TearDown();
  }

  static void set_handler(int sig, void (*handler)(int)) {
    struct sigaction a {};
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    ASSERT_EQ(sigaction(sig, &a, nullptr), 0);
  }
  static void set_info_handler(int sig, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction a {};
    a.sa_sigaction = handler;
    a.sa_flags = SA_SIGINFO;
    sigemptyset(&a.sa_mask);
    ASSERT_EQ(sigaction(sig, &a, nullptr), 0);
  }
  static struct sigaction current(int sig) {
    struct sigaction a {};
    EXPECT_EQ(sigaction(sig, nullptr, &a), 0);
    return a;
  }
  static void* handler_of(const struct sigaction& a) {
    return (a.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(a.sa_sigaction)
                                          : reinterpret_cast<void*>(a.sa_handler);
  }

  Termios saved_attrs_{};

 private:
  struct sigaction original_[4]{};
};

void handler_a(int) {}
void handler_b(int) {}
void info_handler(int, siginfo_t*, void*) {}

TEST_F(TerminationHandlersTest, OursWhileArmedPreviousOnesAfterwards) {
  set_handler(SIGTERM, handler_a);
  set_info_handler(SIGHUP, info_handler);
  set_handler(SIGINT, SIG_DFL);
  set_handler(SIGQUIT, handler_b);
  void* const previous[] = {reinterpret_cast<void*>(handler_a),
                            reinterpret_cast<void*>(info_handler), reinterpret_cast<void*>(SIG_DFL),
                            reinterpret_cast<void*>(handler_b)};

  arm_restore(saved_attrs_);
  void* ours = handler_of(current(SIGTERM));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(strsignal(kSignals[i]));
    void* now = handler_of(current(kSignals[i]));
    EXPECT_NE(now, previous[i]);
    EXPECT_NE(now, reinterpret_cast<void*>(SIG_DFL));
    EXPECT_NE(now, reinterpret_cast<void*>(SIG_IGN));
    EXPECT_EQ(now, ours) << "one handler for all four";
  }

  disarm_restore();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(strsignal(kSignals[i]));
    struct sigaction now = current(kSignals[i]);
    EXPECT_EQ(handler_of(now), previous[i]);
  }
  EXPECT_NE(current(SIGHUP).sa_flags & SA_SIGINFO, 0) << "the handler's flags come back too";
}

TEST_F(TerminationHandlersTest, IgnoredSignalStaysIgnored) {
  set_handler(SIGHUP, SIG_IGN);
  set_handler(SIGINT, SIG_IGN);
  set_handler(SIGTERM, handler_a);
  arm_restore(saved_attrs_);
  EXPECT_EQ(current(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_EQ(current(SIGINT).sa_handler, SIG_IGN);
  EXPECT_NE(current(SIGTERM).sa_handler, handler_a);
  disarm_restore();
  EXPECT_EQ(current(SIGHUP).sa_handler, SIG_IGN);
  EXPECT_EQ(current(SIGINT).sa_handler, SIG_IGN);
  EXPECT_EQ(current(SIGTERM).sa_handler, handler_a);
}

TEST_F(TerminationHandlersTest, ArmingTwiceStillGivesBackTheOriginals) {
  set_handler(SIGTERM, handler_a);
  set_handler(SIGQUIT, handler_b);
  arm_restore(saved_attrs_);
  arm_restore(saved_attrs_);
  disarm_restore();
  EXPECT_EQ(current(SIGTERM).sa_handler, handler_a);
  EXPECT_EQ(current(SIGQUIT).sa_handler, handler_b);
}

TEST_F(TerminationHandlersTest, DisarmWithoutArmingLeavesHandlersAlone) {
  set_handler(SIGTERM, handler_a);
  disarm_restore();
  disarm_restore();
  EXPECT_EQ(current(SIGTERM).sa_handler, handler_a);
}

TEST_F(TerminationHandlersTest, FakeTerminalArmsNothing) {
  testing::FakeTerminal fake;
  testing::use_fake_terminal(&fake);
  set_handler(SIGTERM, handler_a);
  arm_restore(saved_attrs_);
  EXPECT_EQ(current(SIGTERM).sa_handler, handler_a);
  EXPECT_EQ(fake.sets, 0);
}

}  // namespace
}  // namespace term::termios
