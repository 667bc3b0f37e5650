// The C interface and the C++ facade as programs meet them, on a
// pseudo-terminal with the screen read back after each step: c_repl (the C
// example: completion by cycling, magenta hints, a history file, the
// multiplexed form in a select loop with output above the line, the mask,
// the key-code printer, the clear), c_probe (the blocking read on a thread of
// the program's own, errno after Ctrl-C and Ctrl-D, long lines through a
// pipe while the heap collects), and facade-demo, whose bytes must be the
// example's. The programs are the ones built here, or those named by
// ZEM_C_REPL, ZEM_C_PROBE, ZEM_FACADE_DEMO and ZEM_DEMO (the packaging test
// runs these tests on programs built against an installed tree).
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/process.hpp"
#include "tests/e2e/pty_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace {

using e2e::keys;
using e2e::PtyOptions;
using e2e::PtySession;
using e2e::Screen;
using zem::test::read_file;
using zem::test::TempDir;

std::string program(const char* variable, const char* built) {
  const char* named = std::getenv(variable);
  return named != nullptr && named[0] != '\0' ? named : built;
}

PtyOptions run(std::vector<std::string> argv, unsigned short cols = 40, unsigned short rows = 12) {
  PtyOptions o;
  o.argv = std::move(argv);
  o.cols = cols;
  o.rows = rows;
  return o;
}

class CRepl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.made()); }
  std::string history() const { return dir_.path() + "/history"; }
  std::vector<std::string> repl(std::vector<std::string> args = {}) const {
    std::vector<std::string> argv = {program("ZEM_C_REPL", C_REPL_PATH)};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(history());
    return argv;
  }
  TempDir dir_{"zem-c-repl"};
};

// Tab shows each word that completes the last one, in the line; after the
// last, the line as typed; Escape goes back to it; another key takes the
// word. The rest of a word is hinted in magenta while the caret is at the
// end.
TEST_F(CRepl, CompletionCyclesAndHintsAreMagenta) {
  PtySession s(run(repl()));
  ASSERT_TRUE(s.wait_rows(0, {"c>"}, {0, 3}));
  s.send("he");
  ASSERT_TRUE(s.wait_rows(0, {"c> hello"}, {0, 5}));
  Screen sc = s.screen();
  EXPECT_EQ(sc.fg_index(0, 4), -1) << "typed text coloured";
  EXPECT_EQ(sc.fg_index(0, 5), 5) << "the hint is not magenta\n" << sc.dump();
  EXPECT_EQ(sc.fg_index(0, 7), 5);
  s.send(keys("<tab>"));
  ASSERT_TRUE(s.wait_rows(0, {"c> hello"}, {0, 8}));
  s.send(keys("<tab>"));
  ASSERT_TRUE(s.wait_rows(0, {"c> help"}, {0, 7}));
  s.send(keys("<tab>"));  // the line as typed, hinted again
  ASSERT_TRUE(s.wait_rows(0, {"c> hello"}, {0, 5}));
  s.send(keys("<tab>"));
  ASSERT_TRUE(s.wait_rows(0, {"c> hello"}, {0, 8}));
  s.send(" wor");
  ASSERT_TRUE(s.wait_rows(0, {"c> hello wor"}, {0, 12}));
  s.send(keys("<enter>"));
  ASSERT_TRUE(s.wait_rows(0, {"c> hello wor", "echo: 'hello wor'", "c>"}, {2, 3}));
  s.send("say hi");
  ASSERT_TRUE(s.wait_rows(2, {"c> say history"}, {2, 9}));
  s.send(keys("<tab>"));
  ASSERT_TRUE(s.wait_rows(2, {"c> say history"}, {2, 14}));
  s.send(keys("<tab><esc><esc>"));  // hint, then Escape: back to "say hi"
  ASSERT_TRUE(s.wait_rows(2, {"c> say history"}, {2, 9}));
  s.send(keys("<c-u><c-d>"));
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal()) << st;
  EXPECT_EQ(read_file(history()), "hello wor\n");
}

