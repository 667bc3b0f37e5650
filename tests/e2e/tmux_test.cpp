// zemline inside tmux, where Home and End reach the program in their VT forms
// (ESC [ 1 ~ and ESC [ 4 ~): the keys come from `send-keys`, the screen from
// `capture-pane`, and the pane's output is streamed to the test through a FIFO
// (`pipe-pane`) so that every wait is woken by output, not by a timer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_session.hpp"
#include "tests/e2e/text_rows.hpp"
#include "tests/e2e/wide_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace {

using e2e::Clock;
using e2e::Deadline;
using e2e::deadline_in;

struct RunResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
};

// Runs argv to its end with the given environment changes, collecting its
// standard output; killed at the deadline.
RunResult run(const std::vector<std::string>& argv, Deadline d = deadline_in()) {
  using Kind = harness::Stream::Kind;
  harness::Spawn how;
  how.argv = argv;
  // The test may itself run inside tmux; the private server is the only one
  // to talk to. CI has no TERM at all, and the tmux client needs one.
  how.unset_env = {"TMUX"};
  how.env = {{"TERM", "xterm-256color"}};
  how.in.kind = Kind::dev_null;
  how.out.kind = Kind::pipe;
  RunResult r;
  harness::Process p = harness::spawn(how);
  if (!p.started()) {
    return r;
  }
  harness::Ended e = harness::finish(p, nullptr, harness::into(r.out), d);
  if (!e.reaped.timed_out && WIFEXITED(e.reaped.status)) {
    r.status = WEXITSTATUS(e.reaped.status);
  }
  return r;
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return q + "'";
}

