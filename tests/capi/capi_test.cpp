// The C interface in process, on the editor tests' stand-ins (fake terminal,
// captured console): the lines it hands out and errno when it hands out none,
// the bytes of a read against the opt-in layer's own read, the history
// functions and the history file, completion by cycling, hints with their
// colours, the mask, the multiplexed form's state fields, and the key-code
// printer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capi/linenoise.h"
#include "extras/extras.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace capi_test {
namespace {

using readline::Runes;
using readline::extras::Editor;
using zem::String;

// What a call of linenoise gave and wrote.
struct Got {
  bool null = false;  // it gave NULL
  int err = 0;        // errno then
  std::string line;   // the line it gave
  std::string out;    // everything written
};

Got c_read(const std::string& input, const char* prompt = "> ") {
  zem::test::CapturedConsole console(input);
  errno = 0;
  char* line = linenoise(prompt);
  Got g;
  g.err = errno;
  g.out = console.out();
  if (line == nullptr) {
    g.null = true;
  } else {
    g.line = line;
    std::free(line);  // malloc'd: free must take it
  }
  return g;
}

// The same keys through the opt-in layer's own read: the bytes the C
// interface must write, but for the row it ends on after keys other than
// Enter.
std::string editor_out(Editor& e, const std::string& input, String prompt = "> ") {
  zem::test::CapturedConsole console(input);
  readline::Reading r = e.read(prompt);
  std::string out = console.out();
  if (e.record().interactive && r.ending != readline::ReadStep::line_ended) {
    out += "\n";
  }
  return out;
}

std::string errno_name(int e) {
  switch (e) {
    case 0:
      return "0";
    case EAGAIN:
      return "EAGAIN";
    case ENOENT:
      return "ENOENT";
    case EINVAL:
      return "EINVAL";
    case EBUSY:
      return "EBUSY";
    default:
      return std::to_string(e);
  }
}

class CApiTest : public editor_test::EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    env_.set_screen_rows(24);
    env_.fresh_c_api();
  }
};

// How each ending of a read comes out: the line without its newline, or NULL
// with errno saying why; and the bytes are the layer's own read's, with the
// cursor put on a row of its own after an ending other than Enter.
TEST_F(CApiTest, EndingsGiveTheLineOrNullWithErrno) {
  struct Case {
    std::string input;
    bool terminal;
    const char* line;  // null for NULL
    int err;           // errno with NULL
  };
  const std::vector<Case> cases = {
      {"abc\r", true, "abc", 0},
      {"h\xc3\xa9llo \xe4\xb8\xad\r", true, "h\xc3\xa9llo \xe4\xb8\xad", 0},
      {"ab\x1b[D\x1b[Dx\r", true, "xab", 0},
      {"\r", true, "", 0},
      {"\x03", true, nullptr, EAGAIN},
      {"abc\x03", true, nullptr, EAGAIN},
      {"\x04", true, nullptr, ENOENT},
      {"abc\x04", true, "abc", 0},
      {"", true, nullptr, ENOENT},
      {"abc", true, nullptr, ENOENT},
      {"abc\n", false, "abc", 0},
      {"abc", false, "abc", 0},
      {"", false, nullptr, ENOENT},
      {"ab\x03", false, nullptr, EAGAIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.input)
                                    << (c.terminal ? " on a terminal" : " off a terminal"));
    fake_.is_terminal = c.terminal;
    Got got = c_read(c.input);
    Editor e;
    EXPECT_EQ(got.out, editor_out(e, c.input));
    if (c.line == nullptr) {
      EXPECT_TRUE(got.null) << "gave \"" << got.line << "\"";
      EXPECT_EQ(errno_name(got.err), errno_name(c.err));
    } else {
      EXPECT_FALSE(got.null) << "errno " << errno_name(got.err);
      EXPECT_EQ(got.line, c.line);
    }
  }
}

