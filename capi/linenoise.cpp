// The C interface over the opt-in layer's editor: one Editor for the process,
// in static storage where the collector looks, behind one lock; the lines it
// hands out are malloc'd copies; the history is the program's to fill, so
// the line the record files by itself at the end of each read is taken out
// again; the history file goes through a second Editor that never reads.
#include "capi/linenoise.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "capi/seams.hpp"
#include "extras/extras.hpp"
#include "runtime/console.hpp"
#include "runtime/input_buffer.hpp"
#include "runtime/startup.hpp"
#include "terminal/term.hpp"

namespace {

using readline::Array;
using readline::Readline;
using readline::ReadStep;
using readline::Runes;
using readline::String;
using readline::extras::Completions;
using readline::extras::Editor;

// Entries kept when the program sets no maximum.
constexpr std::int32_t kDefaultMaxLen = 100;
// Key bytes shown on one row of linenoisePrintKeyCodes at most.
constexpr std::int32_t kKeyCodesPerRow = 8;

struct Api {
  Editor editor;                                      // the reads, their history and modes
  Editor file;                                        // the history file's reader and writer
  linenoiseCompletionCallback* completion = nullptr;  // Tab, when set
  linenoiseHintsCallback* hints = nullptr;            // hints, when set
  linenoiseFreeHintsCallback* free_hints = nullptr;   // called on each hint, when set
  std::int32_t max_len = kDefaultMaxLen;              // history entries kept
  bool multi_line = false;                            // as the program chose; both wrap
  linenoiseState* active = nullptr;                   // the multiplexed edit under way
  bool ended = false;                                 // its line has ended
  ReadStep ending = ReadStep::editing;                // how
};

// Static storage is scanned by the collector; memory from malloc is not. The
// editor is made in place on first use and never destroyed, so that no exit
// handler takes it from a thread still reading.
alignas(Api) unsigned char g_storage[sizeof(Api)];
Api* g_api = nullptr;
std::once_flag g_made;
std::recursive_mutex g_lock;

// The runtime starts before main, on the thread that started the process
// (see enter_runtime); every function enters it again, in case a program's
// own start-up code calls one first.
[[gnu::constructor]] void start_at_load() {
  zem::enter_runtime();
}

// On entry to every function: the runtime started and the thread known to
// the collector, then the editor's lock for the length of the call.
class Entry {
 public:
  Entry() {
    zem::enter_runtime();
    std::call_once(g_made, [] { g_api = new (g_storage) Api(); });
    lock_ = std::unique_lock<std::recursive_mutex>(g_lock);
  }
  Api& api() const { return *g_api; }

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// errno as a call found it, given back when the call ends: a program looks at
// errno after the NULL of a read and may stop the edit before it does.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }
  KeepErrno(const KeepErrno&) = delete;
  KeepErrno& operator=(const KeepErrno&) = delete;

 private:
  int saved_;
};

String copy_of(const char* s) {
  if (s == nullptr) {
    return String();
  }
  return String::copy_of(s, static_cast<std::int32_t>(std::strlen(s)));
}

// The code points of UTF-8 text; a byte of no well-formed character becomes
// U+FFFD, as terminals draw it.
Runes runes_of(const char* s) {
  Runes out;
  term::Utf8Decoder decoder;
  for (; *s != '\0'; ++s) {
    std::optional<std::int32_t> c = decoder.feed(static_cast<unsigned char>(*s));
    if (c.has_value()) {
      out.push(*c < 0 ? 0xFFFD : *c);
    }
  }
  if (decoder.midway()) {
    out.push(0xFFFD);
  }
  return out;
}

// The UTF-8 form of the first n code points of line, NUL-terminated, for a
// callback of the program's.
Array<char> c_text(const Runes& line, std::int32_t n) {
  Array<char> bytes;
  char unit[4];
  for (std::int32_t i = 0; i < n; ++i) {
    bytes.append(unit, readline::utf32_decode_to_buffer(line[i], unit));
  }
  bytes.push('\0');
  return bytes;
}

// A malloc'd copy of the first n code points of line: what the program frees.
char* malloc_line(const Runes& line, std::int32_t n) {
  Array<char> bytes = c_text(line, n);
  auto* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes.len())));
  if (copy == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(copy, bytes.data(), static_cast<std::size_t>(bytes.len()));
  return copy;
}

// The record's history holds slot 0 for the line being edited, the entries
// newest first, and an empty slot at the end.
void trim_history(Api& a) {
  Readline& r = a.editor.record();
  if (r.history.len() < 2) {
    return;  // no entry yet
  }
  std::int32_t entries = r.history.len() - 2;
  if (entries > a.max_len) {
    r.history.remove(1 + a.max_len, entries - a.max_len);
  }
  if (r.history_pos > r.history.len() - 2) {
    r.history_pos = r.history.len() - 2;
  }
}