// A private tmux server with one session running a command, 40x10 unless
// told otherwise. The server is killed when the object goes, whether the test
// passed or not.
class Tmux {
 public:
  // The command runs in a private directory; with create_out an empty file
  // "out" is made there first and watched for changes.
  explicit Tmux(const std::string& command, bool create_out = false, int width = 40,
                int height = 10) {
    static std::atomic<int> counter{0};
    socket_ = "zem-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (!dir_.made()) {
      return;  // not started
    }
    fifo_ = dir() + "/pane";
    mkfifo(fifo_.c_str(), 0600);
    // Opened before tmux writes to it, so that tmux's writer never blocks.
    fifo_fd_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (create_out) {
      close(open((dir() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      inotify_add_watch(inotify_fd_, (dir() + "/out").c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    }
    started_ = tmux({"new-session", "-d",
                     "-c",          dir(),
                     "-x",          std::to_string(width),
                     "-y",          std::to_string(height),
                     "-s",          "zem",
                     command,       ";",
                     "set-option",  "-t",
                     "zem",         "remain-on-exit",
                     "on",          ";",
                     "pipe-pane",   "-t",
                     "zem",         "cat > " + shell_quote(fifo_)})
                   .status == 0;
  }
  // The folder and all in it go with dir_, after the server.
  ~Tmux() {
    if (!dir_.made()) {
      return;
    }
    tmux({"kill-server"});
    if (fifo_fd_ >= 0) {
      close(fifo_fd_);
    }
    if (inotify_fd_ >= 0) {
      close(inotify_fd_);
    }
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool started() const { return started_; }
  const std::string& dir() const { return dir_.path(); }
  const std::string& socket() const { return socket_; }

  RunResult tmux(std::vector<std::string> args, Deadline d = deadline_in()) {
    std::vector<std::string> argv = {"tmux", "-L", socket_, "-f", "/dev/null"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, d);
  }
  void send_keys(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"send-keys", "-t", "zem"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
  }
  void type(const std::string& text) { tmux({"send-keys", "-t", "zem", "-l", text}); }

  std::vector<std::string> capture() {
    std::vector<std::string> rows;
    std::stringstream ss(tmux({"capture-pane", "-p", "-t", "zem"}).out);
    std::string line;
    while (std::getline(ss, line)) {
      rows.push_back(zem::test::rtrim(line));
    }
    return rows;
  }
  std::string cursor() {
    return tmux({"display-message", "-p", "-t", "zem", "#{cursor_y},#{cursor_x}"}).out;
  }
  // The pane's rows that scrolled into its history, then its screen's rows,
  // without trailing blanks, and the rows of its history.
  std::vector<std::string> capture_all() {
    std::vector<std::string> rows;
    std::stringstream ss(tmux({"capture-pane", "-p", "-S", "-", "-t", "zem"}).out);
    std::string line;
    while (std::getline(ss, line)) {
      rows.push_back(zem::test::rtrim(line));
    }
    return rows;
  }
  int history_size() {
    return std::atoi(tmux({"display-message", "-p", "-t", "zem", "#{history_size}"}).out.c_str());
  }
  void resize(int width) { tmux({"resize-window", "-t", "zem", "-x", std::to_string(width)}); }
  // Pastes text into the pane as a terminal hands over a paste: all of it
  // at once.
  void paste(const std::string& text) {
    std::string path = dir() + "/paste";
    std::ofstream(path, std::ios::binary) << text;
    tmux({"load-buffer", path});
    tmux({"paste-buffer", "-t", "zem"});
  }

  // Checks the pane until pred holds for its rows and cursor ("row,col");
  // between checks it waits for the pane's next output.
  ::testing::AssertionResult wait_pane_if(
      const std::function<bool(const std::vector<std::string>&, const std::string&)>& pred,
      Deadline d = deadline_in()) {
    std::vector<std::string> rows;
    std::string at;
    for (;;) {
      rows = capture();
      at = cursor();
      if (!at.empty() && at.back() == '\n') {
        at.pop_back();
      }
      if (pred(rows, at)) {
        return ::testing::AssertionSuccess();
      }
      if (Clock::now() >= d || !await_output(d)) {
        break;
      }
    }
    std::string shown;
    for (size_t i = 0; i < rows.size(); ++i) {
      shown += std::to_string(i) + " |" + rows[i] + "|\n";
    }
    return ::testing::AssertionFailure()
           << "pane never showed what was expected; cursor " << at << "\n"
           << shown;
  }

  // Checks the pane until it shows want from row first on and the cursor at
  // "row,col".
  ::testing::AssertionResult wait_pane(int first, const std::vector<std::string>& want,
                                       const std::string& cur, Deadline d = deadline_in()) {
    auto r = wait_pane_if(
        [&](const std::vector<std::string>& rows, const std::string& at) {
          bool ok = at == cur;
          for (size_t i = 0; ok && i < want.size(); ++i) {
            size_t row = static_cast<size_t>(first) + i;
            ok = row < rows.size() && rows[row] == want[i];
          }
          return ok;
        },
        d);
    if (!r) {
      return ::testing::AssertionFailure()
             << e2e::wanted_rows(first, want) << "cursor " << cur << "\n"
             << r.message();
    }
    return r;
  }

  // Waits for the pane's next output (or the deadline). False when the pipe
  // closed and nothing more can come.
  bool await_output(Deadline d) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - Clock::now()).count();
    struct pollfd p {
      fifo_fd_, POLLIN, 0
    };
    // Some changes of the pane make no output (tmux marking it dead when the
    // program has ended), so the pane is looked at again after a while even
    // when nothing arrives.
    int ready = poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 100)));
    if (ready < 0) {
      return false;
    }
    if (ready == 0) {
      return Clock::now() < d;
    }
    char buf[4096];
    ssize_t n = read(fifo_fd_, buf, sizeof buf);
    if (n == 0) {
      // No writer (yet, or any more): tmux opens the pipe asynchronously.
      struct pollfd again {
        fifo_fd_, POLLIN, 0
      };
      return poll(&again, 1, 50) >= 0 && Clock::now() < d;
    }
    return n > 0 || errno == EAGAIN;
  }

  // Waits until the file "out" holds needle, woken by its changes.
  ::testing::AssertionResult wait_out_contains(const std::string& needle,
                                               Deadline d = deadline_in()) {
    for (;;) {
      std::ifstream f(dir() + "/out", std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      if (ss.str().find(needle) != std::string::npos) {
        return ::testing::AssertionSuccess();
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - Clock::now()).count();
      struct pollfd p {
        inotify_fd_, POLLIN, 0
      };
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
        return ::testing::AssertionFailure()
               << "\"" << e2e::symbolise(needle)
               << "\" never appeared in out: " << e2e::symbolise(ss.str());
      }
      char buf[4096];
      while (read(inotify_fd_, buf, sizeof buf) > 0) {
      }
    }
  }

  // Blocks until the pane's command signals the channel (see the commands
  // below), bounded by the deadline.
  bool wait_done(Deadline d = deadline_in()) {
    return tmux({"wait-for", "zem-done"}, d).status == 0;
  }

 private:
  std::string socket_;
  zem::test::TempDir dir_{"zem-e2e-tmux"};
  std::string fifo_;
  int fifo_fd_ = -1;
  int inotify_fd_ = -1;
  bool started_ = false;
};