// Lines do not go into the history by themselves; added ones come back with
// Up, newest first; a copy of the newest is refused; the oldest go beyond
// the maximum, 100 unless set.
TEST_F(CApiTest, HistoryIsTheProgramsToFill) {
  EXPECT_EQ(c_read("typed\r").line, "typed");
  EXPECT_EQ(c_read("\x1b[A\r").line, "") << "a line read went into the history";

  EXPECT_EQ(linenoiseHistoryAdd("one"), 1);
  EXPECT_EQ(linenoiseHistoryAdd("two"), 1);
  EXPECT_EQ(linenoiseHistoryAdd("two"), 0);
  EXPECT_EQ(linenoiseHistoryAdd("one"), 1);
  EXPECT_EQ(linenoiseHistoryAdd("h\xc3\xa9"), 1);
  EXPECT_EQ(c_read("\x1b[A\r").line, "h\xc3\xa9");
  EXPECT_EQ(c_read("\x1b[A\x1b[A\r").line, "one");
  EXPECT_EQ(c_read("\x1b[A\x1b[A\x1b[A\r").line, "two");
  EXPECT_EQ(c_read("\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\x1b[A\r").line, "one");

  EXPECT_EQ(linenoiseHistorySetMaxLen(0), 0);
  EXPECT_EQ(linenoiseHistorySetMaxLen(-3), 0);
  EXPECT_EQ(linenoiseHistorySetMaxLen(2), 1);
  EXPECT_EQ(c_read("\x1b[A\x1b[A\x1b[A\x1b[A\r").line, "one") << "more than 2 entries kept";
  EXPECT_EQ(linenoiseHistoryAdd("three"), 1);
  EXPECT_EQ(c_read("\x1b[A\x1b[A\x1b[A\r").line, "h\xc3\xa9");
}

TEST_F(CApiTest, HistoryKeepsAHundredUnlessSet) {
  for (int i = 1; i <= 101; ++i) {
    ASSERT_EQ(linenoiseHistoryAdd(("e" + std::to_string(i)).c_str()), 1);
  }
  std::string ups;
  for (int i = 0; i < 120; ++i) {
    ups += "\x1b[A";
  }
  EXPECT_EQ(c_read(ups + "\r").line, "e2");
}