// The history file from one run to the next; output of the program's own
// (a tick each 200 ms of quiet) printed above the line while it is edited,
// the line drawn again below it as it was.
TEST_F(CRepl, HistoryAcrossRunsAndOutputAboveTheLine) {
  {
    PtySession s(run(repl()));
    ASSERT_TRUE(s.wait_for("c> "));
    s.send(keys("one<enter>"));
    ASSERT_TRUE(s.wait_for("echo: 'one'"));
    s.send(keys("two<enter>"));
    ASSERT_TRUE(s.wait_for("echo: 'two'"));
    s.send(keys("<c-d>"));
    EXPECT_TRUE(s.wait_exit().normal());
  }
  EXPECT_EQ(read_file(history()), "one\ntwo\n");
  PtySession s(run(repl({"--ticks", "200"})));
  ASSERT_TRUE(s.wait_for("c> "));
  s.send(keys("<up>"));
  ASSERT_TRUE(s.wait_for("two"));
  s.send(keys("<up>"));
  // Some ticks, each above the line, which stays on the last row drawn.
  ASSERT_TRUE(s.wait_screen([](const Screen& sc) {
    int last = 0;
    while (last + 1 < sc.rows() && !sc.row(last + 1).empty()) {
      ++last;
    }
    return last >= 2 && sc.row(0) == "tick 1" && sc.row(1) == "tick 2" &&
           sc.row(last) == "c> one" && sc.cursor() == Screen::Pos{last, 6};
  })) << s.screen().dump();
  s.send(keys("<enter>"));
  ASSERT_TRUE(s.wait_for("echo: 'one'"));
  s.send(keys("<c-d>"));
  EXPECT_TRUE(s.wait_exit().normal());
  EXPECT_EQ(read_file(history()), "one\ntwo\none\n");
}

// With multi-line on, a long line wraps over the rows it needs; masked, the
// line shows as stars and is read as typed.
TEST_F(CRepl, MultiLineWrapsAndTheMaskHides) {
  PtySession s(run(repl({"--multiline"}), 20));
  ASSERT_TRUE(s.wait_for("c> "));
  s.send("abcdefghijklmnopqrstuvwxyz");
  ASSERT_TRUE(s.wait_rows(0, {"c> abcdefghijklmnopq", "rstuvwxyz"}, {1, 9}));
  s.send(keys("<c-a>"));
  ASSERT_TRUE(s.wait_rows(0, {"c> abcdefghijklmnopq", "rstuvwxyz"}, {0, 3}));
  s.send(keys("<enter>"));
  ASSERT_TRUE(s.wait_rows(
      0, {"c> abcdefghijklmnopq", "rstuvwxyz", "echo: 'abcdefghijklm", "nopqrstuvwxyz'", "c>"},
      {4, 3}));
  s.send(keys("<c-l>"));
  ASSERT_TRUE(s.wait_rows(0, {"c>"}, {0, 3}));
  s.send(keys("/mask<enter>"));
  ASSERT_TRUE(s.wait_rows(0, {"c> /mask", "c>"}, {1, 3}));
  s.send("pw");
  ASSERT_TRUE(s.wait_rows(0, {"c> /mask", "c> **"}, {1, 5}));
  s.send(keys("<enter>"));
  ASSERT_TRUE(s.wait_rows(0, {"c> /mask", "c> **", "echo: 'pw'", "c>"}, {3, 3}));
  s.send(keys("/unmask<enter>pw"));
  ASSERT_TRUE(s.wait_rows(3, {"c> *******", "c> pw"}, {4, 5}));
  s.send(keys("<c-u><c-d>"));
  EXPECT_TRUE(s.wait_exit().normal());
}

// The key-code printer between two reads, then the clear.
TEST_F(CRepl, KeyCodesThenClear) {
  PtySession s(run(repl(), 80));
  ASSERT_TRUE(s.wait_for("c> "));
  s.send(keys("/keycodes<enter>"));
  ASSERT_TRUE(s.wait_for("\"quit\" ends."));
  s.send(keys("<up>"));
  ASSERT_TRUE(s.wait_screen([](const Screen& sc) {
    return zem::test::rtrim(sc.row(2)) == "1b 5b 41                 ESC [ A";
  })) << s.screen().dump();
  s.send("quit");
  ASSERT_TRUE(s.wait_rows(
      0,
      {"c> /keycodes", "Key codes: each key's bytes in hex and as characters; \"quit\" ends.",
       "1b 5b 41                 ESC [ A", "71 75 69 74              q u i t", "c>"},
      {4, 3}))
      << s.screen().dump();
  s.send(keys("/clear<enter>"));
  ASSERT_TRUE(s.wait_rows(0, {"c>"}, {0, 3}));
  s.send(keys("<c-d>"));
  EXPECT_TRUE(s.wait_exit().normal());
}

