// Fuzz target for the whole editor, in-process. The first two bytes choose the
// set-up: the screen width, whether standard input counts as a terminal, the
// prompt and skip_empty_history. The rest is the key stream; before each of up
// to four reads on one kept record, one byte of it chooses how the read runs:
// through the real read_line_utf8, or through a loop driven here (read_char,
// analyse, execute) so that the record can be checked after every action.
//
// Checked: after every action of a driven read, the record against a model of
// the editing keys kept apart from the editor (fuzz/editor_model.hpp): line,
// caret, overwrite mode, history and its position, and the line's UTF-8 form.
// Also: caret within the line, at least two history slots, history_pos in
// range, no negative code point in the line, raw mode left and the terminal's
// attributes given back after every read, and every escape sequence written
// is one of the editor's own (the prompt's own escapes are skipped wherever
// the whole prompt occurs in the output). Everything written also goes
// through a model of a terminal (wide characters, marks, wrapping at the
// margin): in a driven read on a terminal the cursor must stand where writing
// the prompt and the text before the caret leaves it, after every action, and
// no redraw may move above the row where the read's prompt began. A failed
// check traps.
#define _GNU_SOURCE 1  // fopencookie
#include <sys/types.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editor/layout.hpp"
#include "editor/readline.hpp"
#include "fuzz/editor_model.hpp"
#include "fuzz/sinks.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/heap.hpp"
#include "runtime/seams.hpp"
#include "terminal/termios.hpp"
#include "tests/support/test_environment.hpp"

namespace {

namespace tio = term::termios;
using readline::Readline;
using readline::Runes;
using zem::String;

void check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

// ---- a terminal model ------------------------------------------------------

// The cursor of a terminal fed with the editor's output, as an xterm moves it:
// printing puts a character at the cursor and moves right, a wide character
// that does not fit in the row goes to the next one, writing the last column
// leaves the cursor there with the next character due on the next row, "\n"
// goes to the start of the next row (the terminal's output processing adds
// the carriage return), and the cursor moves bring it back into its row. Rows
// have no bottom; the top row is 0. Only what the editor writes is
// understood: its cursor moves and erases, and the colours of the prompts.
class TerminalModel {
 public:
  void reset(std::int32_t columns) {
    columns_ = columns;
    row_ = kStartRow;
    col_ = 0;
    pending_ = false;
    seq_.clear();
    utf8_.clear();
    cleared_ = false;
  }
  void feed(const char* bytes, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
      byte(static_cast<std::uint8_t>(bytes[i]));
    }
  }
  // The row the cursor is on and the column the next character goes to; a
  // filled row counts as the start of the next.
  std::int64_t next_row() const { return pending_ ? row_ + 1 : row_; }
  std::int64_t next_col() const { return pending_ ? 0 : col_; }
  std::int64_t row() const { return row_; }
  bool idle() const { return seq_.empty() && utf8_.empty(); }
  // Whether the screen was cleared since the last call.
  bool take_cleared() {
    bool c = cleared_;
    cleared_ = false;
    return c;
  }
  // The highest row reached since the last call.
  std::int64_t take_top() {
    std::int64_t t = top_;
    top_ = row_;
    return t;
  }

  // Far from the top, so that moving above a prompt shows instead of being
  // stopped by the top row.
  static constexpr std::int64_t kStartRow = 1000000;

 private:
  static std::int32_t width(std::int32_t c) {
    if (c == 0xAD) {
      return 1;
    }
    return utf8proc_charwidth(c);
  }

  void put(std::int32_t c) {
    std::int32_t w = width(c);
    if (w == 0) {
      return;
    }
    if (pending_ || (col_ + w > columns_ && col_ > 0)) {
      ++row_;
      col_ = 0;
      pending_ = false;
    }
    col_ += w;
    if (col_ >= columns_) {
      col_ = columns_ - 1;
      pending_ = true;
    }
  }

  void up_to(std::int64_t r) {
    row_ = r < 0 ? 0 : r;
    top_ = std::min(top_, row_);
  }