// The file: written whole, private, in the editor's format; read back into
// the history after what it holds already, as each line added would be; a
// missing or malformed file leaves the history as it was.
TEST_F(CApiTest, HistoryFileRoundTrip) {
  zem::test::TempDir dir("zem-capi");
  ASSERT_TRUE(dir.made());
  std::string path = dir.path() + "/history";
  ASSERT_EQ(linenoiseHistoryAdd("first"), 1);
  ASSERT_EQ(linenoiseHistoryAdd("back\\slash"), 1);
  ASSERT_EQ(linenoiseHistoryAdd("two\nrows"), 1);
  ASSERT_EQ(linenoiseHistorySave(path.c_str()), 0);
  EXPECT_EQ(zem::test::read_file(path), "first\nback\\\\slash\ntwo\\nrows\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  env_.fresh_c_api();
  ASSERT_EQ(linenoiseHistoryAdd("before"), 1);
  ASSERT_EQ(linenoiseHistoryLoad(path.c_str()), 0);
  EXPECT_EQ(c_read("\x1b[A\r").line, "two\nrows");
  EXPECT_EQ(c_read("\x1b[A\x1b[A\r").line, "back\\slash");
  EXPECT_EQ(c_read("\x1b[A\x1b[A\x1b[A\r").line, "first");
  EXPECT_EQ(c_read("\x1b[A\x1b[A\x1b[A\x1b[A\r").line, "before");

  errno = 0;
  EXPECT_EQ(linenoiseHistoryLoad((dir.path() + "/missing").c_str()), -1);
  EXPECT_EQ(errno_name(errno), "ENOENT");
  // A file that is no history file (a folder) fails and leaves the history
  // as it was; a line the file cannot give (an unknown escape) is skipped and
  // the good ones are loaded.
  errno = 0;
  EXPECT_EQ(linenoiseHistoryLoad(dir.path().c_str()), -1);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(c_read("\x1b[A\r").line, "two\nrows") << "a failed load changed the history";
  std::ofstream(dir.path() + "/bad") << "fine\nbad \\q escape\n";
  EXPECT_EQ(linenoiseHistoryLoad((dir.path() + "/bad").c_str()), 0);
  EXPECT_EQ(c_read("\x1b[A\r").line, "fine");
  errno = 0;
  EXPECT_EQ(linenoiseHistorySave((dir.path() + "/no/such/folder").c_str()), -1);
  EXPECT_EQ(errno_name(errno), "ENOENT");
}

// At most the maximum is written, and read.
TEST_F(CApiTest, HistoryFileKeepsTheMaximum) {
  zem::test::TempDir dir("zem-capi");
  ASSERT_TRUE(dir.made());
  std::string path = dir.path() + "/history";
  for (const char* entry : {"a", "b", "c", "d"}) {
    ASSERT_EQ(linenoiseHistoryAdd(entry), 1);
  }
  ASSERT_EQ(linenoiseHistorySetMaxLen(3), 1);
  ASSERT_EQ(linenoiseHistorySave(path.c_str()), 0);
  EXPECT_EQ(zem::test::read_file(path), "b\nc\nd\n");
  env_.fresh_c_api();
  ASSERT_EQ(linenoiseHistorySetMaxLen(2), 1);
  ASSERT_EQ(linenoiseHistoryLoad(path.c_str()), 0);
  EXPECT_EQ(c_read("\x1b[A\x1b[A\x1b[A\r").line, "c");
}

// The completion callback: what it was called with, and what it offers.
std::vector<std::string> g_asked;
void complete_word(const char* text, linenoiseCompletions* lc) {
  g_asked.emplace_back(text);
  std::string typed = text;
  std::size_t start = typed.rfind(' ') == std::string::npos ? 0 : typed.rfind(' ') + 1;
  for (const char* word : {"hello", "help", "he\xe4\xb8\xad"}) {
    if (std::string(word).compare(0, typed.size() - start, typed, start) == 0) {
      linenoiseAddCompletion(lc, (typed.substr(0, start) + word).c_str());
    }
  }
}

// The same candidates as the layer's completion, for its own read.
readline::extras::Completions layer_complete(const Runes& line, std::int32_t caret, void*) {
  Runes before;
  before.append(line.begin(), caret);
  linenoiseCompletions lc{0, nullptr};
  complete_word(std::string(readline::Array_rune_string(before).view()).c_str(), &lc);
  readline::extras::Completions c;
  c.replace = caret;
  for (std::size_t i = 0; i < lc.len; ++i) {
    c.candidates.push(String::copy_of(lc.cvec[i]));
    std::free(lc.cvec[i]);
  }
  std::free(lc.cvec);
  return c;
}

// Tab shows each candidate in the line, then the line as typed; Escape goes
// back to it; another key takes the candidate shown. The callback gets the
// text before the caret, and what follows the caret stays.
TEST_F(CApiTest, TabCyclesThroughTheCandidates) {
  linenoiseSetCompletionCallback(&complete_word);
  struct Case {
    std::string input;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"he\t\r", "hello"},
      {"he\t\t\r", "help"},
      {"he\t\t\t\r", "he\xe4\xb8\xad"},
      {"he\t\t\t\t\r", "he"},
      {"he\t\t\t\t\t\r", "hello"},
      {"he\t\x1b\x1b\r", "he"},
      {"say hel\tX\r", "say helloX"},
      {"hZ\x1b[D\t\r", "helloZ"},
      {"x\t\r", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    g_asked.clear();
    Got got = c_read(c.input);
    EXPECT_EQ(got.line, c.line);
    ASSERT_FALSE(g_asked.empty());
    Editor e;
    e.set_completion(&layer_complete);
    e.set_completion_cycles(true);
    EXPECT_EQ(got.out, editor_out(e, c.input));
  }
  g_asked.clear();
  EXPECT_EQ(c_read("hZ\x1b[D\t\r").line, "helloZ");
  EXPECT_EQ(g_asked, std::vector<std::string>{"h"});

  linenoiseSetCompletionCallback(nullptr);
  Editor plain;
  EXPECT_EQ(c_read("he\t\r").out, editor_out(plain, "he\t\r"));
}

// The hint callback: the line it was called with, and the colour and bold
// it chooses for the call.
std::string g_hint_line;
int g_color = -1;
int g_bold = 0;
char g_hint_text[] = "llo";
std::vector<void*> g_freed;
char* hint_for(const char* line, int* color, int* bold) {
  EXPECT_EQ(*color, -1);
  EXPECT_EQ(*bold, 0);
  g_hint_line = line;
  *color = g_color;
  *bold = g_bold;
  return std::strcmp(line, "he") == 0 ? g_hint_text : nullptr;
}
void free_hint(void* hint) {
  g_freed.push_back(hint);
}

TEST_F(CApiTest, HintsDrawnWithTheColourTheCallbackChose) {
  linenoiseSetHintsCallback(&hint_for);
  struct Case {
    int color;
    int bold;
    const char* sgr;
  };
  for (const Case& c : {Case{-1, 0, "2"}, Case{35, 0, "35"}, Case{35, 1, "1;35"}, Case{-1, 1, "1"},
                        Case{92, 0, "92"}}) {
    SCOPED_TRACE(testing::Message() << "color " << c.color << ", bold " << c.bold);
    g_color = c.color;
    g_bold = c.bold;
    Got got = c_read("he\r");
    EXPECT_EQ(got.line, "he");
    EXPECT_NE(got.out.find("he\x1b[" + std::string(c.sgr) + "mllo\x1b[0m"), std::string::npos)
        << testing::PrintToString(got.out);
    EXPECT_EQ(g_hint_line, "he");
  }
  // Freed once for each time it was drawn, and only when asked.
  EXPECT_TRUE(g_freed.empty());
  linenoiseSetFreeHintsCallback(&free_hint);
  g_color = 35;
  g_bold = 0;
  (void)c_read("he\r");
  ASSERT_EQ(g_freed.size(), 1u);
  EXPECT_EQ(g_freed[0], static_cast<void*>(g_hint_text));

  // Masked: stars, and no hint.
  linenoiseMaskModeEnable();
  Got masked = c_read("he\r");
  EXPECT_EQ(masked.line, "he");
  EXPECT_NE(masked.out.find("> **"), std::string::npos) << testing::PrintToString(masked.out);
  EXPECT_EQ(masked.out.find("he"), std::string::npos) << testing::PrintToString(masked.out);
  linenoiseMaskModeDisable();
  EXPECT_NE(c_read("he\r").out.find("> he\x1b[35mllo"), std::string::npos);
  linenoiseSetHintsCallback(nullptr);
  linenoiseSetFreeHintsCallback(nullptr);
}

// While a candidate is shown, the hint is the candidate's.
TEST_F(CApiTest, HintFollowsTheCandidateShown) {
  linenoiseSetCompletionCallback(&complete_word);
  linenoiseSetHintsCallback(&hint_for);
  g_color = 35;
  g_bold = 0;
  Got got = c_read("he\t\r");
  EXPECT_EQ(got.line, "hello");
  EXPECT_EQ(g_hint_line, "hello");
  EXPECT_EQ(got.out.find("hellollo"), std::string::npos) << testing::PrintToString(got.out);
  linenoiseSetHintsCallback(nullptr);
}

// Either setting draws a long line the same way: over as many rows as it
// needs.
TEST_F(CApiTest, MultiLineEitherWayWraps) {
  env_.set_screen_columns(20);
  std::string input = "a line longer than twenty columns\x01\x05\r";
  Editor e;
  std::string want = editor_out(e, input);
  EXPECT_NE(want.find("\x1b[1A"), std::string::npos) << "the line does not wrap";
  for (int ml : {1, 0}) {
    linenoiseSetMultiLine(ml);
    Got got = c_read(input);
    EXPECT_EQ(got.line, "a line longer than twenty columns");
    EXPECT_EQ(got.out, want) << "multi-line " << ml;
  }
}

TEST_F(CApiTest, ClearScreenWritesTheClearSequences) {
  zem::test::CapturedConsole console;
  linenoiseClearScreen();
  EXPECT_EQ(console.chunks(), std::vector<std::string>{"\x1b[1;1H\x1b[H\x1b[J"});
}

// The multiplexed form: the state's fields follow the line after each key;
// the buffer holds what fits, cut at a character; the line given at the end
// is the whole line.
TEST_F(CApiTest, StateFieldsFollowTheLine) {
  ASSERT_EQ(linenoiseHistoryAdd("old"), 1);
  zem::test::CapturedConsole console("a\xc3\xa9\xe4\xb8\xad\x1b[D\x1b[D\x1b[Aq\x1b[Bz\r");
  char buf[6];
  std::memset(buf, 'x', sizeof buf);
  linenoiseState ls{};
  const char* prompt = "p> ";
  ASSERT_EQ(linenoiseEditStart(&ls, -1, -1, buf, sizeof buf, prompt), 0);
  // The program waits for input itself: nothing may wait in the stream.
  EXPECT_EQ(console.pending(), "");
  EXPECT_EQ(console.flushed(), "p> ");
  EXPECT_EQ(ls.ifd, 0);
  EXPECT_EQ(ls.ofd, 1);
  EXPECT_EQ(ls.buf, buf);
  EXPECT_EQ(ls.buflen, sizeof buf);
  EXPECT_EQ(ls.prompt, prompt);
  EXPECT_EQ(ls.plen, 3u);
  EXPECT_EQ(ls.cols, 80u);
  EXPECT_EQ(ls.len, 0u);
  EXPECT_EQ(ls.pos, 0u);
  EXPECT_STREQ(buf, "");
  struct After {
    const char* buf;  // what the buffer shows
    std::size_t pos;  // the caret in bytes
    int history_index;
  };
  const std::vector<After> steps = {
      {"a", 1, 0},         {"a\xc3\xa9", 3, 0},
      {"a\xc3\xa9", 3, 0},  // 中 does not fit in 5 bytes and a NUL
      {"a\xc3\xa9", 3, 0},  // left of 中
      {"a\xc3\xa9", 1, 0},  // left of é
      {"old", 3, 1},       {"oldq", 4, 1},
      {"a\xc3\xa9", 3, 0},  // back to the line typed, the caret at its end, which the buffer cuts
      {"a\xc3\xa9", 3, 0},  // z after 中: the buffer still ends before 中
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "key " << i);
    char* got = linenoiseEditFeed(&ls);
    ASSERT_EQ(got, linenoiseEditMore);
    EXPECT_EQ(console.pending(), "");
    EXPECT_STREQ(buf, steps[i].buf);
    EXPECT_EQ(ls.len, std::strlen(steps[i].buf));
    EXPECT_EQ(ls.pos, steps[i].pos);
    EXPECT_EQ(ls.history_index, steps[i].history_index);
  }
  char* line = linenoiseEditFeed(&ls);
  ASSERT_NE(line, nullptr);
  ASSERT_NE(line, linenoiseEditMore);
  EXPECT_STREQ(line, "a\xc3\xa9\xe4\xb8\xadz");
  std::free(line);
  errno = 0;
  EXPECT_EQ(linenoiseEditFeed(&ls), nullptr) << "a line that ended went on";
  EXPECT_EQ(errno_name(errno), "EINVAL");
  linenoiseEditStop(&ls);
  EXPECT_EQ(c_read("\x1b[A\r").line, "old") << "the line went into the history";
}

