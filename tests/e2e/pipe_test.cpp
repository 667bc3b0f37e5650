// End-to-end: zemline with standard input a pipe. Exact bytes on standard
// output, the fatal-error report on standard error and the exit status, for
// typed lines, the keys that end a line, malformed and cut-short input, and the
// editing keys (which redraw even without a terminal, while plain typing does
// not).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/process.hpp"

namespace {

using namespace std::string_literals;

// A hang guard only: a passing run takes a small fraction of it.
constexpr std::chrono::seconds kDeadline{20};

struct Outcome {
  std::string out;
  std::string err;
  e2e::Reaped reaped;

  bool exited_with(int code) const { return reaped.exited_with(code); }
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
  return os << e2e::describe_status(r.reaped) << "\nstdout: " << visible(r.out)
            << "\nstderr: " << r.err;
}

// Runs zemline with the given bytes on standard input (a pipe, closed after
// the last byte) and extra arguments; collects both output streams.
Outcome run_zemline(std::string_view input, const std::vector<std::string>& args = {}) {
  Outcome run;
  e2e::Child child = e2e::start(e2e::Stdin::pipe, e2e::Stdout::pipe, args);
  e2e::Ended e = e2e::finish(child, e2e::bytes(std::string(input)), e2e::into(run.out),
                             e2e::deadline_in(kDeadline));
  run.err = std::move(e.err);
  run.reaped = e.reaped;
  return run;
}

// The same with standard input a regular file holding the bytes.
Outcome run_zemline_on_file(std::string_view input) {
  Outcome run;
  e2e::Child child =
      e2e::start(e2e::Stdin::file, e2e::Stdout::pipe, {}, ZEMLINE_PATH, std::string(input));
  e2e::Ended e = e2e::finish(child, nullptr, e2e::into(run.out), e2e::deadline_in(kDeadline));
  run.err = std::move(e.err);
  run.reaped = e.reaped;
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

// n bytes cycling through every printable byte, so that each of them meets
// every position of a block.
std::string printable_run(std::size_t n) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>(' ' + i % 95);
  }
  return s;
}

// Lines longer than what standard input reads at once, through a pipe and
// from a regular file: plain text taken in runs must give the same bytes as
// one key at a time, whatever ends the run.
TEST(PipeInput, LongLinesAreExactFromAPipeAndAFile) {
  const std::string a = printable_run(300'000);
  const std::string b = printable_run(150'001);
  struct Case {
    const char* name;
    std::string input;
    std::string out;
  };
  const Case cases[] = {
      {"plain", a + "\n", "asdf\n" + a + "\n \n"},
      {"multibyte after the run", a + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + b + "\n",
       "asdf\n" + a + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + b + "\n \n"},
      {"control keys inside the run", b + "\t" + a + "\x02" + b + "\n",
       "asdf\n" + b + a + b + "\n \n"},
      {"Ctrl-D ends it", a + "\x04" + "unread\n", "asdf\n" + a + " \n"},
      {"the rest stays unread", a + "\n" + b + "\n", "asdf\n" + a + "\n \n"},
  };
  for (const Case& c : cases) {
    for (bool file : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (file ? ", file" : ", pipe"));
      Outcome r = file ? run_zemline_on_file(c.input) : run_zemline(c.input);
      EXPECT_TRUE(r.out == c.out) << "stdout differs; " << r.out.size() << " bytes instead of "
                                  << c.out.size() << "; " << e2e::describe_status(r.reaped);
      EXPECT_TRUE(r.exited_with(0)) << e2e::describe_status(r.reaped) << "\n" << r.err;
      EXPECT_EQ(r.err, "");
    }
  }
}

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
    std::vector<std::string> lines = e2e::lines_of(r.err);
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
    std::vector<std::string> lines = e2e::lines_of(r.err);
    ASSERT_GE(lines.size(), 3u) << r;
    EXPECT_EQ(lines[0], "ZEM panic: Control sequence incomplete");
    EXPECT_TRUE(lines[1].starts_with("zem hash: ")) << lines[1];
    expect_backtrace(lines, 2, "Backtrace");
  }
}

}  // namespace
