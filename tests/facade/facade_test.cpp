// zemline::LineEditor in process, held to readline::extras::Editor: the same
// keys through each, with the same program functions written once in the
// standard library's types and once in the editor's (completion with display
// texts and suffixes, hints, colours, the end of a multi-line input, a bound
// key), and every feature of the layer turned on alike, write the same bytes,
// give the same lines and leave the same history; the read in steps, the
// history file and output above the line likewise. A LineEditor in memory
// the collector does not scan, used on a thread of its own, still reads.
#include <gc.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "extras/extras.hpp"
#include "runtime/heap.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"
#include "zemline/line_editor.hpp"

namespace facade_test {
namespace {

using readline::Runes;
using readline::extras::Completions;
using readline::extras::Editor;
using zem::String;
using zemline::LineEditor;

const std::vector<std::string> kWords = {"help", "hello", "history", "中文", "中国"};

std::string utf8(const Runes& runes, std::int32_t from, std::int32_t to) {
  Runes part;
  part.append(runes.begin() + from, to - from);
  return std::string(readline::Array_rune_string(part).view());
}

// The completion of the last word, written for each side.
zemline::Completion std_complete(std::string_view line, std::size_t caret) {
  std::size_t start = caret;
  while (start > 0 && line[start - 1] != ' ') {
    --start;
  }
  zemline::Completion c;
  c.replace = caret - start;
  for (const std::string& w : kWords) {
    if (std::string_view(w).starts_with(line.substr(start, caret - start))) {
      c.candidates.push_back(w);
    }
  }
  return c;
}

Completions layer_complete(const Runes& line, std::int32_t caret, void*) {
  std::int32_t start = caret;
  while (start > 0 && line[start - 1] != ' ') {
    --start;
  }
  std::string typed = utf8(line, start, caret);
  Completions c;
  c.replace = caret - start;
  for (const std::string& w : kWords) {
    if (std::string_view(w).starts_with(typed)) {
      c.candidates.push(String::copy_of(w));
    }
  }
  return c;
}

// The same, with display texts, and a suffix of its own for "history".
zemline::Completion std_complete_more(std::string_view line, std::size_t caret) {
  zemline::Completion c = std_complete(line, caret);
  for (const std::string& w : c.candidates) {
    c.displays.push_back("<" + w + ">");
    c.suffixes.push_back(w == "history" ? "!" : "");
  }
  return c;
}

Completions layer_complete_more(const Runes& line, std::int32_t caret, void* context) {
  Completions c = layer_complete(line, caret, context);
  for (String w : c.candidates) {
    c.displays.push(String::copy_of("<" + std::string(w.view()) + ">"));
    c.suffixes.push(w.view() == "history" ? String("!") : String());
  }
  return c;
}

// The hint: the rest of a word the line's end starts.
std::string std_hint(std::string_view line) {
  std::size_t start = line.rfind(' ') == std::string_view::npos ? 0 : line.rfind(' ') + 1;
  std::string_view typed = line.substr(start);
  for (const std::string& w : kWords) {
    if (!typed.empty() && w.size() > typed.size() && std::string_view(w).starts_with(typed)) {
      return w.substr(typed.size());
    }
  }
  return "";
}

String layer_hint(const Runes& line, void*) {
  return String::copy_of(std_hint(utf8(line, 0, line.len())));
}

// The colours: the first word green, each 中 yellow (three bytes, one code
// point).
std::vector<zemline::Colour> std_colours(std::string_view line) {
  std::vector<zemline::Colour> out;
  std::size_t space = line.find(' ');
  out.push_back({0, space == std::string_view::npos ? line.size() : space, "32"});
  for (std::size_t at = line.find("中"); at != std::string_view::npos;
       at = line.find("中", at + 1)) {
    out.push_back({at, at + 3, "33"});
  }
  return out;
}

zem::Array<readline::Span> layer_colours(const Runes& line, void*) {
  zem::Array<readline::Span> out;
  std::int32_t space = 0;
  while (space < line.len() && line[space] != ' ') {
    ++space;
  }
  out.push(readline::Span{0, space, "32"});
  for (std::int32_t i = 0; i < line.len(); ++i) {
    if (line[i] == 0x4E2D) {
      out.push(readline::Span{i, i + 1, "33"});
    }
  }
  return out;
}

// Multi-line input is complete once it ends with ";".
bool std_complete_input(std::string_view line) {
  return line.ends_with(';');
}

bool layer_complete_input(const Runes& line, void*) {
  return !line.empty() && line[line.len() - 1] == ';';
}

// A bound key: ASCII letters in capitals, the caret after the first character.
bool std_upcase(std::string& line, std::size_t& caret) {
  for (char& c : line) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  caret = line.empty() ? 0 : 1;
  while (caret < line.size() && (static_cast<unsigned char>(line[caret]) & 0xC0) == 0x80) {
    ++caret;
  }
  return false;
}

bool layer_upcase(Runes& line, std::int32_t& caret, void*) {
  for (std::int32_t i = 0; i < line.len(); ++i) {
    if (line[i] >= 'a' && line[i] <= 'z') {
      line.set(i, line[i] - 'a' + 'A');
    }
  }
  caret = line.empty() ? 0 : 1;
  return false;
}

// The settings a case turns on, applied to either side.
struct Settings {
  bool complete = false;
  bool complete_more = false;
  bool cycles = false;
  bool hints = false;
  const char* hint_style = nullptr;
  bool mask = false;
  bool search = false;
  bool skip_empty = false;
  bool both_ways = false;
  bool emacs = false;
  bool graphemes = false;
  bool escape = false;
  bool paste = false;
  const char* suffix = nullptr;
  bool colours = false;
  bool multiline = false;
  bool bindings = false;
};

void apply(LineEditor& f, const Settings& s) {
  if (s.complete) {
    f.set_completion(s.complete_more ? &std_complete_more : &std_complete);
  }
  f.set_completion_cycles(s.cycles);
  if (s.hints) {
    f.set_hints(&std_hint);
  }
  if (s.hint_style != nullptr) {
    f.set_hint_style(s.hint_style);
  }
  f.set_mask(s.mask);
  f.set_search(s.search);
  f.set_skip_empty_history(s.skip_empty);
  f.set_search_both_ways(s.both_ways);
  f.set_emacs_keys(s.emacs);
  f.set_grapheme_moves(s.graphemes);
  f.set_escape_key(s.escape, 0);
  f.set_bracketed_paste(s.paste);
  if (s.suffix != nullptr) {
    f.set_completion_suffix(s.suffix);
  }
  if (s.colours) {
    f.set_highlighter(&std_colours);
  }
  if (s.multiline) {
    f.set_multiline(&std_complete_input);
    f.set_continuation_prompt(".. ");
  }
  if (s.bindings) {
    EXPECT_TRUE(f.bind("M-u", &std_upcase));
    EXPECT_TRUE(f.bind("C-o", "kill-line"));
    EXPECT_TRUE(f.unbind("C-l"));
    EXPECT_FALSE(f.bind("C-o", "no-such-action"));
    EXPECT_FALSE(f.bind("Q-x", &std_upcase));
  }
}

void apply(Editor& e, const Settings& s) {
  if (s.complete) {
    e.set_completion(s.complete_more ? &layer_complete_more : &layer_complete);
  }
  e.set_completion_cycles(s.cycles);
  if (s.hints) {
    e.set_hints(&layer_hint);
  }
  if (s.hint_style != nullptr) {
    e.set_hint_style(String::copy_of(s.hint_style));
  }
  e.set_mask(s.mask);
  e.set_search(s.search);
  e.record().skip_empty_history = s.skip_empty;
  e.set_search_both_ways(s.both_ways);
  e.set_emacs_keys(s.emacs);
  e.set_grapheme_moves(s.graphemes);
  e.set_escape_key(s.escape, 0);
  e.set_bracketed_paste(s.paste);
  if (s.suffix != nullptr) {
    e.set_completion_suffix(String::copy_of(s.suffix));
  }
  if (s.colours) {
    e.set_highlighter(&layer_colours);
  }
  if (s.multiline) {
    e.set_multiline(&layer_complete_input);
    e.set_continuation_prompt(".. ");
  }
  if (s.bindings) {
    EXPECT_TRUE(e.bind("M-u", &layer_upcase));
    EXPECT_TRUE(e.bind("C-o", "kill-line"));
    EXPECT_TRUE(e.unbind("C-l"));
  }
}

// What a read wrote, gave and how it ended.
struct Read {
  std::string out;
  std::vector<std::string> chunks;
  std::string line;
  int ending = -1;
};

Read facade_read(LineEditor& f, const std::string& input) {
  zem::test::CapturedConsole console(input);
  zemline::Reading r = f.read("> ");
  return Read{console.out(), console.chunks(), r.line, static_cast<int>(r.ending)};
}

Read layer_read(Editor& e, const std::string& input) {
  zem::test::CapturedConsole console(input);
  readline::Reading r = e.read("> ");
  return Read{console.out(), console.chunks(), std::string(r.line.view()),
              static_cast<int>(r.ending)};
}

// The layer's history as the facade gives it: oldest entry first.
std::vector<std::string> entries_of(Editor& e) {
  std::vector<std::string> out;
  const auto& h = e.record().history;
  for (std::int32_t slot = h.len() - 2; slot >= 1; --slot) {
    out.push_back(utf8(h[slot], 0, h[slot].len()));
  }
  return out;
}

class FacadeTest : public editor_test::EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    env_.set_screen_rows(24);
  }
};