// A buffer the line fills to its last byte but the NUL's.
TEST_F(CApiTest, StateBufferFilledExactly) {
  zem::test::CapturedConsole console("ab\xc3\xa9x\r");
  char buf[5];
  linenoiseState ls{};
  ASSERT_EQ(linenoiseEditStart(&ls, -1, -1, buf, sizeof buf, "> "), 0);
  for (const char* want : {"a", "ab", "ab\xc3\xa9", "ab\xc3\xa9"}) {
    ASSERT_EQ(linenoiseEditFeed(&ls), linenoiseEditMore);
    EXPECT_STREQ(buf, want);
  }
  EXPECT_EQ(ls.len, 4u);
  EXPECT_EQ(ls.pos, 4u);
  char* line = linenoiseEditFeed(&ls);
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "ab\xc3\xa9x");
  std::free(line);
  linenoiseEditStop(&ls);
}

// Keys that end the multiplexed form's line: NULL with errno as linenoise
// sets it, kept through linenoiseEditStop; the bytes are those of the
// blocking read.
TEST_F(CApiTest, FeedEndingsAndErrno) {
  struct Case {
    std::string input;
    const char* line;
    int err;
  };
  const std::vector<Case> cases = {
      {"ab\r", "ab", 0},         {"\x03", nullptr, EAGAIN}, {"ab\x03", nullptr, EAGAIN},
      {"\x04", nullptr, ENOENT}, {"ab\x04", "ab", 0},       {"ab", nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    std::string out;
    char* line = nullptr;
    int err = 0;
    {
      zem::test::CapturedConsole console(c.input);
      char buf[64];
      linenoiseState ls{};
      ASSERT_EQ(linenoiseEditStart(&ls, 0, 1, buf, sizeof buf, "> "), 0);
      do {
        errno = 0;
        line = linenoiseEditFeed(&ls);
      } while (line == linenoiseEditMore);
      linenoiseEditStop(&ls);
      err = errno;
      out = console.out();
    }
    if (c.line == nullptr) {
      EXPECT_EQ(line, nullptr);
      EXPECT_EQ(errno_name(err), errno_name(c.err));
    } else {
      ASSERT_NE(line, nullptr) << errno_name(err);
      EXPECT_STREQ(line, c.line);
      std::free(line);
    }
    EXPECT_EQ(out, c_read(c.input).out);
  }
}

// What the multiplexed form refuses, and the one edit at a time.
TEST_F(CApiTest, EditStartChecksAndOneEditAtATime) {
  char buf[16];
  linenoiseState ls{};
  for (int fds : {0, 1, 2}) {
    SCOPED_TRACE(fds);
    errno = 0;
    int in = fds == 0 ? 3 : 0;
    int out = fds == 1 ? 2 : 1;
    std::size_t size = fds == 2 ? 0 : sizeof buf;
    EXPECT_EQ(linenoiseEditStart(&ls, in, out, buf, size, "> "), -1);
    EXPECT_EQ(errno_name(errno), "EINVAL");
  }
  EXPECT_EQ(linenoiseEditStart(&ls, 0, 1, nullptr, sizeof buf, "> "), -1);

  zem::test::CapturedConsole console("ab");
  ASSERT_EQ(linenoiseEditStart(&ls, -1, -1, buf, sizeof buf, "> "), 0);
  EXPECT_EQ(linenoiseEditFeed(&ls), linenoiseEditMore);
  errno = 0;
  EXPECT_EQ(linenoise("other> "), nullptr);
  EXPECT_EQ(errno_name(errno), "EBUSY");
  linenoiseState other{};
  errno = 0;
  EXPECT_EQ(linenoiseEditFeed(&other), nullptr);
  EXPECT_EQ(errno_name(errno), "EINVAL");
  // A second start ends the first edit.
  char buf2[16];
  ASSERT_EQ(linenoiseEditStart(&other, -1, -1, buf2, sizeof buf2, "2> "), 0);
  errno = 0;
  EXPECT_EQ(linenoiseEditFeed(&ls), nullptr);
  EXPECT_EQ(errno_name(errno), "EINVAL");
  EXPECT_EQ(linenoiseEditFeed(&other), linenoiseEditMore);
  EXPECT_STREQ(buf2, "b");
  linenoiseEditStop(&other);
  EXPECT_TRUE(editor_test::same_attrs(fake_.attrs, editor_test::cooked_attrs()))
      << "raw mode left on";
}

// Hide takes the prompt and the line off, Show draws them again; errno
// stays as the program left it.
TEST_F(CApiTest, HideAndShowAreTheEditorsOwn) {
  std::string c_out;
  {
    zem::test::CapturedConsole console("ab");
    char buf[16];
    linenoiseState ls{};
    ASSERT_EQ(linenoiseEditStart(&ls, -1, -1, buf, sizeof buf, "> "), 0);
    ASSERT_EQ(linenoiseEditFeed(&ls), linenoiseEditMore);
    ASSERT_EQ(linenoiseEditFeed(&ls), linenoiseEditMore);
    errno = EAGAIN;
    linenoiseHide(&ls);
    zem::print("output\n");
    linenoiseShow(&ls);
    EXPECT_EQ(errno, EAGAIN);
    linenoiseEditStop(&ls);
    c_out = console.out();
  }
  std::string editor_bytes;
  {
    zem::test::CapturedConsole console("ab");
    Editor e;
    e.start_read("> ");
    ASSERT_EQ(e.read_key(), readline::ReadStep::editing);
    ASSERT_EQ(e.read_key(), readline::ReadStep::editing);
    e.hide();
    zem::print("output\n");
    e.show();
    e.end_read();
    editor_bytes = console.out() + "\n";
  }
  EXPECT_EQ(c_out, editor_bytes);
  EXPECT_NE(c_out.find("> ab", c_out.find("output\n")), std::string::npos)
      << testing::PrintToString(c_out);
}

// The key-code printer: the bytes in hex and as characters, a row for bytes
// that come together, raw mode for its length, and nothing read past
// "quit".
TEST_F(CApiTest, PrintKeyCodesShowsBytesUntilQuit) {
  zem::test::CapturedConsole console("a\x1b[Aquit\x01rest\r");
  linenoisePrintKeyCodes();
  std::string out = console.out();
  EXPECT_NE(out.find("\n61 1b 5b 41 71 75 69 74  a ESC [ A q u i t\r\n"), std::string::npos)
      << testing::PrintToString(out);
  EXPECT_EQ(out.find("01"), std::string::npos) << "read past quit";
  EXPECT_TRUE(editor_test::same_attrs(fake_.attrs, editor_test::cooked_attrs()));
  EXPECT_EQ(fake_.sets, 2) << "raw mode not entered and left";
  // What follows is the next reader's: Ctrl-A, and a line.
  char* line = linenoise("> ");
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "rest");
  std::free(line);
}

// A read on a thread of the program's own, which the collector does not
// know: it joins the collector and reads.
TEST_F(CApiTest, ReadsOnAnyThread) {
  ASSERT_EQ(linenoiseHistoryAdd("from main"), 1);
  Got got;
  std::thread reader([&got] { got = c_read("\x1b[A!\r"); });
  reader.join();
  EXPECT_EQ(got.line, "from main!");
}

}  // namespace
}  // namespace capi_test