#define SKIP_WITHOUT_TMUX()                    \
  do {                                         \
    if (!e2e::have_program("tmux")) {          \
      GTEST_SKIP() << "tmux is not installed"; \
    }                                          \
  } while (0)

using zem::test::read_file;

TEST(Tmux, HomeEndAndLeftOnThePane) {
  SKIP_WITHOUT_TMUX();
  Tmux t(shell_quote(ZEMLINE_PATH));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_pane(0, {"asdf", ""}, "1,0"));
  t.type("hello");
  ASSERT_TRUE(t.wait_pane(0, {"asdf", "hello"}, "1,5"));
  t.send_keys({"Home"});
  ASSERT_TRUE(t.wait_pane(0, {"asdf", "hello"}, "1,0"));
  // The key after Home is not swallowed.
  t.type("X");
  ASSERT_TRUE(t.wait_pane(0, {"asdf", "Xhello"}, "1,1"));
  t.send_keys({"End"});
  ASSERT_TRUE(t.wait_pane(0, {"asdf", "Xhello"}, "1,6"));
  // And End leaves no "~" behind.
  t.type("Y");
  ASSERT_TRUE(t.wait_pane(0, {"asdf", "XhelloY"}, "1,7"));
  t.send_keys({"Left", "Left"});
  ASSERT_TRUE(t.wait_pane(0, {"asdf", "XhelloY"}, "1,5"));
  t.type("-");
  ASSERT_TRUE(t.wait_pane(0, {"asdf", "Xhell-oY"}, "1,6"));
  t.send_keys({"Enter"});
  // The pane stays after the program ended: the edited line, the committed
  // output below it and nothing else (but tmux's own note that the pane is
  // dead, which it writes only once it has reaped the program, and may not).
  ASSERT_TRUE(t.wait_pane_if([&t](const std::vector<std::string>& rows, const std::string&) {
    int lines = 0;
    for (const std::string& row : rows) {
      if (row == "Xhell-oY") {
        ++lines;
      } else if (!row.empty() && row != "asdf" && row.rfind("Pane is dead", 0) != 0) {
        return false;
      }
    }
    return lines == 2 &&
           t.tmux({"display-message", "-p", "-t", "zem", "#{pane_dead}"}).out == "1\n";
  }));
}

TEST(Tmux, WrappedLineAtFortyColumns) {
  SKIP_WITHOUT_TMUX();
  Tmux t(shell_quote(ZEMLINE_PATH));
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_pane(0, {"asdf"}, "1,0"));
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";  // 44 columns
  t.type(text);
  ASSERT_TRUE(t.wait_pane(0, {"asdf", text.substr(0, 40), "EFGH"}, "2,4"));
  t.send_keys({"Home"});
  ASSERT_TRUE(t.wait_pane(0, {"asdf", text.substr(0, 40), "EFGH"}, "1,0"));
  t.send_keys({"End", "Left", "Left", "Left", "Left", "Left"});
  ASSERT_TRUE(t.wait_pane(0, {"asdf", text.substr(0, 40), "EFGH"}, "1,39"));
}

// The committed line, byte for byte, with the program's output going to a
// file while the keys still come from the pane.
TEST(Tmux, CommittedLineAfterVtHomeAndEnd) {
  SKIP_WITHOUT_TMUX();
  Tmux t(shell_quote(ZEMLINE_PATH) + " > out; echo $? > status; tmux wait-for -S zem-done",
         /*create_out=*/true);
  ASSERT_TRUE(t.started());
  // The prompt is written once raw mode is on: keys sent after it are read
  // one at a time.
  ASSERT_TRUE(t.wait_out_contains("asdf\n"));
  t.type("abc");
  t.send_keys({"Home"});
  t.type("X");
  t.send_keys({"End"});
  t.type("Y");
  t.send_keys({"Left"});
  t.type("-");
  t.send_keys({"Enter"});
  ASSERT_TRUE(t.wait_done());
  EXPECT_EQ(read_file(t.dir() + "/status"), "0\n");
  const std::string out = read_file(t.dir() + "/out");
  const std::string want = "\nXabc-Y\n \n";
  ASSERT_GE(out.size(), want.size()) << e2e::symbolise(out);
  EXPECT_EQ(e2e::symbolise(out.substr(out.size() - want.size())), e2e::symbolise(want))
      << e2e::symbolise(out);
  EXPECT_EQ(out.find('~'), std::string::npos) << e2e::symbolise(out);
}