  void sequence() {
    // seq_ holds "[" parameters and the final byte.
    char final_byte = seq_.back();
    std::string params = seq_.substr(1, seq_.size() - 2);
    long long n = params.empty() ? 1 : std::atoll(params.c_str());
    switch (final_byte) {
      case 'A':
        up_to(row_ - (n < 1 ? 1 : n));
        pending_ = false;
        break;
      case 'B':
        row_ += n < 1 ? 1 : n;
        pending_ = false;
        break;
      case 'G':
        col_ = static_cast<std::int32_t>(std::clamp<long long>(n, 1, columns_) - 1);
        pending_ = false;
        break;
      case 'H': {
        std::size_t semi = params.find(';');
        long long y = semi == std::string::npos ? 1 : std::atoll(params.c_str());
        long long x = semi == std::string::npos ? 1 : std::atoll(params.c_str() + semi + 1);
        up_to(y - 1);
        col_ = static_cast<std::int32_t>(std::clamp<long long>(x, 1, columns_) - 1);
        pending_ = false;
        cleared_ = true;
        top_ = row_;
        break;
      }
      default:  // erases and colours leave the cursor where it is
        break;
    }
  }

  void byte(std::uint8_t b) {
    if (!seq_.empty()) {
      seq_ += static_cast<char>(b);
      if (seq_.size() >= 2 && b >= 0x40 && b <= 0x7E) {
        sequence();
        seq_.clear();
      }
      return;
    }
    if (b == 0x1b) {
      utf8_.clear();
      esc_ = true;
      return;
    }
    if (esc_) {
      esc_ = false;
      if (b == '[') {
        seq_ = "[";
      }
      return;
    }
    if (!utf8_.empty() && (b & 0xC0) != 0x80) {
      utf8_.clear();  // a character cut short: nothing the editor writes
    }
    if (!utf8_.empty() || b >= 0x80) {
      utf8_ += static_cast<char>(b);
      if (utf8_.size() == lead_length()) {
        utf8proc_int32_t c = -1;
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(utf8_.data()),
                         static_cast<utf8proc_ssize_t>(utf8_.size()), &c);
        // The editor writes surrogates too; they take no column.
        if (c >= 0) {
          put(c);
        }
        utf8_.clear();
      }
      return;
    }
    if (b == '\n') {
      ++row_;
      col_ = 0;
      pending_ = false;
    } else if (b == '\r') {
      col_ = 0;
      pending_ = false;
    } else if (b >= 0x20 && b < 0x7F) {
      put(b);
    }
  }

  std::size_t lead_length() const {
    auto lead = static_cast<std::uint8_t>(utf8_[0]);
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }

  std::int32_t columns_ = 80;
  std::int64_t row_ = kStartRow;
  std::int32_t col_ = 0;
  bool pending_ = false;
  bool esc_ = false;
  bool cleared_ = false;
  std::int64_t top_ = kStartRow;
  std::string seq_;
  std::string utf8_;
};

TerminalModel g_screen;

// ---- output capture --------------------------------------------------------

// What the editor has written and not yet checked.
std::string g_pending;
// The prompts in use; their own escape sequences are skipped by the checker.
std::vector<std::string> g_prompts;

// FNV-1a over everything written, to compare two runs' output.
std::uint64_t g_output_hash = 0;

ssize_t capture_write(void*, const char* buf, size_t len) {
  g_pending.append(buf, len);
  g_screen.feed(buf, len);
  for (size_t i = 0; i < len; ++i) {
    g_output_hash = (g_output_hash ^ static_cast<std::uint8_t>(buf[i])) * 0x100000001b3ULL;
  }
  return static_cast<ssize_t>(len);
}

// The length of an integer at s[i..]: an optional "-", then "0" or digits
// without a leading zero; 0 when there is none. value gets its value.
std::size_t scan_int(const std::string& s, std::size_t i, long long& value) {
  std::size_t start = i;
  bool negative = i < s.size() && s[i] == '-';
  if (negative) {
    ++i;
  }
  std::size_t digits_at = i;
  long long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits_at < 12) {
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  std::size_t digits = i - digits_at;
  if (digits == 0) {
    return 0;
  }
  if (digits > 1 && s[digits_at] == '0') {
    __builtin_trap();  // a leading zero
  }
  value = negative ? -v : v;
  return i - start;
}

enum class Match { ok, incomplete };

