// Stops from outside while the terminal is raw: SIGTSTP, SIGTTIN and SIGTTOU
// give the terminal back before the process stops, and a SIGCONT (after one of
// those, or after a SIGSTOP that nothing can catch) is noted, so that the
// editor enters raw mode again and redraws as soon as it is continued.
#pragma once

namespace term::termios {

// Installs the handlers; done by arm_restore, so they live exactly as long as
// the terminal is raw. Signals the program handles itself or ignores are left
// to it. The handlers are installed without SA_RESTART: a key read blocked
// when the signal comes returns with EINTR, and the read loop looks at the
// note before it reads again.
void arm_stop_handlers();
// Puts back the handlers that were there before; done by disarm_restore.
void disarm_stop_handlers();

// True when the process was continued since the last call (and clears that).
bool take_continued();

// A descriptor that is readable while a continue is noted and not yet taken,
// for a loop that waits with poll; -1 when there is none.
int continue_note();

}  // namespace term::termios
