// Programs that embed the editor, as an embedder writes them: standard output
// left as the C library sets it up (line-buffered on a terminal), the record
// kept across reads, the opt-in layer with no feature or every feature on,
// a read in steps from a poll loop of the program's own that prints above the
// line from two threads, and the example program's exit when its output is
// lost. Under the sanitizer preset these programs are built with the
// sanitizers too.
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/process.hpp"
#include "tests/e2e/pty_session.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using e2e::keys;
using e2e::PtyOptions;
using e2e::PtySession;
using e2e::Screen;

// Printable text of n bytes, with spaces, that the tests can tell apart.
std::string text_of(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; text.size() < n; ++i) {
    text += static_cast<char>('a' + i % 26);
    if (i % 9 == 8) {
      text += ' ';
    }
  }
  text.resize(n);
  return text;
}

PtyOptions probe(std::vector<std::string> argv, unsigned short cols = 80) {
  PtyOptions o;
  o.argv = std::move(argv);
  o.cols = cols;
  o.unset_env = {"ZEMCHILD"};
  return o;
}

// Waits for the prompt and for raw mode: the program sits in its key read.
void wait_editing(PtySession& s, const std::string& prompt) {
  ASSERT_TRUE(s.wait_for(prompt));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw)) << e2e::describe_attrs(s.attrs());
}

// A line-buffered standard output used to overflow the C library's buffer
// after about a kilobyte of redraws: typed and pasted lines of 1 KiB and
// 64 KiB, each recalled with Up in the next read of the same record and
// committed again.
TEST(Embedding, LineBufferedOutputTakesLongLinesTypedPastedAndRecalled) {
  for (std::size_t size : {std::size_t{1024}, std::size_t{65536}}) {
    SCOPED_TRACE(size);
    std::string text = text_of(size);
    PtySession s(probe({PROMPT_PROBE_PATH, "> ", "2"}));
    ASSERT_NO_FATAL_FAILURE(wait_editing(s, "> "));
    if (size <= 1024) {
      for (std::size_t i = 0; i < text.size(); i += 64) {
        s.send(text.substr(i, 64));  // typed, a burst of keys at a time
        s.read_until_idle(20);
      }
    } else {
      s.send(text);  // pasted
    }
    s.send("\r");
    ASSERT_TRUE(s.wait_for(text + "\r\n \r\n"));
    s.send(keys("<up><enter>"));
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_TRUE(st.normal(0)) << st;
    EXPECT_TRUE(s.transcript().ends_with(text + "\r\n \r\n")) << "second line not committed whole";
  }
}

// The opt-in layer with no feature on takes every key in the record's own
// loop: the same screen as the record's for typed keys, pastes (one of them
// with Tabs and an unknown sequence inside), and a stop from outside with the
// continue, and the same line committed.
TEST(Embedding, TheLayerWithNoFeatureLeavesTheRecordsScreen) {
  std::string paste = text_of(3000);
  paste.insert(1500, "\t\t\x1b[5~");
  const std::vector<std::string> inputs = {
      "hello" + keys("<left><left>") + "X" + keys("<home>") + "Y" + keys("<end>"),
      text_of(4096),
      paste,
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in.size());
    std::vector<Screen> screens;
    std::vector<std::string> lines;
    std::vector<std::string> transcripts;
    for (const char* program : {PROMPT_PROBE_PATH, EDITOR_PROBE_PATH}) {
      std::vector<std::string> argv = {program, "> ", "1"};
      if (program == std::string(EDITOR_PROBE_PATH)) {
        argv.emplace_back("none");
      }
      PtyOptions o = probe(argv, 40);
      // In a job of its own under a parent of the fixture's, as a shell runs
      // it: the kernel drops a stop signal for a job nobody looks after.
      o.through_parent = true;
      o.program_own_group = true;
      PtySession s(o);
      ASSERT_NO_FATAL_FAILURE(wait_editing(s, "> "));
      s.send(in);
      s.read_until_idle(200);
      ASSERT_EQ(kill(s.program_pid(), SIGTSTP), 0);
      ASSERT_TRUE(s.wait_proc_state(s.program_pid(), 'T'));
      ASSERT_EQ(kill(s.program_pid(), SIGCONT), 0);
      ASSERT_TRUE(s.wait_attrs(e2e::is_raw)) << e2e::describe_attrs(s.attrs());
      s.read_until_idle(200);
      screens.push_back(s.screen());
      s.send("\r");
      e2e::ExitStatus st = s.wait_exit();
      EXPECT_TRUE(st.normal(0)) << st;
      lines.push_back(
          s.transcript().substr(s.transcript().rfind("\r\n", s.transcript().size() - 6)));
      transcripts.push_back(s.transcript());
    }
    ASSERT_EQ(transcripts.size(), 2u);
    EXPECT_EQ(screens[1].dump(), screens[0].dump());
    EXPECT_EQ(lines[1], lines[0]);
    if (in.size() < 100) {
      // Typed keys are drawn one by one whenever they arrive, so every byte
      // can be compared; how a paste arrives decides where it is drawn.
      EXPECT_EQ(e2e::symbolise(transcripts[1]), e2e::symbolise(transcripts[0]));
    }
  }
}