// The multiplexed form on a pipe whose writer keeps it open: lines that
// came in one write are each handled at once. The select loop waits on
// descriptor 0, which cannot see what the input stream has buffered; read
// ahead, "second" waited there until the writer sent more or closed.
TEST_F(CRepl, PipedLinesThatCameTogetherAreHandledWhileThePipeStaysOpen) {
  std::vector<std::string> argv = repl();
  e2e::Child child =
      e2e::start(e2e::Stdin::pipe, e2e::Stdout::pipe,
                 std::vector<std::string>(argv.begin() + 1, argv.end()), argv[0].c_str());
  ASSERT_TRUE(child.started()) << child.error;
  const std::string two = "hello\nsecond\n";
  ASSERT_EQ(write(child.in, two.data(), two.size()), static_cast<ssize_t>(two.size()));
  std::string out;
  e2e::Deadline by = e2e::deadline_in();
  while (out.find("echo: 'second'") == std::string::npos) {
    pollfd readable{child.out, POLLIN, 0};
    char buf[4096];
    ssize_t n = 0;
    if (poll(&readable, 1, e2e::milliseconds_until(by)) <= 0 ||
        (n = read(child.out, buf, sizeof buf)) <= 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(out.find("echo: 'second'"), std::string::npos)
      << "with the pipe still open, only this came: " << out;
  e2e::Ended e = e2e::finish(child, e2e::bytes(""), e2e::into(out), e2e::deadline_in());
  EXPECT_TRUE(e.reaped.exited_with(0)) << e2e::describe_status(e.reaped) << "\n" << e.err;
  EXPECT_NE(out.find("echo: 'hello'"), std::string::npos) << out;
}

// Started in the background, the multiplexed form is stopped by its first
// change of the terminal; after `fg` the terminal is raw again and the line
// drawn before any key, as with the blocking read. Left cooked, the program's
// select saw no key until Enter, and the terminal echoed them meanwhile.
TEST_F(CRepl, StartedInTheBackgroundThenBroughtToTheForeground) {
  const std::string shell_prompt = "zem-prompt> ";
  PtyOptions o = run({"bash", "--norc", "--noprofile", "--noediting", "-i"}, 60);
  o.env = {{"PS1", shell_prompt}, {"HISTFILE", "/dev/null"}, {"TERM", "xterm"}};
  o.unset_env = {"ZEMCHILD", "PROMPT_COMMAND", "BASH_ENV", "ENV"};
  PtySession s(o);
  ASSERT_TRUE(s.wait_for(shell_prompt));
  std::string command;
  for (const std::string& arg : repl()) {
    command += arg + " ";
  }
  s.send(command + "&\r");
  // The shell reports the job stopped at the prompt after the stop.
  bool stopped = false;
  for (int i = 0; i < 100 && !stopped; ++i) {
    s.send("\r");
    stopped = s.wait_for("Stopped", e2e::deadline_in(std::chrono::milliseconds(100)));
  }
  ASSERT_TRUE(stopped) << s.describe();
  ASSERT_TRUE(s.wait_for(shell_prompt));
  s.send("fg\r");
  ASSERT_TRUE(s.wait_for("fg\r\n"));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw)) << e2e::describe_attrs(s.attrs());
  ASSERT_TRUE(s.wait_for("c> "));
  s.send("ab\r");
  ASSERT_TRUE(s.wait_for("echo: 'ab'"));
  s.send(keys("<c-d>"));
  ASSERT_TRUE(s.wait_for(shell_prompt));
  s.send("exit\r");
  EXPECT_FALSE(s.wait_exit().timed_out) << s.describe();
}

std::vector<std::string> probe(std::vector<std::string> args) {
  args.insert(args.begin(), program("ZEM_C_PROBE", C_PROBE_PATH));
  return args;
}