int add_history(Api& a, const Runes& entry) {
  Readline& r = a.editor.record();
  if (r.history.len() < 2) {
    r.history = Array<Runes>();
    r.history.push(Runes());
    r.history.push(Runes());
  }
  if (r.history.len() > 2 && r.history[1] == entry) {
    return 0;
  }
  r.history.insert(1, entry);
  if (r.history_pos > 0) {
    ++r.history_pos;  // the entry shown stays the one shown
  }
  trim_history(a);
  return 1;
}

// Each ended line goes into the record's history by itself; here the history
// is the program's, so it comes out again.
void take_back_filed_line(Api& a) {
  Readline& r = a.editor.record();
  if (r.history.len() >= 3) {
    r.history.remove(1, 1);
  }
}

// The line to give once a read has ended, or NULL with errno saying why.
char* ended_line(Api& a, ReadStep ending) {
  Readline& r = a.editor.record();
  switch (ending) {
    case ReadStep::line_ended:
      take_back_filed_line(a);
      return malloc_line(r.text, r.text.len() - 1);  // without the "\n" of Enter
    case ReadStep::end_of_file:
      take_back_filed_line(a);
      if (r.text.empty()) {
        errno = ENOENT;
        return nullptr;
      }
      return malloc_line(r.text, r.text.len());
    case ReadStep::interrupted:
      take_back_filed_line(a);
      errno = EAGAIN;
      return nullptr;
    case ReadStep::input_ended:
    case ReadStep::editing:
      break;
  }
  // A file or a pipe may end without a last newline: that line counts.
  if (!r.interactive && !r.text.empty()) {
    return malloc_line(r.text, r.text.len());
  }
  errno = ENOENT;
  return nullptr;
}

// Only Enter moves to a row of its own; after any other ending the program's
// output would start beside the line.
void leave_line_row(Api& a, bool enter_ended) {
  if (a.editor.record().interactive && !enter_ended) {
    zem::print("\n");
    zem::flush_stdout();
  }
}

// The state's fields from the record: the line's bytes, cut to the buffer at
// a character's start, the caret and the history slot shown. Only as many
// code points as the buffer can hold are encoded, so that a long line costs
// each key no more than the buffer's size.
void mirror(Api& a, linenoiseState& l) {
  const Readline& r = a.editor.record();
  std::int32_t n = r.text.len();
  if (a.ended && a.ending == ReadStep::line_ended && n > 0 && r.text[n - 1] == '\n') {
    --n;
  }
  std::size_t room = l.buflen - 1;
  std::size_t used = 0;
  std::size_t caret = 0;
  char unit[4];
  for (std::int32_t i = 0; i < n; ++i) {
    auto size = static_cast<std::size_t>(readline::utf32_decode_to_buffer(r.text[i], unit));
    if (used + size > room) {
      break;
    }
    std::memcpy(l.buf + used, unit, size);
    used += size;
    if (i < r.caret) {
      caret = used;
    }
  }
  l.buf[used] = '\0';
  l.len = used;
  l.pos = caret;
  l.history_index = r.history_pos;
}

void stop_edit(Api& a) {
  a.editor.end_read();
  leave_line_row(a, a.ended && a.ending == ReadStep::line_ended);
  a.active = nullptr;
  a.ended = false;
}

Completions complete(const Runes& line, std::int32_t caret, void* /*context*/) {
  Api& a = *g_api;
  Completions offered;
  offered.replace = caret;
  if (a.completion == nullptr) {
    return offered;
  }
  linenoiseCompletions lc{0, nullptr};
  a.completion(c_text(line, caret).data(), &lc);
  for (std::size_t i = 0; i < lc.len; ++i) {
    offered.candidates.push(copy_of(lc.cvec[i]));
    std::free(lc.cvec[i]);
  }
  std::free(lc.cvec);
  return offered;
}

// The hint's attributes as the program's callback chose them: its colour
// number and bold, or the editor's dim when it chose neither.
String hint_style(int color, int bold) {
  if (color < 0 && bold == 0) {
    return "2";
  }
  String style = bold != 0 ? String("1") : String();
  if (color >= 0) {
    style = style + (bold != 0 ? String(";") : String()) + zem::int_to_string(color);
  }
  return style;
}

