// The fuller key grammar a layer may choose for a read: the decoder's table
// of sequences and of what a key cut short is, and the read loop with it:
// keys whole, Alt keys, the Escape key after its time (on a pipe, where the
// wait is real), a split sequence still whole, bracketed pastes as one key
// (across steps, and at the end of the input), and the bracketed-paste mode
// of the terminal on for exactly the read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "editor/internal.hpp"
#include "editor/session.hpp"
#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

using readline::Key;
using readline::KeyForm;
using readline::KeyOptions;
using readline::ReadStep;
using readline::detail::DecodedKey;
using readline::detail::KeyDecoder;

struct Decoding {
  const char* name;
  std::u32string after_escape;  // code points after the ESC
  KeyForm form;
  bool alt;
  std::int32_t code;
  std::vector<std::int32_t> params;
  bool odd;
  Action action;
};

void PrintTo(const Decoding& d, std::ostream* os) {
  *os << d.name;
}

class KeyDecoderTest : public ::testing::TestWithParam<Decoding> {};

// Fed one code point at a time, the decoder decides exactly at the last one.
TEST_P(KeyDecoderTest, DecidesAtTheLastCodePoint) {
  const Decoding& d = GetParam();
  KeyDecoder decoder;
  std::optional<DecodedKey> got;
  for (std::size_t i = 0; i < d.after_escape.size(); ++i) {
    got = decoder.feed(static_cast<std::int32_t>(d.after_escape[i]));
    if (i + 1 < d.after_escape.size()) {
      ASSERT_FALSE(got.has_value()) << "decided early, at " << i;
    }
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->form, d.form);
  EXPECT_EQ(got->alt, d.alt);
  EXPECT_EQ(got->code, d.code);
  EXPECT_EQ(got->odd_params, d.odd);
  ASSERT_EQ(got->param_count, static_cast<std::int32_t>(d.params.size()));
  for (std::size_t i = 0; i < d.params.size(); ++i) {
    EXPECT_EQ(got->params[i], d.params[i]) << "parameter " << i;
  }
  EXPECT_EQ(got->action, d.action);
}

constexpr KeyForm kCsi = KeyForm::csi;
constexpr KeyForm kSs3 = KeyForm::ss3;
constexpr KeyForm kPlain = KeyForm::plain;

const Decoding kDecodings[] = {
    {"up", U"[A", kCsi, false, 'A', {}, false, Action::history_previous},
    {"down", U"[B", kCsi, false, 'B', {}, false, Action::history_next},
    {"right", U"[C", kCsi, false, 'C', {}, false, Action::move_cursor_right},
    {"left", U"[D", kCsi, false, 'D', {}, false, Action::move_cursor_left},
    {"home", U"[H", kCsi, false, 'H', {}, false, Action::move_cursor_begining},
    {"end", U"[F", kCsi, false, 'F', {}, false, Action::move_cursor_end},
    {"up_ss3", U"OA", kSs3, false, 'A', {}, false, Action::history_previous},
    {"left_ss3", U"OD", kSs3, false, 'D', {}, false, Action::move_cursor_left},
    {"home_ss3", U"OH", kSs3, false, 'H', {}, false, Action::move_cursor_begining},
    {"end_ss3", U"OF", kSs3, false, 'F', {}, false, Action::move_cursor_end},
    {"f1_ss3", U"OP", kSs3, false, 'P', {}, false, Action::nothing},
    {"home_vt", U"[1~", kCsi, false, '~', {1}, false, Action::move_cursor_begining},
    {"home_rxvt", U"[7~", kCsi, false, '~', {7}, false, Action::move_cursor_begining},
    {"insert", U"[2~", kCsi, false, '~', {2}, false, Action::overwrite},
    {"delete", U"[3~", kCsi, false, '~', {3}, false, Action::delete_right},
    {"end_vt", U"[4~", kCsi, false, '~', {4}, false, Action::move_cursor_end},
    {"end_rxvt", U"[8~", kCsi, false, '~', {8}, false, Action::move_cursor_end},
    {"page_up", U"[5~", kCsi, false, '~', {5}, false, Action::nothing},
    {"f5", U"[15~", kCsi, false, '~', {15}, false, Action::nothing},
    {"ctrl_right", U"[1;5C", kCsi, false, 'C', {1, 5}, false, Action::move_cursor_word_right},
    {"ctrl_left", U"[1;5D", kCsi, false, 'D', {1, 5}, false, Action::move_cursor_word_left},
    {"alt_right", U"[1;3C", kCsi, false, 'C', {1, 3}, false, Action::nothing},
    {"shift_up", U"[1;2A", kCsi, false, 'A', {1, 2}, false, Action::nothing},
    {"shift_delete", U"[3;2~", kCsi, false, '~', {3, 2}, false, Action::nothing},
    {"left_out_first", U"[;5C", kCsi, false, 'C', {0, 5}, false, Action::move_cursor_word_right},
    {"colon_parts", U"[1:2:3m", kCsi, false, 'm', {1, 2, 3}, false, Action::nothing},
    {"many_params", U"[1;2;3;4;5;6X", kCsi, false, 'X', {1, 2, 3, 4}, false, Action::nothing},
    {"huge_param", U"[123456789~", kCsi, false, '~', {99999}, false, Action::nothing},
    {"private", U"[?1;2c", kCsi, false, 'c', {1, 2}, true, Action::nothing},
    {"sgr_mouse", U"[<0;10;5M", kCsi, false, 'M', {0, 10, 5}, true, Action::nothing},
    {"intermediate", U"[1 q", kCsi, false, 'q', {1}, true, Action::nothing},
    {"paste_open", U"[200~", kCsi, false, '~', {200}, false, Action::nothing},
    {"alt_b", U"b", kPlain, true, 'b', {}, false, Action::nothing},
    {"ss3_any_final", U"Ox", kSs3, false, 'x', {}, false, Action::nothing},
    {"alt_backspace", U"\x7f", kPlain, true, 127, {}, false, Action::nothing},
    {"alt_enter", U"\r", kPlain, true, 13, {}, false, Action::nothing},
    {"alt_wide", U"中", kPlain, true, 0x4E2D, {}, false, Action::nothing},
    {"alt_up", U"\x1b[A", kCsi, true, 'A', {}, false, Action::nothing},
    {"alt_escape", U"\x1b\x1b", kPlain, true, 27, {}, false, Action::nothing},
    // A code point outside the grammar ends the sequence and goes with it.
    {"broken_csi", U"[1\x01", kCsi, false, 0, {}, false, Action::nothing},
    {"broken_csi_wide", U"[中", kCsi, false, 0, {}, false, Action::nothing},
    {"broken_ss3", U"O\r", kSs3, false, 0, {}, false, Action::nothing},
};