// Each case: settings, then a run of reads on one editor of each kind.
TEST_F(FacadeTest, ReadsAsTheLayerReads) {
  struct Case {
    const char* name;
    Settings settings;
    std::vector<std::string> inputs;
  };
  const std::vector<Case> cases = {
      {"no feature",
       {},
       {"abc\r", "ab\x1b[Dx\x7f\x1b[C\r", "\t\x12tab\x04", "\x1b[A\x1b[Aedit\r", "\x03",
        "ends early"}},
      {"completion",
       {.complete = true},
       {"he\t\t\r", "his\t\r", "\xe4\xb8\xad\t\t\r", "say \xe4\xb8\xad\t\t\r",
        "say hel\tX\x1b[D\x1b[D\t\r", "zz\t\r"}},
      {"cycling",
       {.complete = true, .cycles = true},
       {"he\t\t\r", "he\t\x1b\x1b\r", "\xe4\xb8\xad\t\t\r", "say \xe4\xb8\xad\t\r"}},
      {"hints", {.hints = true}, {"he\r", "say his\x1b[D\r", "\xe4\xb8\xad\r"}},
      {"hint style", {.hints = true, .hint_style = "1;35"}, {"hi\r"}},
      {"mask", {.hints = true, .mask = true}, {"secret\r"}},
      {"search", {.search = true}, {"one\r", "two\r", "\x12o\x12\r", "\x12tw\x07\r"}},
      {"skip empty", {.skip_empty = true}, {"a\r", "\r", "\x1b[A\r"}},
      {"search both ways",
       {.search = true, .both_ways = true},
       {"one\r", "two\r", "\x12o\x12\x13\r", "\x12\x12\r", "\x1b[A\x1b[A\x13t\r"}},
      {"emacs keys and clusters",
       {.emacs = true, .graphemes = true},
       {"one two\x1b"
        "b\x0b\x19\x19\r",
        "ab\x14\x1f\x1b_\r", "e\xcc\x81x\x1b[D\x1b[DX\r", "ab\x18\x15\r"}},
      {"escape key",
       {.emacs = true, .escape = true},
       {"ab cd\x1b"
        "bX\r",
        "ab\x1b"}},
      {"paste", {.paste = true}, {"a\x1b[200~b\rc\x1b[201~\r", "\x1b[200~cut"}},
      {"suffixes and displays",
       {.complete = true, .complete_more = true, .suffix = " "},
       {"his\t\r", "he\t\t\r", "history\t\r"}},
      {"colours",
       {.colours = true},
       {"help \xe4\xb8\xadx\r", "\xe4\xb8\xad\xe4\xb8\xad a\x1b[D\r",
        "a \xe4\xb8\xad\xe4\xb8\xad\r"}},
      {"multi-line", {.multiline = true}, {"a\rb;\r", "x\x1b\ry;\x1b[A\x1b[A\r"}},
      {"bindings",
       {.bindings = true},
       {"\xe4\xb8\xad"
        "ab\x1bu!\r",
        "abc\x1b[D\x1b[D\x0f\r", "ab\x0c\r"}},
  };
  for (std::int32_t columns : {80, 12}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", width " << columns);
      zem::test::TestEnvironment width;
      width.set_screen_columns(columns);
      LineEditor f;
      Editor e;
      apply(f, c.settings);
      apply(e, c.settings);
      for (const std::string& in : c.inputs) {
        SCOPED_TRACE(testing::PrintToString(in));
        Read got = facade_read(f, in);
        Read want = layer_read(e, in);
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(got.chunks, want.chunks);
        EXPECT_EQ(got.line, want.line);
        EXPECT_EQ(got.ending, want.ending);
      }
      EXPECT_EQ(f.history(), entries_of(e));
    }
  }
}