String hint(const Runes& line, void* /*context*/) {
  Api& a = *g_api;
  if (a.hints == nullptr) {
    return String();
  }
  int color = -1;
  int bold = 0;
  char* text = a.hints(c_text(line, line.len()).data(), &color, &bold);
  if (text == nullptr) {
    return String();
  }
  String copy = copy_of(text);
  if (a.free_hints != nullptr) {
    a.free_hints(text);
  }
  // Read right after this call, for this redraw's hint.
  a.editor.set_hint_style(hint_style(color, bold));
  return copy;
}

// A byte as linenoisePrintKeyCodes shows it beside the numbers.
String shown_byte(std::int32_t b) {
  if (b == 27) {
    return "ESC";
  }
  if (b < 32 || b == 127) {
    char caret[2] = {'^', static_cast<char>(b == 127 ? '?' : b + 64)};
    return String::copy_of(caret, 2);
  }
  if (b > 127) {
    return ".";
  }
  char c = static_cast<char>(b);
  return String::copy_of(&c, 1);
}

}  // namespace

extern "C" {

// Any address apart from every line's will do: programs compare with it.
static char g_edit_more[] = "more";
char* linenoiseEditMore = g_edit_more;

void linenoiseSetCompletionCallback(linenoiseCompletionCallback* fn) {
  Entry e;
  e.api().completion = fn;
  e.api().editor.set_completion(fn != nullptr ? &complete : nullptr);
  e.api().editor.set_completion_cycles(true);
}

void linenoiseSetHintsCallback(linenoiseHintsCallback* fn) {
  Entry e;
  e.api().hints = fn;
  e.api().editor.set_hints(fn != nullptr ? &hint : nullptr);
}

void linenoiseSetFreeHintsCallback(linenoiseFreeHintsCallback* fn) {
  Entry e;
  e.api().free_hints = fn;
}

void linenoiseAddCompletion(linenoiseCompletions* lc, const char* str) {
  if (lc == nullptr || str == nullptr) {
    return;
  }
  std::size_t size = std::strlen(str) + 1;
  auto* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) {
    return;
  }
  std::memcpy(copy, str, size);
  auto* grown = static_cast<char**>(std::realloc(lc->cvec, sizeof(char*) * (lc->len + 1)));
  if (grown == nullptr) {
    std::free(copy);
    return;
  }
  lc->cvec = grown;
  lc->cvec[lc->len++] = copy;
}

char* linenoise(const char* prompt) {
  Entry e;
  Api& a = e.api();
  if (a.active != nullptr) {
    errno = EBUSY;
    return nullptr;
  }
  readline::Reading read = a.editor.read(copy_of(prompt));
  leave_line_row(a, read.ending == ReadStep::line_ended);
  return ended_line(a, read.ending);
}

void linenoiseFree(void* ptr) {
  std::free(ptr);
}

int linenoiseHistoryAdd(const char* line) {
  if (line == nullptr) {
    return 0;
  }
  Entry e;
  return add_history(e.api(), runes_of(line));
}

int linenoiseHistorySetMaxLen(int len) {
  if (len < 1) {
    return 0;
  }
  Entry e;
  e.api().max_len = len;
  trim_history(e.api());
  return 1;
}

int linenoiseHistorySave(const char* filename) {
  if (filename == nullptr) {
    errno = EINVAL;
    return -1;
  }
  Entry e;
  Api& a = e.api();
  // Naming the file reads it; what it holds now does not matter, as it is
  // written anew whole.
  (void)a.file.use_history_file(copy_of(filename), a.max_len);
  a.file.record().history = a.editor.record().history;
  zem::Result<std::int32_t> saved = a.file.save_history();
  a.file.record().history = Array<Runes>();
  if (!saved.ok()) {
    errno = saved.error().code != 0 ? saved.error().code : EIO;
    return -1;
  }
  return 0;
}