INSTANTIATE_TEST_SUITE_P(Sequences, KeyDecoderTest, ::testing::ValuesIn(kDecodings),
                         [](const ::testing::TestParamInfo<Decoding>& i) {
                           return std::string(i.param.name);
                         });

struct CutShort {
  std::u32string after_escape;
  KeyForm form;
  bool alt;
  std::int32_t code;
};

TEST(KeyDecoder, WhatCameBeforeTheRestStoppedComing) {
  const std::vector<CutShort> cases = {
      {U"", KeyForm::escape, false, 27},     // the Escape key
      {U"\x1b", KeyForm::escape, true, 27},  // Escape twice: Alt with Escape
      {U"[", kPlain, true, '['},             // Alt-[
      {U"O", kPlain, true, 'O'},             // Alt-O
      {U"[1", kCsi, false, 0},               // part of a sequence: nothing
      {U"[1;", kCsi, false, 0},
      {U"[?", kCsi, false, 0},
  };
  for (const CutShort& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.after_escape.size() << " code points after ESC");
    KeyDecoder decoder;
    for (char32_t cp : c.after_escape) {
      ASSERT_FALSE(decoder.feed(static_cast<std::int32_t>(cp)).has_value());
    }
    DecodedKey k = decoder.cut_short();
    EXPECT_EQ(k.form, c.form);
    EXPECT_EQ(k.alt, c.alt);
    EXPECT_EQ(k.code, c.code);
    EXPECT_EQ(k.action, Action::nothing);
  }
}

TEST(KeyDecoder, OnlyEsc200TildeOpensAPaste) {
  const std::vector<std::pair<std::u32string, bool>> cases = {
      {U"[200~", true},   {U"[201~", false},     {U"[200;1~", false},
      {U"[?200~", false}, {U"\x1b[200~", false}, {U"[200A", false},
  };
  for (const auto& [seq, opens] : cases) {
    KeyDecoder decoder;
    std::optional<DecodedKey> k;
    for (char32_t cp : seq) {
      k = decoder.feed(static_cast<std::int32_t>(cp));
    }
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(readline::detail::opens_paste(*k), opens) << seq.size();
  }
}