TEST_F(FacadeTest, ReadLineGivesWhatTheLayerGives) {
  LineEditor f;
  Editor e;
  for (const std::string& in : {std::string("abc\r"), std::string("x\x04"), std::string("y")}) {
    zem::test::CapturedConsole c1(in);
    std::optional<std::string> got = f.read_line("> ");
    zem::test::CapturedConsole c2(in);
    zem::Result<String> want = e.read_line("> ");
    ASSERT_EQ(got.has_value(), want.ok()) << in;
    if (got.has_value()) {
      EXPECT_EQ(*got, std::string(want.value().view()));
    }
  }
}

// History in and out: the entries set come back oldest first and are what Up
// recalls, newest first; entries added are the newest.
TEST_F(FacadeTest, HistoryInAndOut) {
  LineEditor f;
  f.set_history({"first",
                 "s\xc3\xa9"
                 "cond",
                 "third"});
  EXPECT_EQ(f.history(), (std::vector<std::string>{"first",
                                                   "s\xc3\xa9"
                                                   "cond",
                                                   "third"}));
  EXPECT_EQ(facade_read(f, "\x1b[A\x1b[A\r").line,
            "s\xc3\xa9"
            "cond\n");
  f.add_history("added");
  EXPECT_EQ(f.history(), (std::vector<std::string>{"first",
                                                   "s\xc3\xa9"
                                                   "cond",
                                                   "third",
                                                   "s\xc3\xa9"
                                                   "cond",
                                                   "added"}));
  EXPECT_EQ(facade_read(f, "\x1b[A\r").line, "added\n");
  f.set_history({});
  EXPECT_TRUE(f.history().empty());
  EXPECT_EQ(facade_read(f, "\x1b[A\r").line, "\n");
}