// The example program with every opt-in feature on, in a pane: emacs keys,
// undo, the Escape key ending a search, and a paste through tmux's own
// bracketed paste, which tmux brackets only once the program asked for it.
// The pasted line feed never ends the input, and nothing of the paste runs
// in the shell after the program.
TEST(Tmux, TheDemosKeysAndABracketedPaste) {
  SKIP_WITHOUT_TMUX();
  Tmux t(shell_quote(ZEMLINE_DEMO_PATH) + " history; echo \"exit $?\"");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_pane(0, {"demo>"}, "0,6"));
  t.type("one two three");
  ASSERT_TRUE(t.wait_pane(0, {"demo> one two three"}, "0,19"));
  t.send_keys({"M-b"});
  ASSERT_TRUE(t.wait_pane(0, {"demo> one two three"}, "0,14"));
  t.send_keys({"C-k"});
  ASSERT_TRUE(t.wait_pane(0, {"demo> one two"}, "0,14"));
  t.send_keys({"C-a", "C-y"});
  ASSERT_TRUE(t.wait_pane(0, {"demo> threeone two"}, "0,11"));
  t.send_keys({"C-_"});
  ASSERT_TRUE(t.wait_pane(0, {"demo> one two"}, "0,6"));
  t.send_keys({"C-e", "Enter"});
  ASSERT_TRUE(t.wait_pane(0, {"demo> one two", "you said: one two", "demo>"}, "2,6"));
  t.send_keys({"C-r"});
  t.type("two");
  ASSERT_TRUE(t.wait_pane(2, {"(reverse-i-search)`two': one two"}, "2,29"));
  t.send_keys({"Escape"});
  ASSERT_TRUE(t.wait_pane(2, {"demo> one two"}, "2,10"));
  t.send_keys({"C-u"});
  ASSERT_TRUE(t.wait_pane(2, {"demo>"}, "2,6"));
  t.tmux({"set-buffer", "abc\necho PASTED-RAN"});
  t.tmux({"paste-buffer", "-p", "-t", "zem"});
  ASSERT_TRUE(t.wait_pane(2, {"demo> abc", "  ... echo PASTED-RAN"}, "3,21"));
  t.send_keys({"Enter"});
  ASSERT_TRUE(t.wait_pane(
      2, {"demo> abc", "  ... echo PASTED-RAN", "you said: abc", "echo PASTED-RAN", "demo>"},
      "6,6"));
  t.send_keys({"C-d"});
  ASSERT_TRUE(t.wait_pane_if([](const std::vector<std::string>& rows, const std::string&) {
    bool exited = false;
    for (const std::string& row : rows) {
      if (row == "PASTED-RAN") {
        return false;  // the shell ran the pasted line
      }
      exited = exited || row == "exit 0";
    }
    return exited;
  }));
}

class TmuxWideText : public ::testing::TestWithParam<e2e::wide::Session> {};

// The sessions of the libvterm tests, in a tmux pane of the same width: each
// step's rows and cursor exactly, the output above the prompt untouched and
// the prompt shown once. Standard output goes through a pipe (tee keeps a
// copy), so the width comes from the pane on standard input; the copy gives
// the committed line byte for byte.
TEST_P(TmuxWideText, RowsAndCursorAfterEachStep) {
  SKIP_WITHOUT_TMUX();
  static_assert(e2e::wide::kCols == 40, "the pane is 40 columns wide");
  const e2e::wide::Session& session = GetParam();
  Tmux t("printf 'out 1\\nout 2\\nout 3\\n'; { " + shell_quote(ZEMLINE_PATH) +
             "; echo $? > status; } | tee out; tmux wait-for -S zem-done",
         /*create_out=*/true);
  ASSERT_TRUE(t.started());
  const int prompt_row = static_cast<int>(e2e::wide::kAbove.size());
  std::vector<std::string> above = e2e::wide::kAbove;
  above.push_back("asdf");
  ASSERT_TRUE(t.wait_pane(0, above, std::to_string(prompt_row + 1) + ",0"));
  for (size_t n = 0; n < session.steps.size(); ++n) {
    const e2e::wide::Step& step = session.steps[n];
    SCOPED_TRACE(::testing::Message() << "step " << n);
    switch (step.key) {
      case e2e::wide::Key::text:
        t.type(step.text);
        break;
      case e2e::wide::Key::left:
        t.send_keys({"Left"});
        break;
      case e2e::wide::Key::home:
        t.send_keys({"Home"});
        break;
      case e2e::wide::Key::end:
        t.send_keys({"End"});
        break;
      case e2e::wide::Key::backspace:
        t.send_keys({"BSpace"});
        break;
    }
    std::vector<std::string> want = above;
    want.insert(want.end(), step.rows.begin(), step.rows.end());
    // The rows below the line are empty.
    want.resize(want.size() + 2);
    ASSERT_TRUE(t.wait_pane(
        0, want, std::to_string(prompt_row + 1 + step.row) + "," + std::to_string(step.col)));
  }
  t.send_keys({"Enter"});
  ASSERT_TRUE(t.wait_done());
  EXPECT_EQ(read_file(t.dir() + "/status"), "0\n");
  const std::string out = read_file(t.dir() + "/out");
  const std::string want = "\n" + session.committed + "\n \n";
  ASSERT_GE(out.size(), want.size()) << e2e::symbolise(out);
  EXPECT_EQ(e2e::symbolise(out.substr(out.size() - want.size())), e2e::symbolise(want));
}