// Checks the sequence that starts with the ESC at s[i]; sets len to its
// length. Traps on anything outside the vocabulary; incomplete when the
// buffer ends before the sequence could be decided.
Match scan_sequence(const std::string& s, std::size_t i, std::size_t& len) {
  std::size_t j = i + 1;
  if (j >= s.size()) {
    return Match::incomplete;
  }
  check(s[j] == '[');
  ++j;
  if (j >= s.size()) {
    return Match::incomplete;
  }
  // ESC [ H ESC [ J
  if (s[j] == 'H') {
    static const char kRest[] = "H\x1b[J";
    for (std::size_t k = 0; k < sizeof kRest - 1; ++k) {
      if (j + k >= s.size()) {
        return Match::incomplete;
      }
      check(s[j + k] == kRest[k]);
    }
    len = j + sizeof kRest - 1 - i;
    return Match::ok;
  }
  long long first = 0;
  std::size_t n = scan_int(s, j, first);
  if (j + n >= s.size()) {
    return Match::incomplete;  // the number may go on
  }
  check(n != 0);
  j += n;
  char final_byte = s[j];
  switch (final_byte) {
    case 'A':
    case 'B':
      // The redraw only moves by whole rows it has to cross.
      check(first >= 1);
      break;
    case 'J':
      check(first == 0);
      break;
    case 'G':
      check(first >= 1);  // columns count from 1
      break;
    case ';': {
      long long second = 0;
      std::size_t m = scan_int(s, j + 1, second);
      if (j + 1 + m >= s.size()) {
        return Match::incomplete;
      }
      check(m != 0);
      j += 1 + m;
      check(s[j] == 'H');
      check(first >= 1 && second >= 1);
      break;
    }
    default:
      __builtin_trap();
  }
  len = j + 1 - i;
  return Match::ok;
}

bool starts_with_at(const std::string& s, std::size_t i, const std::string& p) {
  return s.compare(i, p.size(), p) == 0;
}

// True when s[i..] is a proper prefix of p, cut off by the end of the buffer.
bool prefix_at_end(const std::string& s, std::size_t i, const std::string& p) {
  std::size_t rest = s.size() - i;
  return rest < p.size() && p.compare(0, rest, s, i, rest) == 0;
}

// Checks the pending output; keeps what may be the start of a sequence or of
// a prompt that the next write completes. At the end, nothing may be left.
void check_output(bool final) {
  std::fflush(zem::seams::console_streams().out);
  std::size_t i = 0;
  std::size_t keep = std::string::npos;
  while (i < g_pending.size()) {
    std::size_t esc = g_pending.find('\x1b', i);
    if (esc == std::string::npos) {
      i = g_pending.size();
      break;
    }
    // A prompt with escapes of its own: skip the whole prompt, wherever it
    // was printed. Only prompts with an ESC matter here, and the editor never
    // prints an ESC inside one of its own sequences, so the search for a
    // prompt that starts a bit before the ESC is enough.
    bool skipped = false;
    bool maybe_prompt = false;
    for (const std::string& p : g_prompts) {
      std::size_t first_esc = p.find('\x1b');
      if (first_esc == std::string::npos || esc < first_esc) {
        continue;
      }
      std::size_t start = esc - first_esc;
      if (start < i) {
        continue;
      }
      if (starts_with_at(g_pending, start, p)) {
        i = start + p.size();
        skipped = true;
        break;
      }
      if (prefix_at_end(g_pending, start, p)) {
        maybe_prompt = true;
      }
    }
    if (skipped) {
      continue;
    }
    std::size_t len = 0;
    Match m = Match::incomplete;
    if (maybe_prompt) {
      // Decided by the next write.
      keep = esc - 0;
      for (const std::string& p : g_prompts) {
        std::size_t first_esc = p.find('\x1b');
        if (first_esc != std::string::npos && esc >= first_esc && esc - first_esc >= i &&
            prefix_at_end(g_pending, esc - first_esc, p)) {
          keep = std::min(keep, esc - first_esc);
        }
      }
      break;
    }
    m = scan_sequence(g_pending, esc, len);
    if (m == Match::incomplete) {
      keep = esc;
      break;
    }
    i = esc + len;
  }
  if (keep == std::string::npos) {
    // Text that may begin a prompt (before its first ESC) is held back too.
    keep = g_pending.size();
    for (const std::string& p : g_prompts) {
      std::size_t first_esc = p.find('\x1b');
      if (first_esc == std::string::npos) {
        continue;
      }
      std::size_t from = g_pending.size() > first_esc ? g_pending.size() - first_esc : 0;
      for (std::size_t k = from; k < g_pending.size(); ++k) {
        if (prefix_at_end(g_pending, k, p)) {
          keep = std::min(keep, k);
          break;
        }
      }
    }
  }
  if (final) {
    // Whatever is held back would be an ESC without its sequence.
    check(g_pending.find('\x1b', keep) == std::string::npos);
    g_pending.clear();
    return;
  }
  g_pending.erase(0, keep);
}

