// End-to-end: zemline with standard input a pipe. Exact bytes on standard
// output, the fatal-error report on standard error and the exit status, for
// typed lines, the keys that end a line, malformed and cut-short input, and the
// editing keys (which redraw even without a terminal, while plain typing does
// not).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// A hang guard only: a passing run takes a small fraction of it.
constexpr std::chrono::seconds kDeadline{20};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;         // as waitpid gives it
  bool timed_out = false;  // killed at the deadline

  bool exited_with(int code) const {
    return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code;
  }
  std::vector<std::string> err_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }
};

// Bytes with control characters spelled out, for failure messages.
std::string visible(std::string_view bytes) {
  std::string s;
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0x1b) {
      s += "<esc>";
    } else if (c == '\n') {
      s += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      s += "<" + std::to_string(c) + ">";
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

std::ostream& operator<<(std::ostream& os, const Outcome& r) {
  os << "status " << r.status;
  if (r.timed_out) {
    os << " (killed at the deadline)";
  } else if (WIFEXITED(r.status)) {
    os << " (exit " << WEXITSTATUS(r.status) << ")";
  } else if (WIFSIGNALED(r.status)) {
    os << " (signal " << WTERMSIG(r.status) << ")";
  }
  return os << "\nstdout: " << visible(r.out) << "\nstderr: " << r.err;
}

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reaps pid, killing it if it has not ended by the deadline.
int reap(pid_t pid, Clock::time_point deadline, bool& timed_out) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (poll(&p, 1, milliseconds_until(deadline)) < 0 && errno == EINTR) {
    }
    close(pidfd);
  }
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) {
    return status;
  }
  timed_out = true;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

