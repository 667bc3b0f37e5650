/*
 * Runs a program on a pseudo-terminal and checks what it writes and shows there. Output read from
 * the master by pump collects in one transcript, and the waiting methods pump between looks at
 * their condition until it holds or a deadline passes. Screens are not kept up to date but rebuilt
 * by replaying the transcript through libvterm, with each resize applied at the byte offset where
 * it happened. wait_exit reaps the child, killing it first once the deadline is over. The free
 * functions turn key names into bytes and bytes into readable text, and look up processes in
 * /proc.
 */
#include "tests/e2e/pty_session.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "tests/support/text.hpp"

namespace e2e {

namespace {

using zem::test::append_utf8;
using zem::test::rtrim;

}  // namespace

// ---------------------------------------------------------------- Screen

namespace {

// The text of a row of cells, each cell's characters in turn (a blank for
// an empty cell; a wide character's second cell adds nothing), without
// trailing blanks.
std::string row_text(const VTermScreenCell* cells, int cols) {
  std::string text;
  for (int c = 0; c < cols; ++c) {
    const VTermScreenCell& cell = cells[c];
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
      append_utf8(text, static_cast<std::int32_t>(cell.chars[i]));
    }
    if (cell.width == 2) {
      ++c;
    }
  }
  return rtrim(text);
}

// libvterm calls this for a line that scrolls off the top; the pointer is the scrollback_ vector
// registered by the Screen constructor. Returning 1 tells libvterm that the line was taken.
int keep_pushed_line(int cols, const VTermScreenCell* cells, void* scrollback) {
  static_cast<std::vector<std::string>*>(scrollback)->push_back(row_text(cells, cols));
  return 1;
}

}  // namespace

// Replays the bytes in a new terminal, copies out text, colours and cursor, and frees the
// terminal, so a Screen is a plain snapshot. The resizes must be in ascending order of offset: for
// 400 bytes with resizes at 100 and 250, it writes 0 to 100, resizes, writes 100 to 250, resizes,
// and writes the rest.
Screen::Screen(const std::string& bytes, int rows, int cols, const std::vector<Resize>& resizes)
    : cols_(cols) {
  VTerm* vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 1);
  VTermScreen* vs = vterm_obtain_screen(vt);
  // libvterm keeps the pointer, not a copy, so this struct must live as long as vt is being
  // written to. It is registered before any input, or lines scrolled off early would be lost.
  VTermScreenCallbacks callbacks{};
  callbacks.sb_pushline = keep_pushed_line;
  vterm_screen_set_callbacks(vs, &callbacks, &scrollback_);
  vterm_screen_reset(vs, 1);
  // In pieces: one call with megabytes of redraws overruns libvterm.
  auto write = [&](size_t from, size_t to) {
    for (size_t at = from; at < to; at += 4096) {
      vterm_input_write(vt, bytes.data() + at, std::min<size_t>(4096, to - at));
    }
  };
  size_t done = 0;
  for (const Resize& r : resizes) {
    size_t upto = std::min(r.at, bytes.size());
    write(done, upto);
    done = upto;
    vterm_set_size(vt, r.rows, r.cols);
    // From here on the size is that of the latest resize, so the loops below read the final grid
    // and fg_index checks columns against it.
    rows = r.rows;
    cols = r.cols;
    cols_ = cols;
  }
  write(done, bytes.size());
  for (int r = 0; r < rows; ++r) {
    std::string text;
    std::vector<int> fg;
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(vs, VTermPos{r, c}, &cell);
      // Stays -1 for the default colour and for a direct RGB one; only palette colours have an
      // index to record.
      int colour = -1;
      if (!VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.fg)) {
        colour = cell.fg.indexed.idx;
      }
      fg.push_back(colour);
      if (cell.chars[0] == 0) {
        text += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        append_utf8(text, static_cast<std::int32_t>(cell.chars[i]));
      }
      // The second cell of a wide character holds a filler, not text, so it is skipped. Its colour
      // is still recorded, which keeps fg_ at one entry per column; the row's text has no such
      // match between position and column.
      if (cell.width == 2) {
        ++c;
        fg.push_back(colour);
      }
    }
    rows_.push_back(rtrim(text));
    fg_.push_back(fg);
  }
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  cursor_ = Pos{pos.row, pos.col};
  vterm_free(vt);
}