// A layer that only looks: it records every key and lets the record act
// (or acts itself on pastes, inserting their text), with the options the
// test gives.
class Probe : public readline::ReadHooks {
 public:
  explicit Probe(KeyOptions options) : options_(options) {}
  bool on_key(Readline& r, const Key& key, ReadStep& /*step*/) override {
    keys.push_back(key);
    if (key.form == KeyForm::paste) {
      pasted.emplace_back(key.text, key.text + key.text_len);
      for (std::int32_t i = 0; i < key.text_len; ++i) {
        r.text.push(key.text[i]);
      }
      r.caret = r.text.len();
      return true;
    }
    return false;
  }
  void on_redraw(const Readline&, readline::View&) override {}
  bool passes_text() const override { return false; }
  KeyOptions key_options() const override { return options_; }

  std::vector<Key> keys;
  std::vector<std::u32string> pasted;

 private:
  KeyOptions options_;
};

KeyOptions full(bool escape_key = false, bool paste = false, std::int32_t ms = 50) {
  KeyOptions o;
  o.full_grammar = true;
  o.escape_key = escape_key;
  o.bracketed_paste = paste;
  o.escape_timeout_ms = ms;
  return o;
}

// A whole read with the probe; the line (or "<ended>").
std::u32string read_with(Probe& probe, const std::string& input, std::string* out = nullptr) {
  zem::test::CapturedConsole console(input);
  Readline r;
  ReadStep st = readline::detail::run_read(r, "> ", &probe);
  if (out != nullptr) {
    *out = console.out();
  }
  if (st == ReadStep::input_ended) {
    return U"<ended>";
  }
  std::u32string line;
  for (std::int32_t c : r.text) {
    line += static_cast<char32_t>(c);
  }
  return line;
}

class KeyGrammarReadTest : public EditorTest {};

// The same bytes under either grammar: the record's leaves the parts of an
// unknown sequence in the line and swallows an Alt key with its letter; the
// fuller one takes each whole.
TEST_F(KeyGrammarReadTest, FullerGrammarTakesEverySequenceWhole) {
  struct Case {
    std::string input;
    std::u32string record;  // the line under the record's grammar
    std::u32string fuller;  // under the fuller one
  };
  const std::vector<Case> cases = {
      {"a\x1b[5~b\r", U"a~b\n", U"ab\n"},           // PageUp
      {"a\x1b[21~b\r", U"a~b\n", U"ab\n"},          // F10
      {"ab\x1b[Dc\r", U"acb\n", U"acb\n"},          // Left, both alike
      {"ab\x1bOD\x1bODc\r", U"abDDc\n", U"cab\n"},  // Left in application mode
      {"ab\x1b[1;5Dc\r", U"cab\n", U"cab\n"},       // Ctrl-Left, both alike
      {"ab\x1b[1;3Dc\r", U"abDc\n", U"abc\n"},      // Alt-Left
      {"a\x1b\x1b[Db\r", U"a[Db\n", U"ab\n"},       // Alt-Left as ESC ESC [ D
      {"ab\x1bxc\r", U"abc\n", U"abc\n"},           // Alt-x, both swallow it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    Probe record_grammar{KeyOptions{}};
    EXPECT_EQ(read_with(record_grammar, c.input), c.record);
    Probe fuller{full()};
    EXPECT_EQ(read_with(fuller, c.input), c.fuller);
  }
}

TEST_F(KeyGrammarReadTest, KeysCarryTheirFullerFields) {
  Probe probe{full()};
  read_with(probe,
            "\x1b"
            "b\x1b[1;5C\x1b\x7f"
            "x\x04");
  ASSERT_EQ(probe.keys.size(), 5u);
  EXPECT_EQ(probe.keys[0].form, KeyForm::plain);
  EXPECT_TRUE(probe.keys[0].alt);
  EXPECT_EQ(probe.keys[0].code, 'b');
  EXPECT_EQ(probe.keys[0].c, 27);
  EXPECT_EQ(probe.keys[0].bytes, 2);
  EXPECT_EQ(probe.keys[1].form, KeyForm::csi);
  EXPECT_EQ(probe.keys[1].param_count, 2);
  EXPECT_EQ(probe.keys[1].params[1], 5);
  EXPECT_EQ(probe.keys[1].action, Action::move_cursor_word_right);
  EXPECT_EQ(probe.keys[1].bytes, 6);
  EXPECT_TRUE(probe.keys[2].alt);
  EXPECT_EQ(probe.keys[2].code, 127);
  EXPECT_EQ(probe.keys[3].form, KeyForm::plain);
  EXPECT_FALSE(probe.keys[3].alt);
  EXPECT_EQ(probe.keys[3].code, 'x');
  EXPECT_EQ(probe.keys[3].action, Action::insert_character);
  EXPECT_EQ(probe.keys[4].action, Action::eof);
}