int linenoiseHistoryLoad(const char* filename) {
  if (filename == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // The editor's file reader takes a missing file for an empty history; here
  // it is a file that cannot be opened.
  struct stat st {};
  if (stat(filename, &st) != 0) {
    return -1;
  }
  Entry e;
  Api& a = e.api();
  zem::Result<std::int32_t> loaded = a.file.use_history_file(copy_of(filename), a.max_len);
  if (!loaded.ok()) {
    errno = loaded.error().code != 0 ? loaded.error().code : EINVAL;
    return -1;
  }
  const Array<Runes>& entries = a.file.record().history;
  for (std::int32_t slot = entries.len() - 2; slot >= 1; --slot) {
    (void)add_history(a, entries[slot]);
  }
  a.file.record().history = Array<Runes>();
  return 0;
}

void linenoiseClearScreen(void) {
  Entry e;
  zem::console::OutputBatch batch;  // in one write
  term::set_cursor_position(term::Coord{1, 1});
  term::erase_clear();
}

void linenoiseSetMultiLine(int ml) {
  Entry e;
  e.api().multi_line = ml != 0;
}

void linenoisePrintKeyCodes(void) {
  Entry e;
  Readline& r = e.api().editor.record();
  bool was_raw = r.raw_active;
  if (!was_raw) {
    r.enable_raw_mode();
  }
  // Once raw: whoever reads this may type at once, and no key is echoed.
  zem::print("Key codes: each key's bytes in hex and as characters; \"quit\" ends.\n");
  zem::flush_stdout();
  if (r.interactive) {
    zem::console::unbuffer_terminal_input();
  }
  char last[4] = {};
  bool ended = false;
  while (!ended) {
    std::int32_t b = zem::input_character();
    if (b < 0) {
      break;
    }
    Array<char> row;
    String shown;
    for (std::int32_t n = 0; b >= 0 && n < kKeyCodesPerRow; ++n) {
      char digits[3] = {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15], ' '};
      row.append(digits, 3);
      shown = shown + String(" ") + shown_byte(b);
      std::memmove(last, last + 1, 3);
      last[3] = static_cast<char>(b);
      if (std::memcmp(last, "quit", 4) == 0) {
        ended = true;
        break;
      }
      // Bytes that came together (an escape sequence) go on one row.
      b = zem::console::input_ready() ? zem::input_character() : -1;
    }
    while (row.len() < 3 * kKeyCodesPerRow) {
      row.push(' ');
    }
    zem::print(String::adopt(std::move(row)) + shown + String("\r\n"));
    zem::flush_stdout();
  }
  if (!was_raw) {
    r.disable_raw_mode();
  }
}

void linenoiseMaskModeEnable(void) {
  Entry e;
  e.api().editor.set_mask(true);
}

void linenoiseMaskModeDisable(void) {
  Entry e;
  e.api().editor.set_mask(false);
}

int linenoiseEditStart(linenoiseState* l, int stdin_fd, int stdout_fd, char* buf, size_t buflen,
                       const char* prompt) {
  if (l == nullptr || buf == nullptr || buflen == 0 || (stdin_fd != -1 && stdin_fd != 0) ||
      (stdout_fd != -1 && stdout_fd != 1)) {
    errno = EINVAL;
    return -1;
  }
  Entry e;
  Api& a = e.api();
  if (a.active != nullptr) {
    stop_edit(a);
  }
  l->ifd = 0;
  l->ofd = 1;
  l->buf = buf;
  l->buflen = buflen;
  l->prompt = prompt != nullptr ? prompt : "";
  l->plen = std::strlen(l->prompt);
  l->cols = static_cast<std::size_t>(readline::get_screen_columns());
  // The program waits for descriptor 0 itself: nothing may wait unseen in
  // the stream's buffer.
  zem::console::unbuffer_waited_input();
  a.editor.start_read(copy_of(prompt));
  // The program waits for input itself: the prompt must be out by then.
  zem::flush_stdout();
  a.active = l;
  a.ended = false;
  a.ending = ReadStep::editing;
  mirror(a, *l);
  return 0;
}

char* linenoiseEditFeed(linenoiseState* l) {
  Entry e;
  Api& a = e.api();
  if (l == nullptr || a.active != l || a.ended) {
    errno = EINVAL;
    return nullptr;
  }
  ReadStep step = a.editor.read_key();
  if (step == ReadStep::editing) {
    mirror(a, *l);
    return linenoiseEditMore;
  }
  a.ended = true;
  a.ending = step;
  char* line = ended_line(a, step);
  KeepErrno keep;
  mirror(a, *l);
  return line;
}

void linenoiseEditStop(linenoiseState* l) {
  KeepErrno keep;
  Entry e;
  if (l != nullptr && e.api().active == l) {
    stop_edit(e.api());
  }
}

void linenoiseHide(linenoiseState* l) {
  KeepErrno keep;
  Entry e;
  if (l != nullptr && e.api().active == l) {
    e.api().editor.hide();
  }
}

void linenoiseShow(linenoiseState* l) {
  KeepErrno keep;
  Entry e;
  if (l != nullptr && e.api().active == l) {
    e.api().editor.show();
  }
}

}  // extern "C"

namespace readline::capi::seams {

void reset() {
  Entry e;
  if (g_api->active != nullptr) {
    g_api->editor.end_read();
  }
  g_api->~Api();
  g_api = new (g_storage) Api();
}

}  // namespace readline::capi::seams
