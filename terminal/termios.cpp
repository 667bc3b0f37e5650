// The wrappers over the C library's terminal calls, and the restore of the
// terminal from the fatal paths and termination signals.
#include "terminal/termios.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "runtime/fatal.hpp"
#include "runtime/threads.hpp"
#include "terminal/job_control.hpp"
#include "terminal/seams.hpp"

namespace term::termios {

// The record is passed to the C library as its own struct termios.
static_assert(sizeof(Termios) == sizeof(struct ::termios));
static_assert(alignof(Termios) == alignof(struct ::termios));
static_assert(offsetof(Termios, c_iflag) == offsetof(struct ::termios, c_iflag));
static_assert(offsetof(Termios, c_oflag) == offsetof(struct ::termios, c_oflag));
static_assert(offsetof(Termios, c_cflag) == offsetof(struct ::termios, c_cflag));
static_assert(offsetof(Termios, c_lflag) == offsetof(struct ::termios, c_lflag));
static_assert(offsetof(Termios, c_line) == offsetof(struct ::termios, c_line));
static_assert(offsetof(Termios, c_cc) == offsetof(struct ::termios, c_cc));
static_assert(sizeof(Termios{}.c_cc) == NCCS);
static_assert(offsetof(Termios, c_ispeed) == offsetof(struct ::termios, c_ispeed));
static_assert(offsetof(Termios, c_ospeed) == offsetof(struct ::termios, c_ospeed));

namespace {

seams::FakeTerminal* g_fake = nullptr;

// What the fatal paths restore. Written only while no signal of ours can
// arrive in between (the handlers are installed after it is complete).
struct ::termios g_restore_attrs;
volatile sig_atomic_t g_restore_armed = 0;

// The signals whose default action ends the process (or dumps core). While
// the terminal is raw, each of them that would take that course gives the
// terminal back first. Not here: SIGKILL and SIGSTOP, which cannot be caught;
// the stop signals, which job control handles; SIGCHLD, SIGURG, SIGWINCH and
// SIGCONT, which end nothing; and SIGPWR and SIGXCPU, the collector's own
// (checked again below, in case libgc was built to use others). The
// real-time signals from SIGRTMIN to SIGRTMAX join them at run time: SIGRTMIN
// is not a constant, since the C library keeps the first few for itself.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
};

// Per signal number: whether the handler is ours, installed over SIG_DFL.
// Written only while arming and disarming, never by a handler.
bool g_installed[NSIG];

template <typename Visit>
void for_each_ending_signal(Visit visit) {
  for (int signal : kEndingSignals) {
    visit(signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    visit(signal);
  }
}

// Written only while no restore can run: before it is armed, or by the
// thread that reads, between keys.
char g_restore_sequence[16];
volatile sig_atomic_t g_restore_sequence_len = 0;

void restore_terminal() {
  if (g_restore_armed != 0) {
    // TCSANOW rather than TCSADRAIN: a terminal whose reader has gone away
    // would never drain, and the process must still end.
    ::tcsetattr(0, TCSANOW, &g_restore_attrs);
    if (g_restore_sequence_len > 0) {
      // Nothing more can be done about a failure on the way out.
      (void)!::write(1, g_restore_sequence, static_cast<std::size_t>(g_restore_sequence_len));
    }
  }
}

void on_termination_signal(int signal) {
  restore_terminal();
  g_restore_armed = 0;
  // Let the signal do what it would have done without us: end the process
  // (with a core for SIGQUIT), with the status the shell expects.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}

}  // namespace

std::int32_t tcgetattr(std::int32_t fd, Termios& termios_p) {
  if (g_fake != nullptr) {
    if (!g_fake->is_terminal) {
      return -1;
    }
    termios_p = g_fake->attrs;
    return 0;
  }
  return ::tcgetattr(fd, reinterpret_cast<struct ::termios*>(&termios_p));
}

std::int32_t tcsetattr(std::int32_t fd, std::int32_t optional_actions, const Termios& termios_p) {
  if (g_fake != nullptr) {
    ++g_fake->sets;
    if (!g_fake->is_terminal) {
      return -1;
    }
    g_fake->attrs = termios_p;
    return 0;
  }
  return ::tcsetattr(fd, optional_actions, reinterpret_cast<const struct ::termios*>(&termios_p));
}

void arm_restore(const Termios& saved) {
  if (g_fake != nullptr) {
    return;  // a fake terminal has nothing to restore on the way out
  }
  disarm_restore();
  std::memcpy(&g_restore_attrs, &saved, sizeof g_restore_attrs);
  g_restore_armed = 1;
  zem::set_fatal_cleanup(restore_terminal);
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  // One restore at a time: no other signal runs a handler in the middle.
  sigfillset(&action.sa_mask);
  // Restart the interrupted read should the handler ever return; on the
  // alternate stack when the program has one, so that a stack overflow still
  // gives the terminal back.
  action.sa_flags = SA_RESTART | SA_ONSTACK;
  for_each_ending_signal([&](int signal) {
    if (zem::is_collector_signal(signal)) {
      return;
    }
    // A signal the program handles, or ignores (nohup's SIGHUP), is its own
    // business: the handler may restore the terminal itself, or not end the
    // process at all.
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
        previous.sa_handler != SIG_DFL) {
      return;
    }
    g_installed[signal] = sigaction(signal, &action, nullptr) == 0;
  });
  arm_stop_handlers();
}

void disarm_restore() {
  if (g_restore_armed == 0) {
    return;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  for_each_ending_signal([&](int signal) {
    if (!g_installed[signal]) {
      return;
    }
    g_installed[signal] = false;
    // Unless the program put a handler of its own there meanwhile.
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
        now.sa_handler == on_termination_signal) {
      sigaction(signal, &fallback, nullptr);
    }
  });
  disarm_stop_handlers();
  g_restore_armed = 0;
}

void restore_now() {
  restore_terminal();
}

void set_restore_sequence(const char* bytes) {
  g_restore_sequence_len = 0;
  if (bytes == nullptr) {
    return;
  }
  std::size_t n = 0;
  while (bytes[n] != '\0' && n + 1 < sizeof g_restore_sequence) {
    g_restore_sequence[n] = bytes[n];
    ++n;
  }
  g_restore_sequence[n] = '\0';
  g_restore_sequence_len = static_cast<sig_atomic_t>(n);
}

namespace seams {

FakeTerminal* fake_terminal() {
  return g_fake;
}

void use_fake_terminal(FakeTerminal* fake) {
  g_fake = fake;
}

}  // namespace seams
}  // namespace term::termios