// The history file through either: the same file, the same results.
TEST_F(FacadeTest, HistoryFileAsTheLayers) {
  zem::test::TempDir dir("zem-facade");
  ASSERT_TRUE(dir.made());
  std::string fpath = dir.path() + "/facade";
  std::string lpath = dir.path() + "/layer";
  LineEditor f;
  Editor e;
  zemline::HistoryResult fr = f.use_history_file(fpath, 2);
  zem::Result<std::int32_t> lr = e.use_history_file(String::copy_of(lpath), 2);
  EXPECT_TRUE(fr.ok);
  EXPECT_TRUE(lr.ok());
  for (const char* in : {"one\r", "two\\back\r", "three\r"}) {
    (void)facade_read(f, in);
    (void)layer_read(e, in);
  }
  EXPECT_EQ(zem::test::read_file(fpath), zem::test::read_file(lpath));
  EXPECT_EQ(zem::test::read_file(fpath), "one\ntwo\\\\back\nthree\n");
  fr = f.save_history();
  ASSERT_TRUE(fr.ok) << fr.error;
  EXPECT_EQ(fr.entries, 2);
  EXPECT_EQ(zem::test::read_file(fpath), "two\\\\back\nthree\n");
  fr = f.load_history();
  EXPECT_EQ(fr.entries, 2);
  EXPECT_EQ(f.history(), (std::vector<std::string>{"two\\back", "three"}));
  EXPECT_FALSE(f.history_error().has_value());

  // A file the layer cannot read at all (a folder) is refused alike, and
  // the history stays as it was.
  fr = f.use_history_file(dir.path(), 10);
  lr = e.use_history_file(String::copy_of(dir.path()), 10);
  EXPECT_FALSE(fr.ok);
  ASSERT_FALSE(lr.ok());
  EXPECT_EQ(fr.error, std::string(lr.error().message.view()));
  EXPECT_EQ(fr.code, lr.error().code);
  EXPECT_EQ(f.history(), (std::vector<std::string>{"two\\back", "three"}));

  // A failure of the system's: its errno comes through.
  ASSERT_TRUE(f.use_history_file(dir.path() + "/no/such/file", 10).ok);
  fr = f.save_history();
  EXPECT_FALSE(fr.ok);
  EXPECT_EQ(fr.code, ENOENT) << fr.error;
}