// The blocking read on a thread of the program's own: Ctrl-C gives NULL with
// EAGAIN and the next read starts on a row of its own, Ctrl-D a line that is
// not empty, then NULL with ENOENT on an empty one; hints in bold yellow,
// freed by the program's free; completion by cycling.
TEST(CProbe, BlockingReadOnAThread) {
  PtySession s(run(probe({"--thread", "--hints", "--complete"})));
  ASSERT_TRUE(s.wait_rows(0, {"probe>"}, {0, 7}));
  s.send("he");
  ASSERT_TRUE(s.wait_rows(0, {"probe> hello"}, {0, 9}));
  EXPECT_EQ(s.screen().fg_index(0, 9), 3) << s.screen().dump();
  EXPECT_NE(s.transcript().find("\x1b[1;33mllo\x1b[0m"), std::string::npos);
  s.send(keys("<c-c>"));
  ASSERT_TRUE(s.wait_rows(0, {"probe> he", "null: EAGAIN", "probe>"}, {2, 7}));
  s.send(keys("he<tab><tab>"));
  ASSERT_TRUE(s.wait_rows(2, {"probe> help"}, {2, 11}));
  s.send(keys("<c-d>"));
  ASSERT_TRUE(s.wait_rows(2, {"probe> help", "line 1: [help]", "added: 1", "probe>"}, {5, 7}));
  s.send(keys("<up><enter>"));
  ASSERT_TRUE(s.wait_rows(5, {"probe> help", "line 2: [help]", "added: 0", "probe>"}, {8, 7}));
  s.send(keys("<c-d>"));
  ASSERT_TRUE(s.wait_for("null: ENOENT"));
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal()) << st;
}

// Ctrl-Z with the read on a thread of the program's own: the process's stop
// may be taken by its other thread, and the reading thread ran on, giving
// the terminal raw mode back and drawing the line before the stop reached
// it. The terminal stayed raw while the process was stopped, and after the
// continue the line was drawn a second time. Several rounds, since it was a
// race the reading thread won most of the time.
TEST(CProbe, CtrlZOnAThreadStopsWithTheTerminalGivenBack) {
  PtySession s(run(probe({"--thread", "--hints"})));
  ASSERT_TRUE(s.wait_rows(0, {"probe>"}, {0, 7}));
  s.send("he");
  ASSERT_TRUE(s.wait_rows(0, {"probe> hello"}, {0, 9}));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    s.mark();
    s.send(keys("<c-z>"));
    ASSERT_TRUE(s.wait_proc_state(s.program_pid(), 'T'));
    std::size_t stopped_at = s.transcript().size();
    struct termios t = s.attrs();
    EXPECT_NE(t.c_lflag & ICANON, 0U) << "raw while stopped: " << e2e::describe_attrs(t);
    EXPECT_NE(t.c_lflag & ECHO, 0U) << "raw while stopped: " << e2e::describe_attrs(t);
    ASSERT_EQ(kill(s.program_pid(), SIGCONT), 0);
    ASSERT_TRUE(s.wait_attrs(e2e::is_raw)) << e2e::describe_attrs(s.attrs());
    ASSERT_TRUE(s.wait_for("probe> he"));
    s.read_until_idle(300);
    std::string after = s.transcript().substr(stopped_at);
    std::size_t drawn = 0;
    for (std::size_t at = after.find("probe> he"); at != std::string::npos;
         at = after.find("probe> he", at + 1)) {
      ++drawn;
    }
    EXPECT_EQ(drawn, 1U) << "the line drawn again after the continue: " << e2e::symbolise(after);
  }
  s.send(keys("<enter>"));
  ASSERT_TRUE(s.wait_for("line 1: [he]"));
  s.send(keys("<c-d>"));
  ASSERT_TRUE(s.wait_for("null: ENOENT"));
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal()) << st;
}

