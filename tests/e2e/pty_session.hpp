// End-to-end fixture: runs a real program on a pseudo-terminal, types keys
// into it, collects every byte it writes and shows them through libvterm the
// way a terminal would. Every wait is bounded by a deadline and driven by
// poll(), never by sleeping.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/process.hpp"

namespace e2e {

// The terminal as a person sees it after all the bytes were written to it.
// libvterm neither rewraps its rows when its width changes nor joins code
// points into one picture, as xterm does not.
class Screen {
 public:
  // A change of the terminal's size once the first `at` bytes were written.
  struct Resize {
    size_t at;
    int rows;
    int cols;
  };
  Screen(const std::string& bytes, int rows, int cols, const std::vector<Resize>& resizes = {});

  struct Pos {
    int row;
    int col;
    bool operator==(const Pos&) const = default;
  };

  int rows() const { return static_cast<int>(rows_.size()); }
  int cols() const { return cols_; }
  // Row i without trailing blanks; "" for a row out of range.
  std::string row(int i) const;
  Pos cursor() const { return cursor_; }
  // Foreground colour of the cell as an ANSI palette index, -1 for the default.
  int fg_index(int row, int col) const;
  // Number of rows that are exactly s.
  int count_rows(const std::string& s) const;
  // Rows that scrolled off the top into the scrollback, and those rows,
  // oldest first, without trailing blanks.
  int scrolled() const { return static_cast<int>(scrollback_.size()); }
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // Every row, numbered, with the cursor marked: for failure messages.
  std::string dump() const;