// A row outside the screen reads as empty, which lets wait_rows look below the last wanted row
// even when that is the bottom one.
std::string Screen::row(int i) const {
  if (i < 0 || i >= rows()) {
    return "";
  }
  return rows_[static_cast<size_t>(i)];
}

// A cell outside the screen gives -1, the same answer as a cell in the default colour.
int Screen::fg_index(int r, int c) const {
  if (r < 0 || r >= rows() || c < 0 || c >= cols_) {
    return -1;
  }
  return fg_[static_cast<size_t>(r)][static_cast<size_t>(c)];
}

// Compares whole rows, not parts of them. Rows are stored without trailing blanks, so s must have
// none either; an empty s counts the blank rows.
int Screen::count_rows(const std::string& s) const {
  return static_cast<int>(std::count(rows_.begin(), rows_.end(), s));
}

std::string Screen::dump() const {
  std::ostringstream os;
  os << "screen " << rows() << "x" << cols_ << ", cursor " << cursor_ << "\n";
  int last = rows() - 1;
  // Drops the empty rows at the bottom, but never the cursor's row: with text in rows 0 to 2 and
  // the cursor in row 5, rows 0 to 5 are printed.
  while (last > cursor_.row && rows_[static_cast<size_t>(last)].empty()) {
    --last;
  }
  for (int r = 0; r <= last; ++r) {
    os << (r < 10 ? " " : "") << r << " |" << rows_[static_cast<size_t>(r)] << "|\n";
  }
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const Screen::Pos& p) {
  return os << "{row " << p.row << ", col " << p.col << "}";
}

std::ostream& operator<<(std::ostream& os, const ExitStatus& s) {
  // A prefix rather than an outcome of its own, since wait_exit still fills in how the killed
  // program ended.
  if (s.timed_out) {
    os << "timed out (killed); ";
  }
  if (s.exited) {
    return os << "exit " << s.code;
  }
  if (s.signal != 0) {
    return os << "signal " << s.signal << " (" << strsignal(s.signal) << ")";
  }
  return os << "not ended";
}

// ---------------------------------------------------------------- PtySession

PtySession::PtySession(unsigned short rows, unsigned short cols)
    : PtySession([&] {
        PtyOptions o;
        o.rows = rows;
        o.cols = cols;
        return o;
      }()) {}

// Keeps the starting size twice: rows_ and cols_ follow resize, while first_rows_ and first_cols_
// stay as they are, because screen() replays from the first byte.
PtySession::PtySession(PtyOptions opts)
    : rows_(opts.rows), cols_(opts.cols), first_rows_(opts.rows), first_cols_(opts.cols) {
  using Kind = harness::Stream::Kind;
  harness::Spawn how;
  how.argv = opts.argv.empty() ? std::vector<std::string>{ZEMLINE_PATH} : opts.argv;
  how.env = opts.env;
  how.unset_env = opts.unset_env;
  how.terminal = harness::Terminal{};
  how.terminal->rows = opts.rows;
  how.terminal->cols = opts.cols;
  how.terminal->attrs = opts.initial_attrs;
  how.terminal->controlling = !opts.no_controlling_terminal;
  how.terminal->nonblocking = opts.nonblocking_input;
  how.in.kind = Kind::terminal;
  how.out.kind = Kind::terminal;
  how.err.kind = Kind::terminal;
  how.ignored_signals = opts.ignored_signals;
  how.through_parent = opts.through_parent;
  how.program_own_group = opts.program_own_group;
  process_ = harness::spawn(how);
  if (!process_.started()) {
    // Throwing keeps a test from going on with a session that has no program behind it.
    throw std::runtime_error("cannot start " + how.argv[0] + ": " + process_.error);
  }
  start_attrs_ = process_.attrs_at_start;
}

PtySession::~PtySession() = default;

