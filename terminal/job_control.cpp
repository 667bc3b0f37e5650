// The stop and continue signals while the terminal is raw. The terminal's
// own attributes (those armed for the fatal paths) are written back from the
// handler, which then lets the stop happen with the signal's default action
// and, once continued, notes it for the read loop. A resize of the window is
// noted for it too.
#include "terminal/job_control.hpp"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "terminal/termios.hpp"

namespace term::termios {

namespace detail {
volatile sig_atomic_t g_continued = 0;
volatile sig_atomic_t g_resized = 0;
}  // namespace detail

namespace {

using detail::g_continued;
using detail::g_resized;

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t kStopCount = sizeof kStopSignals / sizeof kStopSignals[0];

struct sigaction g_previous_stop[kStopCount];
bool g_ours[kStopCount] = {};  // the handler installed is ours
struct sigaction g_previous_cont;
struct sigaction g_previous_winch;
bool g_armed = false;

// A byte in this pipe also notes a continue or a resize, for a loop that
// waits on the terminal with poll: a note that comes after the loop looked at
// the flags, but before it waited, still wakes the wait. Made once, kept open.
int g_note[2] = {-1, -1};

void note(volatile sig_atomic_t& flag) {
  int saved_errno = errno;
  flag = 1;
  if (g_note[1] >= 0) {
    char mark = 'n';
    // A full pipe holds a note already.
    (void)!write(g_note[1], &mark, 1);
  }
  errno = saved_errno;
}

void note_continue() {
  note(g_continued);
}

// A handler of the program's own still hears of the signal.
void pass_on(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  }
}

void on_continue(int signal, siginfo_t* info, void* context) {
  note_continue();
  pass_on(g_previous_cont, signal, info, context);
}

void on_resize(int signal, siginfo_t* info, void* context) {
  note(g_resized);
  pass_on(g_previous_winch, signal, info, context);
}

void on_stop_signal(int signal) {
  int saved_errno = errno;
  restore_now();
  // Stop as the signal would have stopped us: its default action, with the
  // signal unblocked for the moment (it is blocked while its handler runs).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  struct sigaction ours {};
  sigaction(signal, &fallback, &ours);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigset_t before;
  sigprocmask(SIG_UNBLOCK, &unblock, &before);
  raise(signal);
  // Continued (or never stopped: the kernel drops these signals for a process
  // group no shell looks after).
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(signal, &ours, nullptr);
  note_continue();
  errno = saved_errno;
}

// Continues counted while stop_until_continued waits, and the handler it
// stood in for meanwhile.
volatile sig_atomic_t g_continues = 0;
struct sigaction g_before_stop;

void count_continue(int signal, siginfo_t* info, void* context) {
  g_continues = g_continues + 1;
  pass_on(g_before_stop, signal, info, context);
}

}  // namespace

void stop_until_continued(bool group) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  action.sa_sigaction = count_continue;
  const bool counted = sigaction(SIGCONT, &action, &g_before_stop) == 0;
  const sig_atomic_t before = g_continues;
  if (group) {
    (void)kill(0, SIGSTOP);
  } else {
    (void)raise(SIGSTOP);  // this thread's own: taken before raise returns
  }
  // Alone, the process is stopped and continued before kill returns, and
  // the handler has run. Otherwise the stop reaches this thread at its next
  // system call, and the continue's handler runs on whichever thread takes
  // it. The wait is bounded for a process the stop never reaches (the first
  // process of a namespace ignores it) or whose every thread blocks SIGCONT:
  // a tenth of a second of running time, not counting the time stopped.
  for (int i = 0; counted && g_continues == before && i < 100; ++i) {
    struct timespec millisecond {
      0, 1'000'000
    };
    (void)nanosleep(&millisecond, nullptr);
  }
  if (counted) {
    sigaction(SIGCONT, &g_before_stop, nullptr);
  }
}

void arm_stop_handlers() {
  if (g_armed) {
    return;
  }
  if (g_note[0] < 0 && pipe2(g_note, O_NONBLOCK | O_CLOEXEC) != 0) {
    g_note[0] = g_note[1] = -1;  // the read loop then only has the flag
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the blocked key read is to return
  action.sa_handler = on_stop_signal;
  for (std::size_t i = 0; i < kStopCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &g_previous_stop[i]);
    bool defaulted =
        (g_previous_stop[i].sa_flags & SA_SIGINFO) == 0 && g_previous_stop[i].sa_handler == SIG_DFL;
    g_ours[i] = defaulted;
    if (defaulted) {
      sigaction(kStopSignals[i], &action, nullptr);
    }
  }
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = on_continue;
  sigaction(SIGCONT, &action, &g_previous_cont);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  action.sa_sigaction = on_resize;
  sigaction(SIGWINCH, &action, &g_previous_winch);
  g_armed = true;
}

void disarm_stop_handlers() {
  if (!g_armed) {
    return;
  }
  for (std::size_t i = 0; i < kStopCount; ++i) {
    if (g_ours[i]) {
      sigaction(kStopSignals[i], &g_previous_stop[i], nullptr);
    }
  }
  sigaction(SIGCONT, &g_previous_cont, nullptr);
  sigaction(SIGWINCH, &g_previous_winch, nullptr);
  g_armed = false;
}

Notes take_notes(bool woken) {
  // Nothing noted and no wait woken: nothing to take, and no call to make.
  // This is the look before every key, which must cost no system call; a
  // byte in the pipe without its flag (the flag taken by an earlier call)
  // is taken when it wakes a wait.
  if (!woken && nothing_noted()) {
    return Notes{false, false};
  }
  // The pipe first, then the flags: a signal in between leaves its flag set
  // and its byte in the pipe, so the next wait wakes at once and the next
  // call takes it; none is ever lost.
  if (g_note[0] >= 0) {
    char marks[64];
    while (read(g_note[0], marks, sizeof marks) > 0) {
    }
  }
  Notes n{g_continued != 0, g_resized != 0};
  if (n.continued) {
    g_continued = 0;
  }
  if (n.resized) {
    g_resized = 0;
  }
  return n;
}

int continue_note() {
  return g_note[0];
}

}  // namespace term::termios
