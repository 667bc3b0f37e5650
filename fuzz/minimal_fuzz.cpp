// Fuzz target for the opt-in minimal redraw: one key stream read twice by the
// opt-in layer on a terminal, once with the full redraw and once with only
// the difference drawn, each read's output shown through a libvterm screen of
// its own; after the prompt and after every key both screens must hold the
// same characters in every cell and the cursor in the same place. The input
// is the editor fuzzer's: byte 0 picks the width, byte 1 the prompt, the
// screen's rows, how far down the prompt starts, Tab completion and output
// printed above the line now and then; the rest is the keys of up to three
// reads. A failed check traps.
#define _GNU_SOURCE 1  // fopencookie
#include <sys/types.h>
#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "editor/readline.hpp"
#include "extras/extras.hpp"
#include "fuzz/sinks.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/heap.hpp"
#include "terminal/termios.hpp"
#include "tests/support/test_environment.hpp"

namespace {

namespace tio = term::termios;
using readline::Runes;
using readline::extras::Completions;
using readline::extras::Editor;
using zem::String;

void check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

std::string g_out;

ssize_t capture_write(void*, const char* buf, size_t len) {
  g_out.append(buf, len);
  return static_cast<ssize_t>(len);
}

const char* const kWords[] = {"alpha", "alphabet", "beta", "中文"};

Completions complete(const Runes& line, std::int32_t caret, void*) {
  Completions c;
  c.replace = caret > 0 && line[caret - 1] != ' ' ? 1 : 0;
  for (const char* w : kWords) {
    c.candidates.push(String::copy_of(w));
  }
  return c;
}

tio::seams::FakeTerminal g_terminal;

struct Panicked {};

[[noreturn]] void throw_panic(String) {
  throw Panicked{};
}

void no_stop(bool) {}

// The editor fuzzer's widths, but for none (the editor's 80), one column
// (where libvterm writes through a null pointer for a wide character) and
// the widest (more than a screen model needs).
constexpr std::int32_t kWidths[] = {80, 20, 2, 3, 4, 5, 7, 10, 80, 200};
const char* const kPrompts[] = {"asdf\n", "> ", "", "\x1b[1m>\x1b[0m ", "λ→ ", "a\nbb\n"};

struct Setup {
  std::int32_t columns;
  std::int32_t rows;
  const char* prompt;
  std::int32_t rows_before;  // rows of output before the first prompt
  bool completion;
  std::int32_t print_every;  // print above the line after every so many keys; 0 never
};

// The output of a whole run, in pieces: the first read's start, then what
// each key (and each print above the line, each read's end and start) wrote.
std::vector<std::string> run(const Setup& setup, const std::uint8_t* keys, std::size_t n,
                             bool minimal) {
  std::vector<std::string> pieces;
  std::FILE* in = fmemopen(const_cast<std::uint8_t*>(keys), n, "r");
  check(in != nullptr);
  std::FILE* out = fuzz::open_sink(capture_write);
  std::FILE* err = fuzz::open_sink(fuzz::discard_write);
  check(out != nullptr && err != nullptr);
  g_terminal.is_terminal = true;
  g_terminal.attrs = tio::Termios{};
  g_out.clear();
  auto piece = [&]() {
    zem::flush_stdout();
    std::fflush(out);
    pieces.push_back(g_out);
    g_out.clear();
  };
  {
    zem::test::TestEnvironment env;
    env.set_screen_columns(setup.columns);
    env.set_screen_rows(setup.rows);
    env.redirect_console(in, out, err);
    Editor e;
    e.set_minimal_redraw(minimal);
    if (setup.completion) {
      e.set_completion(&complete);
    }
    for (const char32_t* s : {U"", U"alpha beta", U"a long entry that wraps on narrow screens"}) {
      Runes entry;
      for (const char32_t* c = s; *c != 0; ++c) {
        entry.push(static_cast<std::int32_t>(*c));
      }
      e.record().history.push(entry);
    }
    std::int32_t count = 0;
    for (int read = 0; read < 3; ++read) {
      readline::ReadStep step = readline::ReadStep::editing;
      try {
        e.start_read(String::copy_of(setup.prompt));
        piece();
        while (step == readline::ReadStep::editing) {
          step = e.read_key();
          piece();
          ++count;
          if (setup.print_every > 0 && count % setup.print_every == 0 &&
              step == readline::ReadStep::editing) {
            e.print_above("printed above\n");
            piece();
          }
        }
      } catch (const Panicked&) {
        step = readline::ReadStep::input_ended;
      }
      e.end_read();
      piece();
      if (step == readline::ReadStep::input_ended) {
        break;
      }
    }
  }
  std::fclose(out);
  std::fclose(err);
  std::fclose(in);
  return pieces;
}

// A screen fed the output as a terminal's output processing passes it on
// ("\n" becomes "\r\n").
class Screen {
 public:
  Screen(std::int32_t rows, std::int32_t columns) : rows_(rows), columns_(columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    vs_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(vs_, 1);
  }
  ~Screen() { vterm_free(vt_); }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void feed(const std::string& bytes) {
    std::string cooked;
    for (char c : bytes) {
      if (c == '\n') {
        cooked += '\r';
      }
      cooked += c;
    }
    for (std::size_t at = 0; at < cooked.size(); at += 4096) {
      vterm_input_write(vt_, cooked.data() + at, std::min<std::size_t>(4096, cooked.size() - at));
    }
  }