// Sends all the bytes, in as many pieces as the terminal takes. While its input queue is full,
// this also collects output, so the transcript can grow during a send.
void PtySession::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(process_.master, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      // The terminal's input queue is full: let the program read (and drain
      // its output so it is not blocked writing).
      struct pollfd p {
        process_.master, POLLOUT, 0
      };
      pump(0);
      // Waiting 50 ms at most brings the loop back to pump: the program may fill its output again
      // before it reads any input.
      poll(&p, 1, 50);
      continue;
    }
    ADD_FAILURE() << "write to the terminal failed: " << strerror(errno);
    return;
  }
}

// Waits once and drains once, returning the number of bytes added to the transcript. A 0 can mean
// a timeout, an interrupted poll, the end of output or, with watch_exit, just the program's exit,
// so callers look at output_ended_ or their own condition to tell these apart.
size_t PtySession::pump(int timeout_ms, bool watch_exit) {
  struct pollfd fds[2];
  nfds_t n = 0;
  if (!output_ended_) {
    fds[n++] = pollfd{process_.master, POLLIN, 0};
  }
  // Polled only to wake up when the program ends; reaping is left to wait_exit.
  if (watch_exit && process_.exit_fd() >= 0 && !process_.ended()) {
    fds[n++] = pollfd{process_.exit_fd(), POLLIN, 0};
  }
  if (n == 0) {
    return 0;
  }
  int r = poll(fds, n, timeout_ms);
  if (r <= 0 || output_ended_) {
    return 0;
  }
  harness::Drained d = harness::drain(process_.master, harness::into(transcript_));
  output_ended_ = d.ended;
  return d.bytes;
}

::testing::AssertionResult PtySession::wait_for(const std::string& needle, Deadline d) {
  for (;;) {
    // A match moves mark_ just past itself, so the same output cannot satisfy two waits: in "ab>
    // ab> ", two waits for "> " leave the mark at 4 and then 8. The search comes before the
    // deadline check, so text that has already arrived is found even when time is up.
    size_t at = transcript_.find(needle, mark_);
    if (at != std::string::npos) {
      mark_ = at + needle.size();
      return ::testing::AssertionSuccess();
    }
    if (output_ended_ || Clock::now() >= d) {
      break;
    }
    // At least 1 ms, so that a remainder rounded down to 0 does not turn the loop into a busy one.
    pump(std::max(1, milliseconds_until(d)));
  }
  return ::testing::AssertionFailure()
         << "\"" << symbolise(needle) << "\" did not appear"
         << (output_ended_ ? " before the program closed the terminal" : " before the deadline")
         << "\n"
         << describe();
}

std::string PtySession::read_until_idle(int idle_ms, Deadline d) {
  // Only what arrives from now on is returned. mark_ is left alone, so a later wait_for can still
  // find this text.
  size_t start = transcript_.size();
  while (!output_ended_ && Clock::now() < d) {
    if (pump(std::min(idle_ms, std::max(1, milliseconds_until(d)))) == 0) {
      break;
    }
  }
  return transcript_.substr(start);
}

::testing::AssertionResult PtySession::wait_screen(const std::function<bool(const Screen&)>& pred,
                                                   Deadline d) {
  for (;;) {
    // The predicate sees the state after the whole transcript so far. A screen that was drawn and
    // replaced within a single pump is never shown to it.
    if (pred(screen())) {
      return ::testing::AssertionSuccess();
    }
    if (output_ended_ || Clock::now() >= d) {
      break;
    }
    pump(std::max(1, milliseconds_until(d)));
  }
  return ::testing::AssertionFailure()
         << "the screen never showed what was expected"
         << (output_ended_ ? " (the program closed the terminal)" : "") << "\n"
         << describe();
}

::testing::AssertionResult PtySession::wait_row_cursor(int row, const std::string& text,
                                                       Screen::Pos cursor, Deadline d) {
  // Text and cursor are tested on one snapshot, so a row that is already right does not pass while
  // the cursor is still on its way.
  auto r =
      wait_screen([&](const Screen& s) { return s.row(row) == text && s.cursor() == cursor; }, d);
  if (!r) {
    return ::testing::AssertionFailure() << "wanted row " << row << " |" << text << "| and cursor "
                                         << cursor << ": " << r.message();
  }
  return r;
}