 private:
  std::vector<std::string> rows_;
  std::vector<std::vector<int>> fg_;
  int cols_;
  Pos cursor_{0, 0};
  std::vector<std::string> scrollback_;
};

std::ostream& operator<<(std::ostream& os, const Screen::Pos& p);

// What waitpid said about the child.
struct ExitStatus {
  bool exited = false;  // ended by exit(): code holds the status
  int code = -1;
  int signal = 0;  // killed by this signal
  bool timed_out = false;
  bool normal(int want = 0) const { return exited && code == want; }
};
std::ostream& operator<<(std::ostream& os, const ExitStatus& s);

struct PtyOptions {
  // Program and arguments; empty means the zemline program alone.
  std::vector<std::string> argv;
  unsigned short rows = 24;
  unsigned short cols = 80;  // 0 makes a terminal that reports no width
  // Added to (or replacing entries of) the test runner's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Names removed from the environment.
  std::vector<std::string> unset_env;
  // Attributes the terminal starts with; the kernel's defaults otherwise.
  std::optional<struct termios> initial_attrs;
  // Start the program as the child of an intermediate process of the
  // fixture's own (which waits for it and exits with its status, or 128 + the
  // signal that ended it), so that the program's parent is not the test runner.
  bool through_parent = false;
  // With through_parent: the intermediate parent acts as a job-control shell
  // does, putting the program in a process group of its own and giving that
  // group the terminal, so the parent is outside the program's job.
  bool program_own_group = false;
  // The terminal is not made the controlling terminal of the session, so
  // there is no foreground job at all.
  bool no_controlling_terminal = false;
  // Standard input (the terminal's open file) is left non-blocking.
  bool nonblocking_input = false;
  // Signals the program starts with ignored (as nohup leaves SIGHUP).
  std::vector<int> ignored_signals;
};

class PtySession {
 public:
  explicit PtySession(PtyOptions opts = {});
  // Convenience: the zemline program on a rows x cols terminal.
  PtySession(unsigned short rows, unsigned short cols);
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // The direct child (the intermediate parent when through_parent is set).
  pid_t pid() const { return process_.pid; }
  // The program itself.
  pid_t program_pid() const { return process_.program; }
  int master_fd() const { return process_.master; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Writes the bytes to the terminal as if typed.
  void send(const std::string& bytes);

  // Reads until needle appears in what arrived since the previous successful
  // wait_for (or mark()); the search position then moves past it.
  ::testing::AssertionResult wait_for(const std::string& needle, Deadline d = deadline_in());
  // Marks everything received so far as seen by wait_for.
  void mark() { mark_ = transcript_.size(); }
  // Reads until no byte arrived for idle_ms, the program closed the terminal,
  // or the deadline; returns the bytes read by this call.
  std::string read_until_idle(int idle_ms = 150, Deadline d = deadline_in());
  // Reads until the screen satisfies pred (re-checked after every chunk).
  ::testing::AssertionResult wait_screen(const std::function<bool(const Screen&)>& pred,
                                         Deadline d = deadline_in());
  // Reads until the screen shows text on row and the cursor sits at cursor.
  ::testing::AssertionResult wait_row_cursor(int row, const std::string& text, Screen::Pos cursor,
                                             Deadline d = deadline_in());
  // Reads until the rows from first on show want, the row after them is empty
  // (nothing left over from a longer line) and the cursor is at cursor.
  ::testing::AssertionResult wait_rows(int first, const std::vector<std::string>& want,
                                       Screen::Pos cursor, Deadline d = deadline_in());
  // Reads until the terminal's attributes satisfy pred.
  ::testing::AssertionResult wait_attrs(const std::function<bool(const struct termios&)>& pred,
                                        Deadline d = deadline_in());
  // Reads everything until the direct child ends; kills it when the deadline
  // passes (timed_out is then set).
  ExitStatus wait_exit(Deadline d = deadline_in());
  // Reads until /proc says process p is in state (for instance 'T' stopped).
  ::testing::AssertionResult wait_proc_state(pid_t p, char state, Deadline d = deadline_in());
  // Waits until /proc shows the direct child stopped, and then for waitpid's
  // report that it stopped by SIGSTOP.
  ::testing::AssertionResult wait_reported_stopped(Deadline d = deadline_in());
  // Hangs the terminal up, as when the terminal window is closed: the master
  // side is closed. Then waits for the direct child to end, as wait_exit does.
  ExitStatus hang_up(Deadline d = deadline_in());

  // The terminal's current attributes, read through the master side.
  struct termios attrs() const;
  // The attributes read before the program was started.
  const struct termios& attrs_at_start() const { return start_attrs_; }
  // Changes the terminal's size (the program gets its SIGWINCH), after
  // reading what the program wrote so far: the screen takes the new size
  // from there on.
  void resize(unsigned short rows, unsigned short cols);

  const std::string& transcript() const { return transcript_; }
  // The transcript shown on a terminal of the session's size, through each
  // resize (a width of 0 is shown 80 wide, as the program draws it).
  Screen screen() const;
  Screen screen(int rows, int cols) const;
  // Symbolised transcript and screen, for failure messages.
  std::string describe() const;

 private:
  // One poll on the master for at most timeout_ms; appends what arrives.
  // Returns the number of bytes read (0 on timeout or end of output). With
  // watch_exit the child's end also wakes it.
  size_t pump(int timeout_ms, bool watch_exit = false);

  harness::Process process_;
  bool output_ended_ = false;
  ExitStatus status_;
  int rows_;
  int cols_;
  int first_rows_;
  int first_cols_;
  std::vector<Screen::Resize> resizes_;
  struct termios start_attrs_ {};
  std::string transcript_;
  size_t mark_ = 0;
};

// Key names to the bytes an xterm sends: "<left><home>abc<c-w><enter>".
// Names: left right up down home end ins del c-left c-right c-a..c-z enter
// esc bs tab, the VT forms vt-home (ESC [ 1 ~) and vt-end (ESC [ 4 ~), and lt
// for a literal "<". Anything outside <> is sent as it is.
std::string keys(const std::string& names);

// Bytes with control sequences spelled out: "<cuu 2>", "<ed>", "<cha 5>",
// "<cup 1;1>", "\n", "\r".
std::string symbolise(const std::string& bytes);

// "wanted from row 1: |abc| |de| ", for the failure message of a wait for rows.
std::string wanted_rows(int first, const std::vector<std::string>& want);

// Counts non-overlapping occurrences of needle in hay.
size_t count_of(const std::string& hay, const std::string& needle);

// Terminal attribute comparison for the parts that matter to a user.
bool same_attrs(const struct termios& a, const struct termios& b);
std::string describe_attrs(const struct termios& t);

// Raw mode as the editor applies it: no canonical input, echo or signal keys.
bool is_raw(const struct termios& t);

// The children of process p, as /proc lists them.
std::vector<pid_t> children_of(pid_t p);
// The parent of process p, -1 when it cannot be read.
pid_t parent_of(pid_t p);

// Whether a program can be found on PATH.
bool have_program(const std::string& name);

// Presses Enter and waits for the program to end: it must exit with status 0,
// and its output must end with the line feed of Enter, then line followed by
// " \n" (as the terminal shows it, "\r\n" line "\r\n \r\n").
::testing::AssertionResult commits(PtySession& s, const std::string& line);

}  // namespace e2e
