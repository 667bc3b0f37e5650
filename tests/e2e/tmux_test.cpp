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

// A private tmux server with one 40x10 session running a command. The server
// is killed when the object goes, whether the test passed or not.
class Tmux {
 public:
  // The command runs in a private directory; with create_out an empty file
  // "out" is made there first and watched for changes.
  explicit Tmux(const std::string& command, bool create_out = false) {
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
                     "-x",          "40",
                     "-y",          "10",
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

}  // namespace