// The record's grammar makes the end of the input inside a sequence fatal;
// the fuller one gives what came as a key, and the read ends after it.
TEST_F(KeyGrammarReadTest, InputEndingInsideAKeyGivesWhatCame) {
  struct Case {
    std::string input;
    KeyForm form;
    bool alt;
    std::int32_t code;
  };
  const std::vector<Case> cases = {
      {"ab\x1b", KeyForm::escape, false, 27},
      {"ab\x1b[", KeyForm::plain, true, '['},
      {"ab\x1b[1;5", KeyForm::csi, false, 0},
      {"ab\x1b\xc3", KeyForm::escape, false, 27},  // inside a character after it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    Probe probe{full(true)};
    EXPECT_EQ(read_with(probe, c.input), U"<ended>");
    ASSERT_EQ(probe.keys.size(), 3u);
    EXPECT_EQ(probe.keys[2].form, c.form);
    EXPECT_EQ(probe.keys[2].alt, c.alt);
    EXPECT_EQ(probe.keys[2].code, c.code);
  }
}

TEST_F(KeyGrammarReadTest, APasteIsOneKeyWithItsTextAsItCame) {
  struct Case {
    std::string input;
    std::u32string pasted;
    std::u32string line;
  };
  const std::vector<Case> cases = {
      // Line feeds, carriage returns and Ctrl-D are text inside a paste.
      {"x\x1b[200~ab\rc\nd\x04\x1b[201~y\r", U"ab\rc\nd\x04", U"xab\rc\nd\x04y\n"},
      // An ESC inside, and a closing sequence that breaks off, are text.
      {"\x1b[200~a\x1b[201b\x1b[20\x1b[201~\r", U"a\x1b[201b\x1b[20", U"a\x1b[201b\x1b[20\n"},
      // UTF-8, and malformed bytes as the replacement character.
      {"\x1b[200~\xe4\xb8\xad\x80!\x1b[201~\r", U"中\uFFFD!", U"中\uFFFD!\n"},
      {"\x1b[200~\x1b[201~z\r", U"", U"z\n"},
      // No end: the end of the input ends it, nothing lost, the read over.
      {"\x1b[200~abc\x1b[20", U"abc\x1b[20", U"<ended>"},
      {"\x1b[200~ab\xe4\xb8", U"ab", U"<ended>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    Probe probe{full(false, true)};
    EXPECT_EQ(read_with(probe, c.input), c.line);
    ASSERT_EQ(probe.pasted.size(), 1u);
    EXPECT_EQ(probe.pasted[0], c.pasted);
  }
}

// The record's own grammar, unchosen, is as it always was: the paste's
// brackets are keys like any other.
TEST_F(KeyGrammarReadTest, WithoutTheFullerGrammarAPasteIsTyped) {
  KeyOptions o;
  o.bracketed_paste = true;  // not without full_grammar
  o.escape_key = true;
  Probe probe{o};
  std::string out;
  EXPECT_EQ(read_with(probe, "\x1b[200~ab\x1b[201~\r", &out), U"0~ab1~\n");
  EXPECT_TRUE(probe.pasted.empty());
  EXPECT_EQ(out.find("2004"), std::string::npos) << out;
}

TEST_F(KeyGrammarReadTest, PasteModeIsOnForExactlyTheRead) {
  Probe probe{full(false, true)};
  std::string out;
  read_with(probe, "ab\r", &out);
  EXPECT_EQ(out.rfind("\x1b[?2004h> ", 0), 0u) << out;
  ASSERT_GE(out.size(), 8u);
  EXPECT_EQ(out.substr(out.size() - 8), "\x1b[?2004l") << out;
  EXPECT_EQ(out.find("2004", 4), out.size() - 5);  // no other
  // Off a terminal nothing asks for it.
  fake_.is_terminal = false;
  Probe off{full(false, true)};
  read_with(off, "ab\r", &out);
  EXPECT_EQ(out.find("2004"), std::string::npos) << out;
}

// What had reached the terminal when Ctrl-Z stopped the process.
zem::test::CapturedConsole* g_console = nullptr;
std::string g_at_stop;
void note_stop(bool) {
  g_at_stop = g_console->flushed();
}

TEST_F(KeyGrammarReadTest, CtrlZTurnsPasteModeOffForTheShellAndOnAgain) {
  zem::test::CapturedConsole console(
      "a\x1a"
      "b\r");
  g_console = &console;
  env_.on_stop(&note_stop);
  Probe probe{full(false, true)};
  Readline r;
  EXPECT_EQ(readline::detail::run_read(r, "> ", &probe), ReadStep::line_ended);
  std::string out = console.out();
  ASSERT_GE(g_at_stop.size(), 8u);
  EXPECT_EQ(g_at_stop.substr(g_at_stop.size() - 8), "\x1b[?2004l") << g_at_stop;
  // Back on before the line is drawn again.
  std::string after = out.substr(g_at_stop.size());
  EXPECT_EQ(after.rfind("\x1b[?2004h", 0), 0u) << after;
  EXPECT_EQ(r.text, runes(U"ab\n"));
  g_console = nullptr;
}

class EscapeTimeTest : public EditorTest {
 protected:
  // A read in steps on the pipe, with the probe; the test calls read_key.
  void start(Probe& probe) {
    console_ = std::make_unique<zem::test::CapturedConsole>(
        "", zem::test::CapturedConsole::Input::open_pipe);
    r_.start_read("> ", &probe);
  }
  void TearDown() override {
    r_.end_read();
    console_.reset();
    EditorTest::TearDown();
  }

  std::unique_ptr<zem::test::CapturedConsole> console_;
  Readline r_;
};

// An ESC and nothing after it: read_key waits the Escape key's time, no
// longer, and gives the Escape key; a key after it is a key of its own.
TEST_F(EscapeTimeTest, ALoneEscIsTheEscapeKeyOnceItsTimeIsUp) {
  Probe probe{full(true, false, 30)};
  start(probe);
  console_->feed("\x1b");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  ASSERT_EQ(probe.keys.size(), 1u);
  EXPECT_EQ(probe.keys[0].form, KeyForm::escape);
  EXPECT_FALSE(probe.keys[0].alt);
  console_->feed("x");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  ASSERT_EQ(probe.keys.size(), 2u);
  EXPECT_EQ(probe.keys[1].form, KeyForm::plain);
  EXPECT_FALSE(probe.keys[1].alt);
  EXPECT_EQ(r_.text, runes(U"x"));
  // Within the time, ESC and a key are the key with Alt.
  console_->feed("\x1by");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  ASSERT_EQ(probe.keys.size(), 3u);
  EXPECT_TRUE(probe.keys[2].alt);
  EXPECT_EQ(probe.keys[2].code, 'y');
  EXPECT_EQ(r_.text, runes(U"x"));
}

// A sequence whose rest comes a moment after its ESC (as a pty may split
// it) is still one key, as long as it comes within the time.
TEST_F(EscapeTimeTest, ASplitSequenceIsStillWhole) {
  Probe probe{full(true, false, 5000)};
  start(probe);
  console_->feed("ab\x1b");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    console_->feed("[D");
  });
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  later.join();
  ASSERT_EQ(probe.keys.size(), 3u);
  EXPECT_EQ(probe.keys[2].form, KeyForm::csi);
  EXPECT_EQ(probe.keys[2].action, Action::move_cursor_left);
  EXPECT_EQ(r_.caret, 1);
}