  // Whether the two show the same cells and cursor.
  bool same_as(const Screen& other) const {
    for (std::int32_t r = 0; r < rows_; ++r) {
      for (std::int32_t c = 0; c < columns_; ++c) {
        VTermScreenCell a{};
        VTermScreenCell b{};
        vterm_screen_get_cell(vs_, VTermPos{r, c}, &a);
        vterm_screen_get_cell(other.vs_, VTermPos{r, c}, &b);
        if (std::memcmp(a.chars, b.chars, sizeof a.chars) != 0 || a.width != b.width ||
            a.attrs.bold != b.attrs.bold || a.attrs.reverse != b.attrs.reverse ||
            a.attrs.underline != b.attrs.underline) {
          return false;
        }
      }
    }
    VTermPos pa{};
    VTermPos pb{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pa);
    vterm_state_get_cursorpos(vterm_obtain_state(other.vt_), &pb);
    return pa.row == pb.row && pa.col == pb.col;
  }

 private:
  std::int32_t rows_;
  std::int32_t columns_;
  VTerm* vt_;
  VTermScreen* vs_;
};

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
  if (size < 2) {
    return 0;
  }
  Setup setup{};
  setup.columns = kWidths[data[0] % (sizeof kWidths / sizeof kWidths[0])];
  setup.prompt = kPrompts[(data[1] >> 2) % (sizeof kPrompts / sizeof kPrompts[0])];
  setup.rows = 2 + (data[0] >> 4) * 3;  // 2 to 47
  setup.rows_before = (data[1] & 3) * setup.rows / 3;
  setup.completion = (data[1] & 0x40) != 0;
  setup.print_every = (data[1] & 0x80) != 0 ? 5 + data[0] % 7 : 0;
  std::vector<std::string> full = run(setup, data + 2, size - 2, false);
  std::vector<std::string> minimal = run(setup, data + 2, size - 2, true);
  check(full.size() == minimal.size());
  Screen a(setup.rows, setup.columns);
  Screen b(setup.rows, setup.columns);
  std::string before;
  for (std::int32_t k = 0; k < setup.rows_before; ++k) {
    before += "earlier output\n";
  }
  a.feed(before);
  b.feed(before);
  for (std::size_t i = 0; i < full.size(); ++i) {
    a.feed(full[i]);
    b.feed(minimal[i]);
    check(a.same_as(b));
  }
  return 0;
}
