// Fuzz target for the opt-in layer, in-process: an editor object with
// completion, hints and search turned on, over a history of its own. The
// first byte chooses the screen width and the second whether standard input
// counts as a terminal, and which of the other features are on (the emacs
// keys with clusters, the Escape key and search both ways; multi-line input
// with colours, bracketed paste, a completion suffix and bindings); the rest
// is the key stream of up to three reads.
//
// Checked after every read: caret within the line, at least two history
// slots, history_pos in range, raw mode left, every escape sequence written
// one of the editor's or the layer's (cursor moves, erase, column, dim and
// other attributes, attributes off, paste mode), and the line through the
// history file's escaping and back unchanged. The same bytes also go to the history line parser,
// which must give an entry or an error and nothing else. A failed check traps.
#define _GNU_SOURCE 1  // fopencookie
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/readline.hpp"
#include "extras/extras.hpp"
#include "extras/internal.hpp"
#include "fuzz/sinks.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/heap.hpp"
#include "terminal/termios.hpp"
#include "tests/support/test_environment.hpp"

namespace {

namespace tio = term::termios;
using readline::Readline;
using readline::Runes;
using readline::extras::Completions;
using readline::extras::Editor;
using zem::String;

void check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

// Every ESC starts ESC [ digits and ; then one of the finals the editor and
// the layer use; the prompt below has no escapes of its own.
void check_vocabulary(const std::string& s) {
  for (std::size_t i = s.find('\x1b'); i != std::string::npos; i = s.find('\x1b', i + 1)) {
    check(i + 2 < s.size() && s[i + 1] == '[');
    if (s.compare(i, 8, "\x1b[?2004h") == 0 || s.compare(i, 8, "\x1b[?2004l") == 0) {
      continue;  // paste mode
    }
    std::size_t j = i + 2;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
      ++j;
    }
    check(j < s.size());
    char f = s[j];
    check(f == 'A' || f == 'B' || f == 'G' || f == 'J' || f == 'K' || f == 'H' || f == 'm');
    if (f == 'H' && j + 3 < s.size() && s[j + 1] == '\x1b') {
      ++j;  // ESC [ H ESC [ J: the second is checked by the loop
    }
  }
}

std::string g_out;

// Yanks can double the line with every pair of keys, and a few hundred keys
// then write gigabytes: the output is checked as it comes, all but what
// follows its last escape (which may not be whole yet), and dropped.
constexpr std::ptrdiff_t kMostYanks = 10;  // Ctrl-Y keys in one input

constexpr std::size_t kOutputKept = std::size_t{4} << 20;

ssize_t capture_write(void*, const char* buf, size_t len) {
  g_out.append(buf, len);
  if (g_out.size() > kOutputKept) {
    std::size_t whole = g_out.rfind('\x1b');
    if (whole == std::string::npos) {
      whole = g_out.size();
    }
    if (whole > 0) {
      check_vocabulary(g_out.substr(0, whole));
      g_out.erase(0, whole);
    }
  }
  return static_cast<ssize_t>(len);
}

const char* const kWords[] = {"alpha", "alphabet", "beta", "中文", "中国", "x\ty", "a\x1b[31m"};

Completions complete(const Runes& line, std::int32_t caret, void*) {
  Completions c;
  c.replace = caret > 0 && line[caret - 1] != ' ' ? 1 : 0;
  for (const char* w : kWords) {
    if (c.replace == 0 || static_cast<unsigned char>(w[0]) == (line[caret - 1] & 0xFF) ||
        caret % 3 == 0) {
      c.candidates.push(String::copy_of(w));
    }
  }
  // Now and then a replace count beyond the caret, which must be bounded.
  if (line.len() % 5 == 4) {
    c.replace = caret + 3;
  }
  return c;
}

String hint(const Runes& line, void*) {
  switch (line.len() % 4) {
    case 0:
      return String();
    case 1:
      return "ello";
    case 2:
      return "中文\x1b[1m\n";
    default:
      return "a long hint that wraps on narrow screens";
  }
}

// Multi-line input is complete once the line holds an even number of "(".
bool complete_when_even(const Runes& line, void*) {
  std::int32_t open = 0;
  for (std::int32_t c : line) {
    open += c == '(' ? 1 : 0;
  }
  return open % 2 == 0;
}

// Spans that overlap, run past the line and start before it.
readline::Array<readline::Span> colours(const Runes& line, void*) {
  readline::Array<readline::Span> spans;
  spans.push(readline::Span{line.len() / 2, line.len() + 3,
                            "1;3\x1b"
                            "2"});
  spans.push(readline::Span{-1, 2, "4"});
  spans.push(readline::Span{1, line.len() / 3, "7"});
  return spans;
}