// With every feature on, a 64 KiB paste is drawn once, not once a key (which
// wrote 1.87 GB when the layer ran a loop of its own).
TEST(Embedding, EveryFeatureOnAPasteIsDrawnOnce) {
  std::string text = text_of(65536);
  PtySession s(probe({EDITOR_PROBE_PATH, "> ", "1", "all"}));
  ASSERT_NO_FATAL_FAILURE(wait_editing(s, "> "));
  std::size_t before = s.transcript().size();
  s.send(text);
  s.read_until_idle(300);
  EXPECT_LT(s.transcript().size() - before, std::size_t{2} << 20);
  EXPECT_TRUE(e2e::commits(s, text));
}

// The read in steps from a poll loop with a 100 ms timer: a lone Escape (the
// start of a sequence whose rest has not come) does not hold the loop up,
// and what it prints above the line, from its own thread and from another,
// never damages the line, which stays on the last row with the cursor on
// the caret.
TEST(Embedding, APollLoopKeepsItsTicksAndPrintsAboveTheLine) {
  for (const char* mode : {"main", "thread"}) {
    SCOPED_TRACE(mode);
    PtySession s(probe({STEP_PROBE_PATH, "> ", mode}, 40));
    ASSERT_NO_FATAL_FAILURE(wait_editing(s, "> "));
    s.send("ab\x1b");
    ASSERT_TRUE(s.wait_for("tick 3"));
    std::size_t at_escape = s.transcript().size();
    ASSERT_TRUE(s.wait_for("tick 8"));  // five more ticks with the Escape pending
    if (std::string(mode) == "thread") {
      EXPECT_NE(s.transcript().find("worker", at_escape), std::string::npos);
    }
    s.send("[D");  // the rest of Left
    s.send("X");
    ASSERT_TRUE(s.wait_screen([](const Screen& sc) {
      for (int row = 0; row < sc.rows(); ++row) {
        if (sc.row(row) == "> aXb") {
          return sc.cursor() == Screen::Pos{row, 4} &&
                 (row + 1 == sc.rows() || sc.row(row + 1).empty());
        }
      }
      return false;
    })) << s.describe();
    // Every other row holds one whole message: nothing printed into the line.
    Screen sc = s.screen();
    for (int row = 0; row < sc.rows(); ++row) {
      std::string r = sc.row(row);
      if (r.empty() || r == "> aXb") {
        continue;
      }
      EXPECT_TRUE(r.starts_with("tick ") || r.starts_with("worker ") || r.starts_with("> ")) << r;
    }
    s.send("\r");
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_TRUE(st.normal(0)) << st;
    EXPECT_TRUE(s.transcript().ends_with("aXb\r\n \r\n")) << s.describe();
  }
}

// The example program ends as zemline does when its output is lost, and
// says how to use it.
TEST(Embedding, TheExampleReportsLostOutputAndItsUsage) {
  zem::test::TempDir dir("embedding");
  std::string history = dir.path() + "/h";
  e2e::Child full =
      e2e::start(e2e::Stdin::pipe, e2e::Stdout::dev_full, {history}, ZEMLINE_DEMO_PATH);
  e2e::Ended lost = e2e::finish(full, e2e::bytes("hello\n"), nullptr, e2e::deadline_in());
  EXPECT_TRUE(lost.reaped.exited_with(1)) << e2e::describe_status(lost.reaped);
  EXPECT_NE(lost.err.find("write error on standard output: No space left on device"),
            std::string::npos)
      << lost.err;

  e2e::Child help = e2e::start(e2e::Stdin::pipe, e2e::Stdout::pipe, {"--help"}, ZEMLINE_DEMO_PATH);
  std::string out;
  e2e::Ended usage = e2e::finish(help, e2e::bytes(""), e2e::into(out), e2e::deadline_in());
  EXPECT_TRUE(usage.reaped.exited_with(0)) << e2e::describe_status(usage.reaped);
  EXPECT_TRUE(out.starts_with("usage: zemline-demo [HISTORY_FILE]\n")) << out;
}

}  // namespace