::testing::AssertionResult PtySession::wait_rows(int first, const std::vector<std::string>& want,
                                                 Screen::Pos cursor, Deadline d) {
  auto r = wait_screen(
      [&](const Screen& sc) {
        for (size_t i = 0; i < want.size(); ++i) {
          if (sc.row(first + static_cast<int>(i)) != want[i]) {
            return false;
          }
        }
        // The row below must be empty, which catches remains of a longer earlier drawing: with
        // first 2 and three wanted rows, rows 2 to 4 must match and row 5 must be blank.
        return sc.row(first + static_cast<int>(want.size())).empty() && sc.cursor() == cursor;
      },
      d);
  if (!r) {
    return ::testing::AssertionFailure() << wanted_rows(first, want) << "cursor " << cursor << "\n"
                                         << r.message();
  }
  return r;
}

::testing::AssertionResult PtySession::wait_attrs(
    const std::function<bool(const struct termios&)>& pred, Deadline d) {
  for (;;) {
    struct termios t = attrs();
    if (pred(t)) {
      return ::testing::AssertionSuccess();
    }
    if (Clock::now() >= d) {
      return ::testing::AssertionFailure()
             << "the terminal's attributes stayed " << describe_attrs(t) << "\n"
             << describe();
    }
    // Attribute changes make no output to wake on: look again shortly.
    pump(std::min(5, std::max(1, milliseconds_until(d))));
  }
}

// Pumping while it waits matters: a program blocked on writing to a full terminal would never
// reach its exit.
ExitStatus PtySession::wait_exit(Deadline d) {
  for (;;) {
    if (process_.try_reap()) {
      int st = process_.reaped().status;
      status_.exited = WIFEXITED(st);
      // A program ended by a signal has code -1, and one that exited has signal 0, so the two
      // cases cannot be confused.
      status_.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      status_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
      // Whatever it wrote before ending is still in the terminal's buffer.
      while (!output_ended_ && pump(0) > 0) {
      }
      return status_;
    }
    if (Clock::now() >= d) {
      // The loop goes on after the kill, because the child must still be reaped; the status then
      // holds both the timeout and the way it ended. If five more seconds pass without that, it
      // kills again.
      status_.timed_out = true;
      process_.kill_all();
      d = Clock::now() + std::chrono::seconds(5);
      continue;
    }
    // Without a process descriptor there is nothing to wake on but output.
    int wait_ms = std::max(1, milliseconds_until(d));
    pump(process_.exit_fd() >= 0 ? wait_ms : std::min(5, wait_ms), true);
  }
}

ExitStatus PtySession::hang_up(Deadline d) {
  close(process_.master);
  process_.master = -1;
  // Keeps pump from polling or reading the descriptor just closed, so that wait_exit waits for the
  // process alone. The transcript so far stays available.
  output_ended_ = true;
  return wait_exit(d);
}

