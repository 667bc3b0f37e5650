// Clearing the screen (Ctrl-L) and suspending the process by job control
// (Ctrl-Z). Raw mode keeps the terminal from turning Ctrl-Z into SIGTSTP, so
// the editor stops itself (its whole job, when it is the terminal's
// foreground job), with the terminal given back while it is stopped. Also
// what the editor does when continued after a stop from outside.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "editor/seams.hpp"
#include "terminal/term.hpp"

namespace readline {

namespace {

seams::StopHook g_stop_hook = nullptr;

// Leaves raw mode for as long as it lives and enters it afresh afterwards, so
// that attributes changed by the shell meanwhile are the ones restored next.
class RawModeSuspended {
 public:
  explicit RawModeSuspended(Readline& r) : r_(r) { r_.disable_raw_mode(); }
  ~RawModeSuspended() { r_.enable_raw_mode(); }
  RawModeSuspended(const RawModeSuspended&) = delete;
  RawModeSuspended& operator=(const RawModeSuspended&) = delete;

 private:
  Readline& r_;
};

// The parent that started the program. Once it has gone, the process has been
// given to another (init, or a subreaper), which is nobody to stop.
const pid_t g_parent_at_start = getppid();

// Whether the process belongs to the foreground job of the terminal on
// standard input, which the shell waits on as a whole.
bool in_foreground_job() {
  if (isatty(0) == 0) {
    return false;
  }
  pid_t foreground = tcgetpgrp(0);
  return foreground > 0 && foreground == getpgrp();
}

void stop(bool stop_parent) {
  if (g_stop_hook != nullptr) {
    g_stop_hook(stop_parent);
    return;
  }
  // Neither stop can be refused by us, and a parent that cannot be stopped
  // (gone, or not ours to signal) does not keep us from stopping.
  if (stop_parent && getppid() == g_parent_at_start) {
    (void)kill(g_parent_at_start, SIGSTOP);
  }
  // A job of several processes (a wrapper such as make or sh, a pipeline)
  // stops as a whole, as the terminal's own Ctrl-Z would stop it; the shell
  // sees the job stopped only then.
  if (in_foreground_job()) {
    (void)kill(0, SIGSTOP);
  } else {
    (void)raise(SIGSTOP);
  }
}

}  // namespace

namespace seams {

StopHook stop_hook() {
  return g_stop_hook;
}

void set_stop_hook(StopHook hook) {
  g_stop_hook = hook;
}

}  // namespace seams

void Readline::clear_screen() {
  term::set_cursor_position(term::Coord{1, 1});
  term::erase_clear();
  // caret_row is left as it is: the terminal cannot move above its top row.
  refresh_line();
}

void Readline::suspend() {
  const char* zemchild = std::getenv("ZEMCHILD");
  bool is_standalone = zemchild == nullptr || std::strcmp(zemchild, "true") != 0;
  {
    RawModeSuspended suspended(*this);
    stop(!is_standalone);
  }
  refresh_line();
  if (interactive) {
    refresh_line();
  }
}

void detail::resume_after_stop(Readline& r) {
  reenter_raw_mode(r);
  r.refresh_line();
  if (r.interactive) {
    r.refresh_line();
  }
}

}  // namespace readline
