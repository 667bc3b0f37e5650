// Clearing the screen (Ctrl-L) and suspending the process by job control
// (Ctrl-Z). Raw mode keeps the terminal from turning Ctrl-Z into SIGTSTP, so
// the editor stops itself (its whole job, when it is the terminal's
// foreground job), with the terminal given back while it is stopped. Also
// what the editor does when continued after a stop from outside or when the
// window is resized, and the program's own output while a line is read
// (print_above, hide, show).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "editor/seams.hpp"
#include "editor/session.hpp"
#include "editor/terminal_kind.hpp"
#include "runtime/console.hpp"
#include "runtime/threads.hpp"
#include "terminal/job_control.hpp"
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
  term::termios::stop_until_continued(in_foreground_job());
}

// Draws the prompt and the line again after a stop. The shell printed
// meanwhile (its report of the job, its prompt, what the user typed) and the
// cursor stands wherever that left it, so moving up to the prompt's first row
// from there would write over the shell's lines: the prompt and the line are
// drawn from the start of the row the cursor is on instead, a new row when
// the cursor is not at that row's start. As many spaces as the screen is
// wide do that: from column 1 they fill the row and leave the cursor on it
// (terminals wrap only when the next character comes), from any other column
// they wrap to the next row; the redraw's own move to column 1 and erase
// then take them away.
void redraw_on_fresh_row(Readline& r) {
  detail::LockedSession locked(r);
  detail::Session* s = locked.get();
  if (s != nullptr && s->keys.bracketed_paste) {
    term::bracketed_paste(true);  // turned off while stopped
  }
  if (s != nullptr && s->hidden) {
    return;  // the program draws the line again itself (show)
  }
  zem::console::OutputBatch batch;
  std::int32_t columns = s != nullptr ? s->size.columns : detail::render_columns();
  char spaces[256];
  std::memset(spaces, ' ', sizeof spaces);
  for (std::int32_t left = columns; left > 0; left -= static_cast<std::int32_t>(sizeof spaces)) {
    zem::print(String::borrow(spaces, std::min<std::int32_t>(left, sizeof spaces)));
  }
  r.caret_row = 0;
  r.refresh_line();
}

// The line comes off the screen: the cursor goes to the start of the first
// row drawn (the prompt's, or the window's of a line taller than the
// screen), and everything from there on is erased.
void take_off_screen(Readline& r, const detail::Session& s) {
  detail::go_up_and_erase(r.caret_row, detail::starts_on_top_row(r, s));
  r.caret_row = 0;
}

bool ends_with_newline(String text) {
  return !text.empty() && text[text.len() - 1] == '\n';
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
  // The shell gets a terminal that pastes as typed.
  {
    detail::LockedSession locked(*this);
    if (locked.get() != nullptr && locked.get()->keys.bracketed_paste) {
      term::bracketed_paste(false);
    }
  }
  // What was drawn reaches the terminal before the terminal is given back.
  zem::flush_stdout();
  {
    RawModeSuspended suspended(*this);
    stop(!is_standalone);
  }
  if (interactive) {
    redraw_on_fresh_row(*this);
  } else {
    refresh_line();
  }
}

void detail::resume_after_stop(Readline& r) {
  reenter_raw_mode(r);
  if (r.interactive) {
    redraw_on_fresh_row(r);
  } else {
    r.refresh_line();
  }
}

void detail::redraw_after_resize(Readline& r, ScreenSize size) {
  LockedSession locked(r);
  Session* s = locked.get();
  if (s == nullptr || size == s->size) {
    return;
  }
  s->size = size;
  if (!r.interactive || s->hidden) {
    return;  // nothing on the screen to move; show draws at the new size
  }
  // Where the row the last redraw started on is now, seen from the cursor.
  // A terminal that keeps its rows keeps it where it was; one that rewraps
  // them has moved it to where the rewrapped text puts it. When the kind is
  // not known, the nearer of the two: moving up too little leaves a stale
  // row above the prompt, moving up too far would erase the shell's output.
  const Drawn& d = s->drawn;
  std::int32_t from = r.caret_row;
  if (s->kind.reflow != Reflow::keeps && size.columns != d.columns) {
    View v = view_of(r, s);
    std::int32_t rewrapped = rewrapped_caret_row(v, d, size.columns, s->kind.clusters);
    from = s->kind.reflow == Reflow::rewraps ? rewrapped : std::min(from, rewrapped);
  }
  r.caret_row = from;
  zem::console::OutputBatch batch;
  r.refresh_line();
}

void Readline::print_above(String output) {
  // A thread of the program's own may call it, and what it draws allocates.
  zem::join_collector();
  detail::LockedSession locked(*this);
  detail::Session* s = locked.get();
  zem::console::OutputBatch batch;
  if (s == nullptr || !interactive) {
    zem::print(output);
    if (!ends_with_newline(output)) {
      zem::print("\n");
    }
    return;
  }
  if (!s->hidden) {
    take_off_screen(*this, *s);
  }
  zem::print(output);
  if (!ends_with_newline(output)) {
    zem::print("\n");
  }
  // The prompt and the line start again on the row below the text.
  caret_row = 0;
  refresh_line();
}

void Readline::hide() {
  detail::LockedSession locked(*this);
  detail::Session* s = locked.get();
  if (s == nullptr || !interactive || s->hidden) {
    return;
  }
  zem::console::OutputBatch batch;
  take_off_screen(*this, *s);
  s->hidden = true;
}

void Readline::show() {
  detail::LockedSession locked(*this);
  detail::Session* s = locked.get();
  if (s == nullptr || !s->hidden) {
    return;
  }
  s->hidden = false;
  caret_row = 0;
  refresh_line();
  zem::flush_stdout();
}

}  // namespace readline