INSTANTIATE_TEST_SUITE_P(Sessions, TmuxWideText, ::testing::ValuesIn(e2e::wide::sessions()),
                         [](const ::testing::TestParamInfo<e2e::wide::Session>& i) {
                           return std::string(i.param.name);
                         });

// ---- what happens around the line, in a terminal that rewraps its rows ----

// The shell's output above the line, then zemline, in a pane of the given
// size; the pane's own environment tells the program it runs in tmux.
std::string after_output(const std::string& program = ZEMLINE_PATH) {
  return "printf 'out 1\\nout 2\\nout 3\\n'; " + shell_quote(program) + "; sleep 600";
}

// The pane's cursor as "row,col", from the pane's first history row.
std::string absolute_cursor(Tmux& t) {
  std::string at = t.cursor();
  size_t comma = at.find(',');
  if (comma == std::string::npos) {
    return at;
  }
  return std::to_string(t.history_size() + std::atoi(at.c_str())) + "," +
         std::to_string(std::atoi(at.c_str() + comma + 1));
}

// Waits until the pane's history and screen together are rows (and empty
// rows after them) with the cursor at "row,col" counted from their first.
::testing::AssertionResult wait_all_rows(Tmux& t, const std::vector<std::string>& rows,
                                         const std::string& cursor) {
  std::vector<std::string> seen;
  std::string at;
  e2e::Deadline d = deadline_in();
  for (;;) {
    seen = t.capture_all();
    at = absolute_cursor(t);
    bool same = at == cursor && seen.size() >= rows.size();
    for (size_t i = 0; same && i < seen.size(); ++i) {
      same = seen[i] == (i < rows.size() ? rows[i] : "");
    }
    if (same) {
      return ::testing::AssertionSuccess();
    }
    if (Clock::now() >= d || !t.await_output(d)) {
      break;
    }
  }
  std::string shown;
  for (size_t i = 0; i < seen.size(); ++i) {
    shown += std::to_string(i) + " |" + seen[i] + "|\n";
  }
  return ::testing::AssertionFailure() << e2e::wanted_rows(0, rows) << "cursor " << cursor
                                       << "\nthe pane and its history, cursor " << at << ":\n"
                                       << shown;
}

std::vector<std::string> prompt_and_line(const std::string& line, int cols) {
  std::vector<std::string> rows = {"asdf"};
  for (const std::string& r : e2e::wrapped("", line, cols)) {
    rows.push_back(zem::test::rtrim(r));
  }
  if (!line.empty() && line.size() % static_cast<size_t>(cols) == 0) {
    rows.push_back("");
  }
  return rows;
}

struct PaneCase {
  const char* name;
  int width;
  int height;
  int size;  // words of the line, characters, ...: what the test makes of it
};

void PrintTo(const PaneCase& c, std::ostream* os) {
  *os << c.name;
}

class TmuxFg : public ::testing::TestWithParam<PaneCase> {};