// The read in steps: the same steps, everything drawn handed on before the
// program waits, and line() and caret() follow the record's line after each.
TEST_F(FacadeTest, ReadInStepsAsTheLayers) {
  const std::string input = "a\xc3\xa9\x1b[Dz\r";
  std::vector<std::pair<std::string, std::size_t>> seen;
  std::vector<int> fsteps;
  std::string fout;
  {
    zem::test::CapturedConsole console(input);
    LineEditor f;
    f.start_read("> ");
    // The program waits for input itself: nothing may wait in the stream.
    EXPECT_EQ(console.pending(), "");
    EXPECT_EQ(console.flushed(), "> ");
    for (zemline::Step s = zemline::Step::editing; s == zemline::Step::editing;) {
      s = f.read_key();
      EXPECT_EQ(console.pending(), "");
      fsteps.push_back(static_cast<int>(s));
      seen.emplace_back(f.line(), f.caret());
    }
    f.print_above("above");
    f.end_read();
    fout = console.out();
  }
  std::vector<int> lsteps;
  std::string lout;
  {
    zem::test::CapturedConsole console(input);
    Editor e;
    e.start_read("> ");
    for (readline::ReadStep s = readline::ReadStep::editing; s == readline::ReadStep::editing;) {
      s = e.read_key();
      lsteps.push_back(static_cast<int>(s));
    }
    e.print_above("above");
    e.end_read();
    lout = console.out();
  }
  EXPECT_EQ(fsteps, lsteps);
  EXPECT_EQ(fout, lout);
  const std::vector<std::pair<std::string, std::size_t>> want = {
      {"a", 1}, {"a\xc3\xa9", 3}, {"a\xc3\xa9", 1}, {"az\xc3\xa9", 2}, {"az\xc3\xa9\n", 5}};
  EXPECT_EQ(seen, want);
}

// A LineEditor in memory from new, which the collector does not scan, keeps
// its editor through a collection: its history, its settings and its reads
// are as they were, while the blocks a collection frees are used again.
TEST_F(FacadeTest, EditorOutlivesACollectionWhileHeldFromNew) {
  auto f = std::make_unique<LineEditor>();
  f->set_history({"kept entry"});
  f->set_completion(&std_complete);
  GC_enable();
  GC_gcollect();
  for (int i = 0; i < 2000; ++i) {
    std::memset(zem::ScannedHeap::allocate(std::size_t{64} << (i % 6)), 0x5a,
                std::size_t{64} << (i % 6));
  }
  GC_disable();
  EXPECT_EQ(f->history(), std::vector<std::string>{"kept entry"});
  zem::test::CapturedConsole console("\x1b[A hi\t\r");
  EXPECT_EQ(f->read_line("> ").value_or("<none>"), "kept entry history\n");
}

// A LineEditor in memory from new, read on a thread the collector does not
// know; its destructor ends a read in steps left under way.
TEST_F(FacadeTest, AnywhereAndOnAnyThread) {
  auto f = std::make_unique<LineEditor>();
  f->set_completion(&std_complete);
  std::string line;
  std::thread reader([&] {
    zem::test::CapturedConsole console("hi\t\r");
    line = f->read_line("> ").value_or("<none>");
  });
  reader.join();
  EXPECT_EQ(line, "history\n");
  {
    zem::test::CapturedConsole console("ab");
    f->start_read("> ");
    EXPECT_EQ(f->read_key(), zemline::Step::editing);
    EXPECT_NE(fake_.attrs.c_lflag, editor_test::cooked_attrs().c_lflag) << "not raw";
    f.reset();
  }
  EXPECT_TRUE(editor_test::same_attrs(fake_.attrs, editor_test::cooked_attrs()));
}

}  // namespace
}  // namespace facade_test