// A bound function that moves the caret anywhere and changes the line.
bool shuffle(Runes& line, std::int32_t& caret, void*) {
  if (!line.empty()) {
    line.remove(0, 1);
  }
  line.push('\n');
  caret = line.len() * 3 - 7;
  return line.len() % 7 == 0;
}

tio::seams::FakeTerminal g_terminal;

struct Panicked {};

[[noreturn]] void throw_panic(String) {
  throw Panicked{};
}

void no_stop(bool) {}

constexpr std::int32_t kWidths[] = {0, 1, 2, 3, 5, 10, 20, 80};

}  // namespace

extern "C" const char* __asan_default_options() {
  return "detect_stack_use_after_return=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zem::heap_init();
  readline::seams::set_stop_hook(no_stop);
  zem::seams::set_panic_hook(throw_panic);
  tio::seams::use_fake_terminal(&g_terminal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The history line parser on the raw bytes: an entry or an error.
  {
    zem::Result<Runes> parsed = readline::extras::detail::unescape_line(
        reinterpret_cast<const char*>(data), static_cast<std::int32_t>(size));
    if (parsed.ok()) {
      zem::Array<char> again;
      if (readline::extras::detail::escape_entry(parsed.value(), again)) {
        zem::Result<Runes> back =
            readline::extras::detail::unescape_line(again.data(), again.len());
        check(back.ok() && back.value() == parsed.value());
      }
    }
  }
  if (size < 2) {
    return 0;
  }
  // Each yank of the whole line doubles it (and the undo steps keep every
  // size it had): a few dozen yanks take gigabytes, which says nothing the
  // first few do not.
  if (std::count(data + 2, data + size, std::uint8_t{0x19}) > kMostYanks) {
    return 0;
  }
  std::int32_t width = kWidths[data[0] % (sizeof kWidths / sizeof kWidths[0])];
  g_terminal.is_terminal = (data[1] & 1) != 0;
  g_terminal.attrs = tio::Termios{};
  zem::test::TestEnvironment columns;
  columns.set_screen_columns(width);
  zem::test::TestEnvironment rows;
  rows.set_screen_rows(1 + (data[1] >> 4));

  std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data + 2), size - 2, "r");
  if (in == nullptr) {
    return 0;
  }
  std::FILE* out = fuzz::open_sink(capture_write);
  std::FILE* err = fuzz::open_sink(fuzz::discard_write);
  check(out != nullptr && err != nullptr);
  g_out.clear();
  {
    zem::test::TestEnvironment redirect;
    redirect.redirect_console(in, out, err);
    Editor e;
    e.set_completion(&complete);
    e.set_hints(&hint);
    e.set_search((data[1] & 2) == 0);
    if ((data[1] & 4) != 0) {
      e.set_emacs_keys(true);
      e.set_grapheme_moves(true);
      e.set_escape_key(true, 0);
      e.set_search_both_ways(true);
    }
    if ((data[1] & 8) != 0) {
      e.set_multiline(&complete_when_even);
      e.set_continuation_prompt("\x1b[2m.\x1b[0m ");
      e.set_highlighter(&colours);
      e.set_bracketed_paste(true);
      e.set_completion_suffix(" ");
      e.bind("C-o", &shuffle);
      e.bind("C-x C-x", "transpose-chars");
      e.unbind("C-l");
    }
    for (const char32_t* s : {U"", U"alpha beta", U"git commit", U"中文 text", U"git push", U""}) {
      Runes entry;
      for (const char32_t* c = s; *c != 0; ++c) {
        entry.push(static_cast<std::int32_t>(*c));
      }
      e.record().history.push(entry);
    }
    for (int read = 0; read < 3; ++read) {
      bool ended = false;
      try {
        zem::Result<Runes> line = e.read_line_utf8("> ");
        ended = !line.ok();
      } catch (const Panicked&) {
        ended = true;
      }
      const Readline& r = e.record();
      check(r.caret >= 0 && r.caret <= r.text.len());
      check(r.history.len() >= 2);
      check(r.history_pos >= 0 && r.history_pos <= r.history.len() - 2);
      check(!r.raw_active);
      for (std::int32_t c : r.text) {
        check(c >= 0);
      }
      zem::Array<char> escaped;
      Runes plain = r.text;
      if (readline::extras::detail::escape_entry(plain, escaped)) {
        zem::Result<Runes> back =
            readline::extras::detail::unescape_line(escaped.data(), escaped.len());
        check(back.ok() && back.value() == plain);
      }
      if (ended) {
        break;
      }
    }
  }
  std::fflush(out);
  check_vocabulary(g_out);
  std::fclose(out);
  std::fclose(err);
  std::fclose(in);
  return 0;
}