// Ctrl-Z, the shell's output, fg, in a pane: every row the shell drew stays
// (in the history or on the screen), and the prompt and the line are drawn
// once below the job's name the shell echoes, the cursor at the caret.
TEST_P(TmuxFg, LeavesEveryShellRowAndDrawsTheLineOnceBelowIt) {
  SKIP_WITHOUT_TMUX();
  const PaneCase& c = GetParam();
  Tmux t("env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile", false, c.width, c.height);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_pane(0, {"$"}, "0,2"));
  t.type(std::string(ZEMLINE_PATH));
  t.send_keys({"Enter"});
  ASSERT_TRUE(t.wait_pane_if([](const std::vector<std::string>& rows, const std::string&) {
    return std::find(rows.begin(), rows.end(), "asdf") != rows.end();
  }));
  std::string line;
  for (int i = 1; i <= c.size; ++i) {
    line += std::string(i < 10 ? "word0" : "word") + std::to_string(i) + " ";
  }
  t.type(line);
  std::vector<std::string> rows = prompt_and_line(line, c.width);
  ASSERT_TRUE(t.wait_pane_if([&](const std::vector<std::string>& pane, const std::string&) {
    return std::find(pane.begin(), pane.end(), rows.back()) != pane.end();
  }));
  t.send_keys({"C-z"});
  ASSERT_TRUE(t.wait_pane_if([](const std::vector<std::string>& pane, const std::string&) {
    return !pane.empty() && std::find_if(pane.begin(), pane.end(), [](const std::string& r) {
                              return r.find("Stopped") != std::string::npos;
                            }) != pane.end();
  }));
  t.type("echo out-A; echo out-B; echo out-C");
  t.send_keys({"Enter"});
  ASSERT_TRUE(t.wait_pane_if([](const std::vector<std::string>& pane, const std::string&) {
    auto c_row = std::find(pane.begin(), pane.end(), "out-C");
    return c_row != pane.end() && c_row + 1 != pane.end() && *(c_row + 1) == "$";
  }));
  std::vector<std::string> before = t.capture_all();
  while (!before.empty() && before.back().empty()) {
    before.pop_back();
  }
  ASSERT_EQ(before.back(), "$");
  t.type("fg");
  t.send_keys({"Enter"});
  // What the shell drew, with "fg" typed; the job's name it echoes; then the
  // prompt and the line.
  std::vector<std::string> want = before;
  want.back() = "$ fg";
  for (const std::string& r : e2e::wrapped("", ZEMLINE_PATH, c.width)) {
    want.push_back(r);
  }
  size_t prompt_at = want.size();
  want.insert(want.end(), rows.begin(), rows.end());
  int caret = static_cast<int>(line.size());
  std::string cursor = std::to_string(prompt_at + 1 + static_cast<size_t>(caret / c.width)) + "," +
                       std::to_string(caret % c.width);
  ASSERT_TRUE(wait_all_rows(t, want, cursor));
  t.send_keys({"Enter"});
  ASSERT_TRUE(t.wait_pane_if([](const std::vector<std::string>& pane, const std::string&) {
    return !pane.empty() && std::count(pane.begin(), pane.end(), "$") >= 1 &&
           std::find(pane.begin(), pane.end(), "") != pane.end();
  }));
}

INSTANTIATE_TEST_SUITE_P(Panes, TmuxFg,
                         ::testing::Values(PaneCase{"three_rows_at_40x12", 40, 12, 14},
                                           PaneCase{"one_row_at_40x12", 40, 12, 1},
                                           PaneCase{"two_rows_at_80x24", 80, 24, 14},
                                           PaneCase{"one_row_at_80x24", 80, 24, 1}),
                         [](const ::testing::TestParamInfo<PaneCase>& i) {
                           return std::string(i.param.name);
                         });

class TmuxTallLine : public ::testing::TestWithParam<PaneCase> {};

// A line taller than the pane, typed (pasted, from 1 KiB on) and edited at
// the end, the start and in the middle: the pane shows rows of the line in
// their order with the cursor at the caret, and its history takes no more
// than one screen of rows (what was above the prompt).
TEST_P(TmuxTallLine, IsShownAsAWindowWithTheCaretAndFloodsNoHistory) {
  SKIP_WITHOUT_TMUX();
  const PaneCase& c = GetParam();
  Tmux t(after_output(), false, c.width, c.height);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_pane(0, {"out 1", "out 2", "out 3", "asdf"}, "4,0"));
  std::string line = e2e::pattern(c.size);
  int caret = c.size;
  auto shows = [&](const char* what) {
    SCOPED_TRACE(what);
    std::vector<std::string> rows = prompt_and_line(line, c.width);
    int row = 1 + caret / c.width;
    int col = caret % c.width;
    ASSERT_TRUE(t.wait_pane_if([&](const std::vector<std::string>& pane, const std::string& at) {
      for (int top = 0; top <= row; ++top) {
        bool same = at == std::to_string(row - top) + "," + std::to_string(col);
        for (size_t i = 0; same && i < pane.size(); ++i) {
          size_t r = static_cast<size_t>(top) + i;
          same = pane[i] == (r < rows.size() ? rows[r] : "");
        }
        if (same) {
          return true;
        }
      }
      return false;
    })) << "wanted a window of the line with the caret on its row "
        << row << ", col " << col;
    EXPECT_LE(t.history_size(), c.height);
  };
  if (c.size < 1024) {
    t.type(line);
  } else {
    t.paste(line);
  }
  ASSERT_NO_FATAL_FAILURE(shows("typed"));
  t.send_keys({"Home"});
  caret = 0;
  ASSERT_NO_FATAL_FAILURE(shows("home"));
  t.send_keys({"Right", "Right", "Right"});
  t.type("H");
  line.insert(3, "H");
  caret = 4;
  ASSERT_NO_FATAL_FAILURE(shows("typed after home"));
  t.send_keys({"End"});
  caret = static_cast<int>(line.size());
  ASSERT_NO_FATAL_FAILURE(shows("end"));
  std::vector<std::string> lefts(static_cast<size_t>(c.height * c.width / 2 + 3), "Left");
  t.send_keys(lefts);
  caret -= static_cast<int>(lefts.size());
  t.type("M");
  line.insert(static_cast<size_t>(caret), "M");
  ++caret;
  ASSERT_NO_FATAL_FAILURE(shows("typed in the middle"));
  t.send_keys({"End", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace", "BSpace",
               "BSpace", "BSpace", "BSpace"});
  line.resize(line.size() - 10);
  caret = static_cast<int>(line.size());
  ASSERT_NO_FATAL_FAILURE(shows("ten backspaces at the end"));
}