// Without the Escape key, an ESC waits for the next key however long it
// takes, and read_key does not wait for it.
TEST_F(EscapeTimeTest, WithoutTheEscapeKeyAnEscWaitsForItsKey) {
  Probe probe{full(false)};
  start(probe);
  console_->feed("\x1b");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  EXPECT_TRUE(probe.keys.empty());
  console_->feed("b");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  ASSERT_EQ(probe.keys.size(), 1u);
  EXPECT_TRUE(probe.keys[0].alt);
  EXPECT_EQ(probe.keys[0].code, 'b');
}

// A paste whose rest is not there yet waits across steps, never blocking.
TEST_F(EscapeTimeTest, APasteGoesOnAcrossSteps) {
  Probe probe{full(true, true, 30)};
  start(probe);
  console_->feed("\x1b[200~one\r");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  EXPECT_TRUE(probe.pasted.empty());
  console_->feed("two\x1b[20");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  EXPECT_TRUE(probe.pasted.empty());
  console_->feed("1~!");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  ASSERT_EQ(probe.pasted.size(), 1u);
  EXPECT_EQ(probe.pasted[0], U"one\rtwo");
  EXPECT_EQ(r_.read_key(), ReadStep::editing);
  EXPECT_EQ(r_.text, runes(U"one\rtwo!"));
  console_->end_input();
  EXPECT_EQ(r_.read_key(), ReadStep::input_ended);
}

}  // namespace
}  // namespace editor_test