// ---- the record's invariants -----------------------------------------------

tio::seams::FakeTerminal g_terminal;
tio::Termios g_cooked{};  // the attributes the terminal starts with

void check_record(const Readline& r) {
  check(r.caret >= 0 && r.caret <= r.text.len());
  check(r.history.len() >= 2);
  check(r.history_pos >= 0 && r.history_pos <= r.history.len() - 2);
  for (std::int32_t c : r.text) {
    check(c >= 0);
  }
}

void check_after_read(const Readline& r) {
  check_record(r);
  check(!r.raw_active);
  check(std::memcmp(&g_terminal.attrs, &g_cooked, sizeof g_cooked) == 0);
}

// ---- the reads -------------------------------------------------------------

struct Panicked {};

[[noreturn]] void throw_panic(String) {
  throw Panicked{};
}

void no_stop(bool) {}

std::int32_t effective_columns() {
  std::int32_t c = readline::get_screen_columns();
  return c < 1 ? 80 : c;
}

// Where the cursor belongs with the record's caret: where a terminal leaves
// it after the prompt and the text before the caret, written from the start of
// row origin (a filled row counting as the start of the next).
void expected_caret(const Readline& r, std::int64_t origin, std::int64_t& row, std::int64_t& col) {
  TerminalModel t;
  t.reset(effective_columns());
  std::string bytes(r.prompt.view());
  for (std::int32_t i = 0; i < r.caret; ++i) {
    // As the redraw draws it: control characters in caret notation.
    char form[readline::detail::kMaxDrawForm];
    bytes.append(form, static_cast<std::size_t>(readline::detail::draw_form(r.text[i], form)));
  }
  t.feed(bytes.data(), bytes.size());
  row = t.next_row() - TerminalModel::kStartRow + origin;
  col = t.next_col();
}

// One read driven from here: the real read's set-up, then its loop with the
// record and the output checked after every action. False when the input
// ended before an action ended the read.
bool driven_read(Readline& r, String prompt) {
  // Everything written before this read has reached the terminal model; the
  // cursor checks need the prompt to start at the start of a row, as the
  // editor assumes (not on a row filled to the margin, where a terminal that
  // wraps late keeps the cursor until the next character).
  check_output(false);
  bool at_row_start =
      g_screen.idle() && g_screen.next_col() == 0 && g_screen.next_row() == g_screen.row();
  std::int64_t origin = g_screen.row();
  fuzz::EditorModel model = fuzz::EditorModel::of(r);
  readline::ScopedRead read(r, prompt);
  model.start_read();
  check_output(false);
  g_screen.take_cleared();
  g_screen.take_top();
  if (at_row_start) {
    // The set-up puts the caret's row where printing the prompt left the
    // cursor.
    check(r.caret_row == g_screen.row() - origin);
  }
  bool watch_cursor = at_row_start && r.interactive;
  check_record(r);
  check(fuzz::agrees(model, r));
  for (;;) {
    zem::Result<std::int32_t> c = r.read_char();
    if (!c.ok()) {
      return false;
    }
    readline::Action a = r.analyse(c.value());
    // After a stop the line is drawn again from the start of a fresh row:
    // the row the cursor is on when that is at its start, the next one
    // otherwise.
    std::int64_t fresh_row =
        g_screen.next_col() == 0 ? g_screen.next_row() : g_screen.next_row() + 1;
    bool done = r.execute(a, c.value());
    check(model.apply(a, c.value()) == done);
    check(fuzz::agrees(model, r));
    check_record(r);
    check(r.raw_active == r.interactive);
    check_output(false);
    if (done) {
      return true;
    }
    if (watch_cursor) {
      if (g_screen.take_cleared()) {
        origin = 0;  // the line is drawn again from the top
      }
      // No redraw went above the prompt, into what was on the screen before.
      check(g_screen.take_top() >= origin);
      if (a == readline::Action::suspend) {
        origin = fresh_row;
      }
      std::int64_t row = 0;
      std::int64_t col = 0;
      expected_caret(r, origin, row, col);
      check(g_screen.next_row() == row && g_screen.next_col() == col);
    }
  }
}