// Runs zemline with the given bytes on standard input (a pipe, closed after
// the last byte) and extra arguments; collects both output streams.
Outcome run_zemline(std::string_view input, const std::vector<std::string>& args = {}) {
  int in[2];
  int out[2];
  int err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return {};
  }
  std::vector<std::string> argv_text{ZEMLINE_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // Lifted above 2 first: with a descriptor 0 to 2 closed in the runner, a
    // pipe end may have one of those numbers.
    int from[3] = {fcntl(in[0], F_DUPFD_CLOEXEC, 3), fcntl(out[1], F_DUPFD_CLOEXEC, 3),
                   fcntl(err[1], F_DUPFD_CLOEXEC, 3)};
    for (int fd = 0; fd < 3; ++fd) {
      dup2(from[fd], fd);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);  // a program that ends early must not end the runner

  Outcome run;
  Clock::time_point deadline = Clock::now() + kDeadline;
  std::size_t sent = 0;
  int to_child = in[1];
  int from_child[2] = {out[0], err[0]};
  std::string* sink[2] = {&run.out, &run.err};
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  while ((to_child >= 0 || from_child[0] >= 0 || from_child[1] >= 0) && !run.timed_out) {
    pollfd fds[3] = {
        {to_child, POLLOUT, 0}, {from_child[0], POLLIN, 0}, {from_child[1], POLLIN, 0}};
    int ready = poll(fds, 3, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      run.timed_out = true;
      break;
    }
    if (fds[0].revents != 0) {
      ssize_t n = write(to_child, input.data() + sent, input.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      }
      if (sent == input.size() || (n < 0 && errno != EAGAIN)) {
        close(to_child);
        to_child = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i + 1].revents == 0) {
        continue;
      }
      char buf[65536];
      ssize_t n = read(from_child[i], buf, sizeof buf);
      if (n > 0) {
        sink[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(from_child[i]);
        from_child[i] = -1;
      }
    }
  }
  for (int fd : {to_child, from_child[0], from_child[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  run.status = reap(pid, run.timed_out ? Clock::now() : deadline, run.timed_out);
  return run;
}

struct LineCase {
  const char* name;
  std::string input;
  std::string out;  // the whole of standard output
};

std::ostream& operator<<(std::ostream& os, const LineCase& c) {
  return os << c.name;
}

class PipeLine : public ::testing::TestWithParam<LineCase> {};

// Lines that end through Enter, Ctrl-J, Ctrl-D, Ctrl-C, NUL or a marker of
// malformed input: status 0, and the bytes after the end stay unread.
TEST_P(PipeLine, PrintsTheLineAndSucceeds) {
  const LineCase& c = GetParam();
  Outcome r = run_zemline(c.input);
  EXPECT_EQ(visible(r.out), visible(c.out)) << r;
  EXPECT_TRUE(r.exited_with(0)) << r;
  EXPECT_EQ(r.err, "") << r;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PipeLine,
    ::testing::Values(LineCase{"Enter", "abc\n", "asdf\nabc\n \n"},
                      LineCase{"CarriageReturn", "abc\rdef\n", "asdf\nabc\n \n"},
                      LineCase{"EnterOnEmptyLine", "\n", "asdf\n\n \n"},
                      LineCase{"CtrlD", "hi\x04", "asdf\nhi \n"},
                      LineCase{"CtrlDFirst", "\x04", "asdf\n \n"},
                      LineCase{"CtrlDLeavesTheRestUnread", "hi\x04more\n", "asdf\nhi \n"},
                      LineCase{"CtrlC", "hi\x03", "asdf\nhi \n"},
                      LineCase{"NulEndsTheRead", "h\0zz\n"s, "asdf\nh \n"},
                      LineCase{"StrayContinuationByteEndsTheRead", "h\x80zz\n", "asdf\nh \n"},
                      LineCase{"BrokenPairEndsTheRead",
                               "h\xc3"
                               "Abc\n",
                               "asdf\nh \n"},
                      LineCase{"ByteFFEndsTheRead", "h\xff\n", "asdf\nh \n"},
                      // Input that ends inside a character reads as the code point 0.
                      LineCase{"EndInsideACharacter", "h\xe2\x82", "asdf\nh \n"},
                      LineCase{"ControlKeysWithoutActionChangeNothing",
                               "a\tb\x02\x0b"
                               "c\n",
                               "asdf\nabc\n \n"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// Text is inserted exactly as read; nothing but the prompt and the result is
// written for plain typing without a terminal.
INSTANTIATE_TEST_SUITE_P(
    Text, PipeLine,
    ::testing::Values(LineCase{"YDiaeresisIsALetter", "\xc3\xbf\n", "asdf\n\xc3\xbf\n \n"},
                      LineCase{"TwoAndThreeByteForms", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac\n",
                               "asdf\n\xc3\xa9t\xc3\xa9 \xe2\x82\xac\n \n"},
                      LineCase{"FourByteForm", "\xf0\x9f\x98\x80!\x04",
                               "asdf\n\xf0\x9f\x98\x80! \n"},
                      LineCase{"MixedScripts",
                               "\xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80"
                               "a\n",
                               "asdf\n\xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80"
                               "a\n \n"},
                      LineCase{"LongLine", std::string(5000, 'x') + "\n",
                               "asdf\n" + std::string(5000, 'x') + "\n \n"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// Editing keys are applied, and the operations they run redraw even without a
// terminal: up to the prompt's row (the prompt "asdf\n" leaves the cursor one
// row below where it began), column 1, erase, prompt and line, then the
// caret's column. Insertion and commit stay silent.
constexpr const char* kRedraw = "\x1b[1A\x1b[1G\x1b[0Jasdf\n";

INSTANTIATE_TEST_SUITE_P(
    Editing, PipeLine,
    ::testing::Values(LineCase{"Backspace",
                               "abx\x7f"
                               "c\n",
                               "asdf\n"s + kRedraw + "ab\x1b[3G" + "abc\n \n"},
                      LineCase{"CtrlH",
                               "abx\x08"
                               "c\n",
                               "asdf\n"s + kRedraw + "ab\x1b[3G" + "abc\n \n"},
                      LineCase{"LeftArrowThenInsert", "ab\x1b[Dc\n",
                               "asdf\n"s + kRedraw + "ab\x1b[2G" + "acb\n \n"},
                      LineCase{"CtrlAThenInsert",
                               "bc\x01"
                               "a\n",
                               "asdf\n"s + kRedraw + "bc\x1b[1G" + "abc\n \n"},
                      LineCase{"CtrlU", "xyz\x15ok\n", "asdf\n"s + kRedraw + "\x1b[1G" + "ok\n \n"},
                      LineCase{"CtrlW", "ab cd\x17x\n",
                               "asdf\n"s + kRedraw + "ab \x1b[4G" + "ab x\n \n"},
                      // An unknown sequence yields nothing and draws nothing; its last
                      // byte is consumed.
                      LineCase{"PageUpLeavesTilde", "a\x1b[5~b\n", "asdf\na~b\n \n"}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

TEST(PipeInput, ArgumentsAreIgnored) {
  Outcome plain = run_zemline("abc\n");
  Outcome with_args = run_zemline("abc\n", {"--help", "-x", "abc", ""});
  EXPECT_EQ(with_args.out, "asdf\nabc\n \n") << with_args;
  EXPECT_EQ(with_args.out, plain.out);
  EXPECT_TRUE(with_args.exited_with(0)) << with_args;
  EXPECT_EQ(with_args.err, "");
}

// The backtrace after the two report lines: "at " and the report text on the
// first line, "by " on the others, at most 25, ending with the process entry.
void expect_backtrace(const std::vector<std::string>& lines, std::size_t first,
                      const std::string& report) {
  ASSERT_GT(lines.size(), first) << "no backtrace";
  std::size_t count = lines.size() - first;
  EXPECT_LE(count, 25u);
  const std::string& top = lines[first];
  EXPECT_NE(top.find("at "), std::string::npos) << top;
  EXPECT_TRUE(top.ends_with(": " + report)) << top;
  for (std::size_t i = first + 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("by "), std::string::npos) << lines[i];
  }
  EXPECT_TRUE(lines.back().ends_with("main")) << lines.back();
}

// Standard input that ends before the line does: the report, status 1, and
// nothing of the partial line on standard output.
TEST(PipeInput, EndOfInputBeforeTheLineEndsIsReported) {
  for (const std::string& input : {""s, "abc"s, "abc\x7f"s, "\xc3\xa9"s}) {
    SCOPED_TRACE("input: " + visible(input));
    Outcome r = run_zemline(input);
    EXPECT_TRUE(r.exited_with(1)) << r;
    if (input.find('\x7f') == std::string::npos) {
      EXPECT_EQ(visible(r.out), "asdf\\n") << r;
    } else {
      // The redraw of Backspace was written before the end came.
      EXPECT_EQ(visible(r.out), visible("asdf\n"s + kRedraw + "ab\x1b[3G")) << r;
    }
    std::vector<std::string> lines = r.err_lines();
    ASSERT_GE(lines.size(), 3u) << r;
    EXPECT_EQ(lines[0], "ZEM panic: result not set ()");
    EXPECT_TRUE(lines[1].starts_with("zem hash: ")) << lines[1];
    EXPECT_EQ(lines[1].size(), std::strlen("zem hash: ") + 7) << lines[1];
    EXPECT_EQ(lines[1].find(' ', std::strlen("zem hash: ")), std::string::npos) << lines[1];
    expect_backtrace(lines, 2, "Backtrace");
  }
}

// Input that ends inside an escape sequence ends the program with its own
// report; the line typed so far is not printed.
TEST(PipeInput, EndInsideAnEscapeSequenceIsFatal) {
  for (const char* tail :
       {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;", "\x1b[1;5", "\x1b[2", "\x1b[3", "\x1b[4"}) {
    SCOPED_TRACE("input: ab" + visible(tail));
    Outcome r = run_zemline("ab"s + tail);
    EXPECT_TRUE(r.exited_with(1)) << r;
    EXPECT_EQ(visible(r.out), "asdf\\n") << r;
    std::vector<std::string> lines = r.err_lines();
    ASSERT_GE(lines.size(), 3u) << r;
    EXPECT_EQ(lines[0], "ZEM panic: Control sequence incomplete");
    EXPECT_TRUE(lines[1].starts_with("zem hash: ")) << lines[1];
    expect_backtrace(lines, 2, "Backtrace");
  }
}

}  // namespace