::testing::AssertionResult PtySession::wait_reported_stopped(Deadline d) {
  // Waiting on /proc first keeps the output pumped, so the program cannot hang on a full terminal
  // before it stops.
  if (auto in_state = wait_proc_state(pid(), 'T', d); !in_state) {
    return in_state;
  }
  std::optional<int> status = process_.wait_stopped(d);
  if (!status) {
    return ::testing::AssertionFailure() << "no stop reported by waitpid for " << pid();
  }
  // Only a stop by SIGSTOP counts; one by SIGTSTP, as the terminal's suspend key causes, is a
  // failure here.
  if (!WIFSTOPPED(*status) || WSTOPSIG(*status) != SIGSTOP) {
    return ::testing::AssertionFailure() << "waitpid status " << *status << ", not a stop";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult PtySession::wait_proc_state(pid_t p, char state, Deadline d) {
  std::string seen = "?";
  for (;;) {
    std::ifstream f("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    std::getline(f, line);
    // The command name stands in parentheses and may itself contain blanks and parentheses, so the
    // state is found from the last one: in "42 (a) b) S 1" it is the S two places further on.
    size_t close_paren = line.rfind(')');
    if (close_paren != std::string::npos && close_paren + 2 < line.size()) {
      seen = line.substr(close_paren + 2, 1);
      if (seen[0] == state) {
        return ::testing::AssertionSuccess();
      }
    }
    if (Clock::now() >= d) {
      return ::testing::AssertionFailure()
             << "process " << p << " stayed in state " << seen << ", wanted " << state << "\n"
             << describe();
    }
    pump(std::min(5, std::max(1, milliseconds_until(d))));
  }
}

// On Linux the master reports the attributes of the terminal side, so the program's mode changes
// show up here. If the call fails, the struct returned is all zero and the test is marked as
// failed.
struct termios PtySession::attrs() const {
  struct termios t {};
  if (tcgetattr(process_.master, &t) != 0) {
    ADD_FAILURE() << "tcgetattr on the master: " << strerror(errno);
  }
  return t;
}

void PtySession::resize(unsigned short rows, unsigned short cols) {
  // Output written at the old size must be in the transcript before its length is recorded, or the
  // replay would lay it out at the new size.
  while (!output_ended_ && pump(0) > 0) {
  }
  // A zero dimension is replaced for the replay only, as the emulator needs a real size; the
  // program's terminal gets the zero itself. resize(0, 100) records 24x100 but sets 0x100.
  resizes_.push_back({transcript_.size(), rows > 0 ? rows : 24, cols > 0 ? cols : 80});
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  // When the size changes, the kernel sends SIGWINCH to the terminal's foreground process group.
  ioctl(process_.master, TIOCSWINSZ, &ws);
  rows_ = rows;
  cols_ = cols;
}

Screen PtySession::screen() const {
  return Screen(transcript_, first_rows_ > 0 ? first_rows_ : 24, first_cols_ > 0 ? first_cols_ : 80,
                resizes_);
}

// Replays as if the terminal had had this size throughout; recorded resizes are ignored.
Screen PtySession::screen(int rows, int cols) const {
  return Screen(transcript_, rows, cols);
}

std::string PtySession::describe() const {
  return "transcript: " + symbolise(transcript_) + "\n" + screen().dump();
}

// ---------------------------------------------------------------- keys

std::string keys(const std::string& names) {
  // Since < opens a name, a literal one is written <lt>, while > outside a name stands for itself:
  // "a<left><lt>" gives a, ESC [ D and <.
  static const std::map<std::string, std::string> named = {
      {"left", "\x1b[D"},       {"right", "\x1b[C"}, {"up", "\x1b[A"},
      {"down", "\x1b[B"},       {"home", "\x1b[H"},  {"end", "\x1b[F"},
      {"ins", "\x1b[2~"},       {"del", "\x1b[3~"},  {"c-left", "\x1b[1;5D"},
      {"c-right", "\x1b[1;5C"}, {"enter", "\r"},     {"esc", "\x1b"},
      {"bs", "\x7f"},           {"tab", "\t"},       {"vt-home", "\x1b[1~"},
      {"vt-end", "\x1b[4~"},    {"lt", "<"},
  };
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != '<') {
      out += names[i];
      continue;
    }
    size_t end = names.find('>', i);
    if (end == std::string::npos) {
      throw std::invalid_argument("unclosed key name in \"" + names + "\"");
    }
    std::string name = names.substr(i + 1, end - i - 1);
    i = end;
    auto it = named.find(name);
    if (it != named.end()) {
      out += it->second;
    } else if (name.size() == 3 && name[0] == 'c' && name[1] == '-' && name[2] >= 'a' &&
               name[2] <= 'z') {
      // A control key is the letter's place in the alphabet: <c-a> is byte 1, <c-c> 3 and <c-z>
      // 26.
      out += static_cast<char>(name[2] - 'a' + 1);
    } else {
      throw std::invalid_argument("unknown key name <" + name + ">");
    }
  }
  return out;
}

// ---------------------------------------------------------------- symbolise

std::string symbolise(const std::string& b) {
  // Names for the final bytes of control sequences; others are shown as csi and the byte. ESC [ 2
  // K becomes <el 2>, ESC [ K becomes <el>, and ESC [ 5 n becomes <csi n 5>.
  static const std::map<char, std::string> csi_names = {
      {'A', "cuu"}, {'B', "cud"}, {'C', "cuf"}, {'D', "cub"}, {'G', "cha"},
      {'H', "cup"}, {'J', "ed"},  {'K', "el"},  {'m', "sgr"}, {'~', "tilde"},
  };
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 0x1b && i + 1 < b.size() && b[i + 1] == '[') {
      size_t j = i + 2;
      // The first byte from 0x40 to 0x7e ends the sequence; digits and semicolons lie below that
      // range and are collected as parameters.
      while (j < b.size() && (b[j] < 0x40 || b[j] > 0x7e)) {
        ++j;
      }
      // The bytes may stop in the middle of a sequence, as a transcript can while the program is
      // still writing; what there is of it is shown unnamed.
      if (j >= b.size()) {
        out += "<esc>[" + b.substr(i + 2);
        break;
      }
      std::string params = b.substr(i + 2, j - i - 2);
      auto it = csi_names.find(b[j]);
      out += "<" + (it != csi_names.end() ? it->second : "csi " + std::string(1, b[j])) +
             (params.empty() ? "" : " " + params) + ">";
      i = j;
    } else if (c == 0x1b) {
      out += "<esc>";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      // Doubled, so that a backslash and an n printed by the program differ from the \n that
      // stands for a newline.
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02x>", c);
      out += hex;
    } else {
      // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable.
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string wanted_rows(int first, const std::vector<std::string>& want) {
  std::string out = "wanted from row " + std::to_string(first) + ": ";
  for (const auto& w : want) {
    out += "|" + w + "| ";
  }
  return out;
}

size_t count_of(const std::string& hay, const std::string& needle) {
  // An empty needle would match at the same place for ever, as the search moves on by the needle's
  // length. For the same reason matches do not overlap: "aa" is counted twice in "aaaa".
  if (needle.empty()) {
    return 0;
  }
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos;
       at = hay.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Goes field by field because the struct can contain padding, whose bytes may differ between equal
// settings.
bool same_attrs(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string describe_attrs(const struct termios& t) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "{iflag %#o oflag %#o cflag %#o lflag %#o VMIN %u VTIME %u}",
                t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag, t.c_cc[VMIN], t.c_cc[VTIME]);
  return buf;
}

// All three flags must be off, so a mode without echo and line editing that keeps the signal keys
// is not raw by this test.
bool is_raw(const struct termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

std::vector<pid_t> children_of(pid_t p) {
  std::vector<pid_t> kids;
  // The kernel lists children per thread, so these are the ones started by the main thread of p.
  // An unreadable file gives an empty list, just like a process without children.
  std::ifstream f("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) + "/children");
  pid_t k = 0;
  while (f >> k) {
    kids.push_back(k);
  }
  return kids;
}

pid_t parent_of(pid_t p) {
  std::ifstream f("/proc/" + std::to_string(p) + "/stat");
  std::string line;
  std::getline(f, line);
  size_t close_paren = line.rfind(')');
  if (close_paren == std::string::npos) {
    return -1;
  }
  // Past the last parenthesis and a blank come the state and then the parent: "42 (sh) S 7" gives
  // 7. A process that is gone has no line to read and gives -1 above.
  std::istringstream rest(line.substr(close_paren + 2));
  char state = 0;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path != nullptr ? path : "/usr/bin:/bin";
  std::stringstream ss(p);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // An empty entry in PATH means the current directory, so "/bin::/opt" also looks there.
    std::string full = (dir.empty() ? "." : dir) + "/" + name;
    if (access(full.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

::testing::AssertionResult commits(PtySession& s, const std::string& line) {
  s.send(keys("<enter>"));
  // wait_exit also collects the output still held by the terminal, so the comparison below sees
  // the complete end.
  ExitStatus st = s.wait_exit();
  if (!st.normal()) {
    return ::testing::AssertionFailure() << st << "\n" << s.describe();
  }
  // The line on a row of its own, then a row with a single blank. Newlines are expected as \r\n,
  // the form that terminal output processing gives them.
  const std::string committed = "\r\n" + line + "\r\n \r\n";
  const std::string& out = s.transcript();
  if (!out.ends_with(committed)) {
    // Shows up to 40 bytes more than were wanted, limited to the output's size so that the
    // subtraction below cannot wrap round.
    std::size_t tail = std::min(out.size(), committed.size() + 40);
    return ::testing::AssertionFailure()
           << "the output does not end with " << symbolise(committed) << "; it ends with "
           << symbolise(out.substr(out.size() - tail));
  }
  return ::testing::AssertionSuccess();
}

}  // namespace e2e