INSTANTIATE_TEST_SUITE_P(Panes, TmuxTallLine,
                         ::testing::Values(PaneCase{"chars600_at_40x12", 40, 12, 600},
                                           PaneCase{"kib16_at_40x12", 40, 12, 16384},
                                           PaneCase{"chars2000_at_80x24", 80, 24, 2000},
                                           PaneCase{"kib16_at_80x24", 80, 24, 16384}),
                         [](const ::testing::TestParamInfo<PaneCase>& i) {
                           return std::string(i.param.name);
                         });

struct PaneResize {
  int length;      // 30, 70, 80, 150: one, two, two and a row opened, four rows of 40
  bool narrowing;  // 80 columns to 40; else 40 to 80
  bool key_after;  // a key typed after the resize
};

std::string pane_resize_name(const PaneResize& c) {
  return std::to_string(c.length) + "_chars_" + (c.narrowing ? "narrowed" : "widened") +
         (c.key_after ? "_then_a_key" : "");
}

void PrintTo(const PaneResize& c, std::ostream* os) {
  *os << pane_resize_name(c);
}

std::vector<PaneResize> pane_resizes() {
  std::vector<PaneResize> cases;
  for (int length : {30, 70, 80, 150}) {
    for (bool narrowing : {true, false}) {
      for (bool key_after : {false, true}) {
        cases.push_back({length, narrowing, key_after});
      }
    }
  }
  return cases;
}

class TmuxResize : public ::testing::TestWithParam<PaneResize> {};

// tmux rewraps the rows on the screen when the pane's width changes: the
// editor moves up to where that has put the prompt's row and redraws at
// once, so that the pane and its history hold the shell's rows, the prompt
// once and the line at the new width, with the cursor at the caret, before a
// key and after one.
TEST_P(TmuxResize, IsRedrawnAtOnceWithNoStrayPromptAndNoLostRow) {
  SKIP_WITHOUT_TMUX();
  const PaneResize& c = GetParam();
  const int before = c.narrowing ? 80 : 40;
  const int after = c.narrowing ? 40 : 80;
  Tmux t(after_output(), false, before, 24);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_pane(0, {"out 1", "out 2", "out 3", "asdf"}, "4,0"));
  std::string line = e2e::pattern(c.length);
  t.type(line);
  std::vector<std::string> want = {"out 1", "out 2", "out 3"};
  for (const std::string& r : prompt_and_line(line, before)) {
    want.push_back(r);
  }
  ASSERT_TRUE(wait_all_rows(
      t, want, std::to_string(4 + c.length / before) + "," + std::to_string(c.length % before)));
  t.resize(after);
  if (c.key_after) {
    t.type("Z");
    line += "Z";
  }
  want = {"out 1", "out 2", "out 3"};
  for (const std::string& r : prompt_and_line(line, after)) {
    want.push_back(r);
  }
  int caret = static_cast<int>(line.size());
  ASSERT_TRUE(wait_all_rows(
      t, want, std::to_string(4 + caret / after) + "," + std::to_string(caret % after)));
}

INSTANTIATE_TEST_SUITE_P(Lines, TmuxResize, ::testing::ValuesIn(pane_resizes()),
                         [](const ::testing::TestParamInfo<PaneResize>& i) {
                           return pane_resize_name(i.param);
                         });

