// Stops from outside while the terminal is raw: SIGTSTP, SIGTTIN and SIGTTOU
// give the terminal back before the process stops, and a SIGCONT (after one of
// those, or after a SIGSTOP that nothing can catch) is noted, so that the
// editor enters raw mode again and redraws as soon as it is continued. A
// SIGWINCH (the window resized) is noted the same way, so that the editor
// redraws at the new size at once.
#pragma once

#include <csignal>

namespace term::termios {

// Installs the handlers; done by arm_restore, so they live exactly as long as
// the terminal is raw. Stop signals the program handles itself or ignores are
// left to it; a handler of its own for SIGCONT or SIGWINCH is still called.
// The stop and continue handlers are installed without SA_RESTART: a key read
// blocked when the signal comes returns with EINTR, and the read loop looks at
// the note before it reads again. SIGWINCH, which comes often while a window
// is dragged, restarts what it interrupts: the note's byte wakes the loop's
// wait.
void arm_stop_handlers();
// Puts back the handlers that were there before; done by disarm_restore.
void disarm_stop_handlers();

// What happened to the process since the last call (which it clears). With
// woken (a wait was woken by continue_note, or cut short by a signal) the
// note's descriptor is emptied as well; without, nothing noted costs no
// system call.
struct Notes {
  bool continued;  // continued after a stop
  bool resized;    // the terminal's window changed its size
};
Notes take_notes(bool woken = true);

namespace detail {
// Set by the handlers; for the look before every key, made inline so that
// it costs no call while nothing was noted.
extern volatile sig_atomic_t g_continued;
extern volatile sig_atomic_t g_resized;
}  // namespace detail

// take_notes(false) while nothing was noted: nothing to take.
inline bool nothing_noted() {
  return detail::g_continued == 0 && detail::g_resized == 0;
}

// A descriptor that is readable while a note is there and not yet taken, for
// a loop that waits with poll; -1 when there is none.
int continue_note();

// Stops the process with SIGSTOP (its whole process group with group) and
// returns once it has been continued. A stop sent to the process may be
// taken by another of its threads, and this one then runs on until its next
// system call: without the wait, what the caller does after the stop (give
// the terminal its raw mode back, draw the line) would come before it.
void stop_until_continued(bool group);

}  // namespace term::termios