// Long lines through a pipe, read on a thread of the program's own while the
// heap collects (the thread fills the history before its first read): every
// line whole, the history (in the interface's static storage) intact, at
// most 100 entries of it kept.
TEST(CProbe, LongLinesOnAThreadWhileTheHeapCollects) {
  std::string input;
  for (int i = 1; i <= 150; ++i) {
    input += std::string(30000, static_cast<char>('a' + i % 26)) + "#" + std::to_string(i) + "\n";
  }
  for (int i = 0; i < 120; ++i) {
    input += "\x1b[A";
  }
  input += "\n";
  std::string prog = program("ZEM_C_PROBE", C_PROBE_PATH);
  e2e::Child child =
      e2e::start(e2e::Stdin::pipe, e2e::Stdout::pipe, {"--thread", "--fill", "200"}, prog.c_str());
  std::string out;
  e2e::Ended e = e2e::finish(child, e2e::bytes(input), e2e::into(out), e2e::deadline_in());
  ASSERT_TRUE(e.reaped.exited_with(0)) << e2e::describe_status(e.reaped) << "\n" << e.err;
  std::vector<std::string> lines = e2e::lines_of(out);
  int seen = 0;
  for (const std::string& l : lines) {
    seen += l.find(" bytes, [") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(seen, 151);
  std::string tail = std::string(17, 'a' + 51 % 26) + "#51";
  EXPECT_NE(
      out.find("line 151: 30003 bytes, [" + std::string(20, 'a' + 51 % 26) + "..." + tail + "]"),
      std::string::npos)
      << "Up did not reach entry 51, the oldest of 100 kept";
  EXPECT_NE(out.find("line 150: 30004 bytes, ["), std::string::npos);
  EXPECT_NE(out.find("collections: some"), std::string::npos) << "the heap never collected";
}

// facade-demo is zemline-demo on zemline::LineEditor and standard types: the
// same keys give the same bytes.
TEST(FacadeDemo, SameBytesAsTheExample) {
  const std::vector<std::string> steps = {"he",       "<tab>",   "<tab>",      "l",       "<enter>",
                                          "his<tab>", "<enter>", "<up>",       "<c-r>he", "<enter>",
                                          "x<c-c>",   "中",      "<tab><tab>", "<c-u>",   "<c-d>"};
  std::vector<std::string> transcripts;
  for (const std::string& prog :
       {program("ZEM_DEMO", ZEMLINE_DEMO_PATH), program("ZEM_FACADE_DEMO", FACADE_DEMO_PATH)}) {
    TempDir dir("zem-facade-demo");
    ASSERT_TRUE(dir.made());
    PtyOptions o = run({prog, dir.path() + "/history"}, 30);
    PtySession s(o);
    ASSERT_TRUE(s.wait_for("demo> "));
    for (const std::string& step : steps) {
      s.send(keys(step));
      (void)s.read_until_idle();
    }
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_TRUE(st.normal()) << prog << ": " << st;
    // Tab puts a space after the lone candidate "history"; the line dropped
    // with Ctrl-C is no line of the history.
    EXPECT_EQ(read_file(dir.path() + "/history"), "hell\nhistory \nhell\n");
    transcripts.push_back(s.transcript());
  }
  ASSERT_EQ(transcripts.size(), 2u);
  EXPECT_EQ(e2e::symbolise(transcripts[1]), e2e::symbolise(transcripts[0]));
}

}  // namespace

namespace {

// Long lines through a pipe while the heap collects: facade-demo, whose
// editor sits in memory from new, gives what zemline-demo gives, the history
// file included.
TEST(FacadeDemo, LongLinesThroughAPipeAsTheExample) {
  std::string input;
  for (int i = 1; i <= 150; ++i) {
    input += std::string(30000, static_cast<char>('a' + i % 26)) + "#" + std::to_string(i) + "\n";
  }
  for (int i = 0; i < 120; ++i) {
    input += "\x1b[A";
  }
  input += "\n";
  std::vector<std::string> outs;
  std::vector<std::string> files;
  for (const std::string& prog :
       {program("ZEM_DEMO", ZEMLINE_DEMO_PATH), program("ZEM_FACADE_DEMO", FACADE_DEMO_PATH)}) {
    TempDir dir("zem-facade-demo");
    ASSERT_TRUE(dir.made());
    e2e::Child child =
        e2e::start(e2e::Stdin::pipe, e2e::Stdout::pipe, {dir.path() + "/history"}, prog.c_str());
    std::string out;
    e2e::Ended e = e2e::finish(child, e2e::bytes(input), e2e::into(out), e2e::deadline_in());
    ASSERT_TRUE(e.reaped.exited_with(0)) << prog << ": " << e2e::describe_status(e.reaped) << "\n"
                                         << e.err;
    outs.push_back(out);
    files.push_back(read_file(dir.path() + "/history"));
  }
  EXPECT_TRUE(outs[0] == outs[1]) << "the outputs differ";
  EXPECT_TRUE(files[0] == files[1]) << "the history files differ";
  EXPECT_NE(outs[1].find(std::string(30000, 'a' + 1 % 26) + "#1\n"), std::string::npos);
  EXPECT_EQ(e2e::count_of(outs[1], "you said: "), 151u);
}

}  // namespace