// A line that fills its last row exactly puts the cursor on the next row
// with a line feed, which is no wrap: tmux keeps that row a row of its own
// when it rewraps the others, whatever the new width.
TEST(TmuxResizeAtTheMargin, TheRowTheLineFeedOpenedStaysARowOfItsOwn) {
  SKIP_WITHOUT_TMUX();
  for (int after : {60, 30}) {
    SCOPED_TRACE(::testing::Message() << "40 columns to " << after);
    Tmux t(after_output(), false, 40, 24);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_pane(0, {"out 1", "out 2", "out 3", "asdf"}, "4,0"));
    const std::string line = e2e::pattern(80);
    t.type(line);
    std::vector<std::string> want = {"out 1", "out 2", "out 3"};
    for (const std::string& r : prompt_and_line(line, 40)) {
      want.push_back(r);
    }
    ASSERT_TRUE(wait_all_rows(t, want, "6,0"));
    t.resize(after);
    want = {"out 1", "out 2", "out 3"};
    for (const std::string& r : prompt_and_line(line, after)) {
      want.push_back(r);
    }
    ASSERT_TRUE(
        wait_all_rows(t, want, std::to_string(4 + 80 / after) + "," + std::to_string(80 % after)));
  }
}

// In tmux (3.3) an emoji sequence joined by U+200D is one picture of two
// columns, a flag two columns, an emoji with U+FE0F one: with 36 x after
// them the line takes one column more than a row. The pane shows the rows
// and the cursor where the editor puts the caret, after every key, and no
// key erases a row above the prompt.
TEST(TmuxEmoji, SequencesTakeTheColumnsTmuxDrawsThemIn) {
  SKIP_WITHOUT_TMUX();
  Tmux t(after_output(), false, 40, 12);
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.wait_pane(0, {"out 1", "out 2", "out 3", "asdf"}, "4,0"));
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string emoji =
      family + "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5" + "\xE2\x9D\xA4\xEF\xB8\x8F";
  t.type(emoji + std::string(36, 'x'));
  const std::vector<std::string> above = {"out 1", "out 2", "out 3", "asdf"};
  auto with = [&](std::vector<std::string> rows) {
    std::vector<std::string> all = above;
    all.insert(all.end(), rows.begin(), rows.end());
    all.emplace_back("");
    return all;
  };
  ASSERT_TRUE(t.wait_pane(0, with({emoji + std::string(35, 'x'), "x"}), "5,1"));
  t.send_keys({"Home"});
  ASSERT_TRUE(t.wait_pane(0, with({emoji + std::string(35, 'x'), "x"}), "4,0"));
  // Past the family's five code points: after its picture.
  t.send_keys({"Right", "Right", "Right", "Right", "Right"});
  ASSERT_TRUE(t.wait_pane(0, with({emoji + std::string(35, 'x'), "x"}), "4,2"));
  // ASCII after U+200D: tmux gives it its column, and joins the next emoji
  // to the cell before it instead.
  t.send_keys({"Left"});
  t.type("y");
  ASSERT_TRUE(t.wait_pane_if([&](const std::vector<std::string>& rows, const std::string& at) {
    return at == "4,3" && rows.size() > 6 && rows[5] == "xx" && rows[6].empty() &&
           std::equal(above.begin(), above.end(), rows.begin());
  }));
  t.send_keys({"BSpace"});
  ASSERT_TRUE(t.wait_pane(0, with({emoji + std::string(35, 'x'), "x"}), "4,2"));
  t.send_keys({"End"});
  // Typed one at a time, each once the last is drawn, as a person types. A
  // burst of keys makes redraws faster than tmux takes them in, and on a
  // loaded machine tmux then drew the family's sequence apart in about half
  // the runs (a stray prompt row above the line, no shell row lost); typed
  // one at a time, never.
  for (int i = 1; i <= 40; ++i) {
    t.type("y");
    std::string at = std::to_string(5 + (1 + i) / 40) + "," + std::to_string((1 + i) % 40);
    ASSERT_TRUE(t.wait_pane_if([&](const std::vector<std::string>&, const std::string& cursor) {
      return cursor == at;
    })) << "after "
        << i << " y";
  }
  ASSERT_TRUE(
      t.wait_pane(0, with({emoji + std::string(35, 'x'), "x" + std::string(39, 'y'), "y"}), "6,1"));
  t.send_keys({"BSpace", "BSpace"});
  ASSERT_TRUE(
      t.wait_pane(0, with({emoji + std::string(35, 'x'), "x" + std::string(38, 'y')}), "5,39"));
  EXPECT_EQ(t.history_size(), 0);
}

}  // namespace