constexpr std::int32_t kWidths[] = {0, 1, 2, 3, 4, 5, 7, 10, 80, 65535};

}  // namespace

extern "C" const char* __asan_default_options() {
  // The collector does not scan ASan's fake stacks.
  return "detect_stack_use_after_return=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zem::heap_init();
  unsetenv("ZEMCHILD");
  readline::seams::set_stop_hook(no_stop);
  zem::seams::set_panic_hook(throw_panic);
  g_cooked.c_iflag = ICRNL | IXON | BRKINT;
  g_cooked.c_oflag = OPOST | ONLCR;
  g_cooked.c_cflag = CS8 | CREAD;
  g_cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  g_cooked.c_cc[VMIN] = 1;
  g_cooked.c_cc[VTIME] = 0;
  tio::seams::use_fake_terminal(&g_terminal);
  return 0;
}

namespace {

// What a run's reads produced, one entry per read: how it ended and the line
// (the record's text) afterwards. Plain C++ memory: no collected values.
struct ReadOutcome {
  int kind;  // 0 returned a line, 1 input ended, 2 the fatal-error hook
  std::vector<std::int32_t> text;
  bool operator==(const ReadOutcome&) const = default;
};

struct RunOutcome {
  std::vector<ReadOutcome> reads;
  std::vector<std::vector<std::int32_t>> history;  // the kept record's slots at the end
  std::uint64_t output_hash;
  bool operator==(const RunOutcome&) const = default;
};

std::vector<std::int32_t> plain(const Runes& runes) {
  return {runes.begin(), runes.end()};
}

// The read kinds a mode byte chooses (its two low bits); the other bits
// rotate the prompt.
enum ReadKind { kDriven = 0, kRecordUtf8 = 1, kRecordString = 2, kOneShot = 3 };

// All reads of one input. With every_read_driven, each read runs in the
// driven loop instead (a fresh record for the one-shot reads), for the
// comparison of the real loop with the key-by-key loop.
RunOutcome run_input(const std::uint8_t* data, std::size_t size, bool every_read_driven) {
  std::int32_t width = kWidths[data[0] % (sizeof kWidths / sizeof kWidths[0])];
  bool is_terminal = (data[1] & 1) != 0;
  bool skip_empty = (data[1] & 2) != 0;
  std::uint8_t prompt_choice = static_cast<std::uint8_t>(data[1] >> 2);

  // A prompt longer than the width (as far as a bounded length allows), with
  // colour around it.
  std::int32_t long_len = (width < 1 ? 80 : width) + 3;
  if (long_len > 300) {
    long_len = 300;
  }
  std::string long_prompt =
      "\x1b[1m" + std::string(static_cast<std::size_t>(long_len), 'p') + "\x1b[0m> ";
  String prompts[] = {
      "",
      "asdf\n",
      "\x1b[31m>\x1b[0m ",
      String::copy_of(long_prompt),
      "a\nbb\x1b[1m\nccc",
      "\xCE\xBB\xE2\x86\x92 ",  // "λ→ ": three columns, six bytes
      // Wide characters, wrapped at most widths with the margin left empty.
      "\x1b[1m\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\x1b[0m\xE3\x81\xAA> ",
  };
  constexpr std::int32_t kPrompts = sizeof prompts / sizeof prompts[0];
  g_prompts.clear();
  for (const String& p : prompts) {
    g_prompts.emplace_back(p.view());
  }
  g_pending.clear();
  g_output_hash = 0xcbf29ce484222325ULL;

  g_screen.reset(width < 1 ? 80 : width);
  g_terminal.is_terminal = is_terminal;
  g_terminal.attrs = g_cooked;
  g_terminal.sets = 0;
  zem::test::TestEnvironment columns;
  columns.set_screen_columns(width);

  RunOutcome outcome;
  std::FILE* in = fmemopen(const_cast<std::uint8_t*>(data + 2), size - 2, "r");
  if (in == nullptr) {
    return outcome;  // nothing after the set-up bytes
  }
  std::FILE* out = fuzz::open_sink(capture_write);
  std::FILE* err = fuzz::open_sink(fuzz::discard_write);
  check(out != nullptr && err != nullptr);
  {
    zem::test::TestEnvironment redirect;
    redirect.redirect_console(in, out, err);
    Readline r;
    r.skip_empty_history = skip_empty;
    bool kept_record_read = false;  // a fresh record has no history slots yet
    for (int read = 0; read < 4; ++read) {
      int mode = std::fgetc(in);
      if (mode == EOF) {
        break;
      }
      String prompt = prompts[(prompt_choice + (mode >> 2)) % kPrompts];
      ReadKind kind = static_cast<ReadKind>(mode & 3);
      ReadOutcome result{0, {}};
      try {
        if (kind == kOneShot) {
          if (every_read_driven) {
            Readline fresh;
            result.kind = driven_read(fresh, prompt) ? 0 : 1;
            check_after_read(fresh);
            if (result.kind == 0) {
              result.text = plain(fresh.text);  // the one-shot read returns no line otherwise
            }
          } else {
            zem::Result<Runes> line = readline::read_line_utf8(prompt);
            if (line.ok()) {
              result.text = plain(line.value());
            } else {
              result.kind = 1;
            }
          }
          // The kept record takes no part in a one-shot read.
        } else if (kind == kDriven || every_read_driven) {
          result.kind = driven_read(r, prompt) ? 0 : 1;
          result.text = plain(r.text);
        } else if (kind == kRecordUtf8) {
          zem::Result<Runes> line = r.read_line_utf8(prompt);
          // The line returned is the record's text, with the "\n" of Enter.
          check(!line.ok() || line.value() == r.text);
          result.kind = line.ok() ? 0 : 1;
          result.text = plain(r.text);
        } else {
          zem::Result<String> line = r.read_line(prompt);
          check(!line.ok() || line.value() == readline::Array_rune_string(r.text));
          result.kind = line.ok() ? 0 : 1;
          result.text = plain(r.text);
        }
      } catch (const Panicked&) {
        // Input that ends inside an escape sequence.
        result.kind = 2;
      }
      kept_record_read = kept_record_read || kind != kOneShot;
      if (kept_record_read) {
        check_after_read(r);
      } else {
        check(!r.raw_active);
        check(std::memcmp(&g_terminal.attrs, &g_cooked, sizeof g_cooked) == 0);
      }
      check_output(false);
      bool ended = result.kind != 0;
      outcome.reads.push_back(std::move(result));
      if (ended) {
        break;
      }
    }
    for (const Runes& slot : r.history) {
      outcome.history.push_back(plain(slot));
    }
  }
  std::fflush(out);
  check_output(true);
  outcome.output_hash = g_output_hash;
  std::fclose(out);
  std::fclose(err);
  std::fclose(in);
  return outcome;
}

// Writes an outcome to standard error, for the report of a difference.
void describe(const char* name, const RunOutcome& o) {
  std::fprintf(stderr, "%s: output hash %016llx\n", name,
               static_cast<unsigned long long>(o.output_hash));
  auto line = [](const std::vector<std::int32_t>& text) {
    for (std::int32_t c : text) {
      std::fprintf(stderr, " %d", c);
    }
    std::fprintf(stderr, "\n");
  };
  for (const ReadOutcome& r : o.reads) {
    std::fprintf(stderr, "  read ended %d, line:", r.kind);
    line(r.text);
  }
  for (const std::vector<std::int32_t>& slot : o.history) {
    std::fprintf(stderr, "  history:");
    line(slot);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  RunOutcome real = run_input(data, size, false);
  if ((data[1] & 1) == 0) {
    // On no terminal the real loop takes runs of plain text in one go; it
    // must come to exactly what the key-by-key loop does: the same lines,
    // history and output.
    RunOutcome driven = run_input(data, size, true);
    if (!(real == driven)) {
      describe("real loop", real);
      describe("key-by-key loop", driven);
      __builtin_trap();
    }
  }
  return 0;
}
