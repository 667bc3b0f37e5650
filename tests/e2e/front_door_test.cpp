// End-to-end: the quiet build steps of the front door (scripts/logged, which
// `make run` and `make test` run each step through). On a terminal a step's
// progress is one line, rewritten as it goes and erased at its end, so that
// what runs next (zemline, under `make run`) starts on a clean row; elsewhere
// (CI's logs) a step that succeeds prints nothing. The whole output goes to
// the log either way, and its end is shown when the step fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/process.hpp"
#include "tests/e2e/pty_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace {

using e2e::PtyOptions;
using e2e::PtySession;

const std::string kLogged = std::string(ZEMLINE_SOURCE_DIR) + "/scripts/logged";

// A build step as Ninja prints it when its output is no terminal, the
// compile's path longer than any terminal the tests use; it exits with its
// first argument.
const std::string kStepOutput =
    "[0/3] Re-checking globbed directories...\n"
    "[1/3] Building CXX object editor/CMakeFiles/zem_readline.dir/a/long/way/down/record.cpp.o\n"
    "warning: unused variable x\n"
    "[2/3] Building CXX object editor/CMakeFiles/zem_readline.dir/render.cpp.o\n"
    "[3/3] Linking CXX executable bin/zemline\n";

// A folder with the step in it and room for its log.
class Step {
 public:
  Step() : dir_("zem-e2e-logged") {
    if (!dir_.made()) {
      ADD_FAILURE() << "no temporary folder";
      return;
    }
    std::ofstream(path()) << "#!/bin/sh\nprintf '%s' '" << kStepOutput << "'\n"
                          << "echo 'error: the compiler said no' >&2\nexit \"$1\"\n";
    chmod(path().c_str(), 0700);
  }
  std::string path() const { return dir_.path() + "/step"; }
  std::string log() const { return dir_.path() + "/build/build.log"; }
  std::string logged() const { return zem::test::read_file(log()); }

 private:
  zem::test::TempDir dir_;
};

const std::string kWholeOutput = kStepOutput + "error: the compiler said no\n";

PtyOptions on_terminal(const std::string& command, const char* term = "xterm") {
  PtyOptions o;
  o.argv = {"/bin/sh", "-c", command};
  o.cols = 40;
  o.env = {{"TERM", term}};
  o.unset_env = {"ZEMCHILD"};
  return o;
}

// The progress lines a transcript shows: what each carriage return writes
// before the erase to the end of its row.
std::vector<std::string> progress_lines(const std::string& transcript) {
  std::vector<std::string> lines;
  for (std::size_t at = transcript.find('\r'); at != std::string::npos;
       at = transcript.find('\r', at + 1)) {
    std::size_t end = transcript.find("\x1b[K", at);
    if (end != std::string::npos && transcript.find('\r', at + 1) >= end) {
      lines.push_back(transcript.substr(at + 1, end - at - 1));
    }
  }
  return lines;
}

// `make run` on a terminal: the build step, then the program. Each step was
// shown on one row (cut in the middle, so that the file it works on is still
// seen), and nothing of them is left before the prompt.
TEST(FrontDoor, OnATerminalTheProgressLineIsGoneBeforeTheProgramStarts) {
  Step step;
  PtySession s(
      on_terminal(kLogged + " " + step.log() + " " + step.path() + " 0 && exec " + ZEMLINE_PATH));
  ASSERT_TRUE(s.wait_for("asdf"));
  ASSERT_TRUE(s.wait_attrs(e2e::is_raw));
  s.send("ok");
  ASSERT_TRUE(s.wait_rows(0, {"asdf", "ok"}, {1, 2})) << s.describe();
  std::vector<std::string> shown =
      progress_lines(s.transcript().substr(0, s.transcript().find("asdf")));
  ASSERT_EQ(shown.size(), 5u) << s.describe();  // four steps, then the erase
  const char* starts[] = {"[0/3] Re-checking", "[1/3] Building", "[2/3] Building", "[3/3] Linking"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(shown[i].rfind(starts[i], 0), 0u) << shown[i];
    EXPECT_LT(shown[i].size(), static_cast<std::size_t>(s.cols())) << shown[i];
  }
  EXPECT_TRUE(shown[1].ends_with("/record.cpp.o")) << shown[1];
  EXPECT_EQ(shown[4], "");
  EXPECT_TRUE(e2e::commits(s, "ok"));
  EXPECT_EQ(step.logged(), kWholeOutput);
}

TEST(FrontDoor, AFailedStepShowsTheEndOfItsLogOnAClearedRow) {
  Step step;
  PtySession s(on_terminal(kLogged + " " + step.log() + " " + step.path() + " 3"));
  e2e::ExitStatus st = s.wait_exit();
  EXPECT_TRUE(st.normal(3)) << st << "\n" << s.describe();
  e2e::Screen screen = s.screen();
  EXPECT_EQ(screen.row(0).rfind("failed: ", 0), 0u) << screen.dump();
  EXPECT_TRUE(
      s.transcript().ends_with("[3/3] Linking CXX executable bin/zemline\r\n"
                               "error: the compiler said no\r\n"))
      << s.describe();
  EXPECT_EQ(step.logged(), kWholeOutput);
}

// No terminal (a CI log, a pipe), or one that cannot rewrite a line: nothing
// but the failure, ever.
TEST(FrontDoor, WithoutATerminalOnlyAFailurePrints) {
  for (int status : {0, 3}) {
    SCOPED_TRACE("exit " + std::to_string(status));
    Step step;
    e2e::Child child =
        e2e::start(e2e::Stdin::closed, e2e::Stdout::pipe,
                   {step.log(), step.path(), std::to_string(status)}, kLogged.c_str());
    std::string out;
    e2e::Ended e = e2e::finish(child, nullptr, e2e::into(out), e2e::deadline_in());
    EXPECT_TRUE(e.reaped.exited_with(status)) << e2e::describe_status(e.reaped);
    EXPECT_EQ(out, "");
    if (status == 0) {
      EXPECT_EQ(e.err, "");
    } else {
      EXPECT_EQ(e.err, "failed: " + step.path() + " 3  (whole output in " + step.log() + ")\n" +
                           kWholeOutput);
    }
    EXPECT_EQ(step.logged(), kWholeOutput);
  }
  {
    SCOPED_TRACE("TERM=dumb");
    Step step;
    PtySession s(on_terminal(kLogged + " " + step.log() + " " + step.path() + " 0", "dumb"));
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_TRUE(st.normal(0)) << st;
    EXPECT_EQ(s.transcript(), "") << s.describe();
  }
}

}  // namespace
