// The facade over readline::extras::Editor: the editor in collected memory,
// found by the collector through a list of the live ones in static storage,
// and the conversions between the standard library's strings and the
// editor's own (UTF-8 Strings, lines of code points).
#include "zemline/line_editor.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "extras/extras.hpp"
#include "runtime/console.hpp"
#include "runtime/heap.hpp"
#include "runtime/startup.hpp"
#include "terminal/term.hpp"

namespace zemline {

// A function of the program's bound to a key, with the editor it acts on.
struct BoundKey {
  LineEditor::Impl* impl;  // the editor
  KeyFunction function;    // the program's function
};

struct LineEditor::Impl {
  readline::extras::Editor editor;               // the reads, their history and settings
  CompletionFunction complete;                   // the program's completion, when set
  HintFunction hint;                             // the program's hints, when set
  HighlightFunction highlight;                   // the program's colours, when set
  InputCompleteFunction input_complete;          // multi-line input, when set
  std::vector<std::unique_ptr<BoundKey>> bound;  // the functions bound to keys, each where it stays
  bool reading = false;                          // a read in steps is under way
  Impl* prev = nullptr;                          // the live editors' list: the one made before
  Impl* next = nullptr;                          // and the one made after
};

namespace {

using readline::Runes;
using readline::String;

// The editors of every live LineEditor, newest first: a LineEditor may sit
// in memory the collector does not scan, so its editor is kept from being
// collected through this list, which starts in static storage.
std::mutex g_live_lock;
LineEditor::Impl* g_live = nullptr;

// The runtime starts before main, on the thread that started the process
// (see enter_runtime).
[[gnu::constructor]] void start_at_load() {
  zem::enter_runtime();
}

String copy_of(std::string_view s) {
  return String::copy_of(s);
}

std::string std_string(String s) {
  return std::string(s.view());
}

// The code points of UTF-8 text; a byte of no well-formed character becomes
// U+FFFD, as terminals draw it.
Runes runes_of(std::string_view s) {
  Runes out;
  term::Utf8Decoder decoder;
  for (char b : s) {
    std::optional<std::int32_t> c = decoder.feed(static_cast<unsigned char>(b));
    if (c.has_value()) {
      out.push(*c < 0 ? 0xFFFD : *c);
    }
  }
  if (decoder.midway()) {
    out.push(0xFFFD);
  }
  return out;
}

std::string utf8_of(const Runes& line, std::int32_t n) {
  std::string out;
  char unit[4];
  for (std::int32_t i = 0; i < n; ++i) {
    out.append(unit, static_cast<std::size_t>(readline::utf32_decode_to_buffer(line[i], unit)));
  }
  return out;
}

Step step_of(readline::ReadStep s) {
  return static_cast<Step>(s);
}

HistoryResult result_of(const zem::Result<std::int32_t>& r) {
  HistoryResult out;
  if (r.ok()) {
    out.entries = r.value();
    return out;
  }
  out.ok = false;
  out.error = std_string(r.error().message);
  out.code = r.error().code;
  return out;
}

readline::extras::Completions complete(const Runes& line, std::int32_t caret, void* context) {
  auto* impl = static_cast<LineEditor::Impl*>(context);
  std::string text = utf8_of(line, line.len());
  std::size_t caret_bytes = utf8_of(line, caret).size();
  Completion offered = impl->complete(text, caret_bytes);
  // The replaced bytes as code points: the characters that start in them.
  std::size_t replace = std::min(offered.replace, caret_bytes);
  std::int32_t code_points = 0;
  for (std::size_t i = caret_bytes - replace; i < caret_bytes; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++code_points;
    }
  }
  readline::extras::Completions c;
  c.replace = code_points;
  for (const std::string& candidate : offered.candidates) {
    c.candidates.push(copy_of(candidate));
  }
  for (const std::string& display : offered.displays) {
    c.displays.push(copy_of(display));
  }
  for (const std::string& suffix : offered.suffixes) {
    c.suffixes.push(copy_of(suffix));
  }
  return c;
}

// The code points of text (UTF-8, as utf8_of gives it) that start before
// byte `at`.
std::int32_t code_points_before(std::string_view text, std::size_t at) {
  std::int32_t n = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++n;
    }
  }
  return n;
}

zem::Array<readline::Span> highlight(const Runes& line, void* context) {
  auto* impl = static_cast<LineEditor::Impl*>(context);
  std::string text = utf8_of(line, line.len());
  zem::Array<readline::Span> spans;
  for (const Colour& c : impl->highlight(text)) {
    spans.push(readline::Span{code_points_before(text, c.start), code_points_before(text, c.end),
                              copy_of(c.sgr)});
  }
  return spans;
}

bool input_complete(const Runes& line, void* context) {
  auto* impl = static_cast<LineEditor::Impl*>(context);
  return impl->input_complete(utf8_of(line, line.len()));
}

bool bound_key(Runes& line, std::int32_t& caret, void* context) {
  auto* bound = static_cast<BoundKey*>(context);
  std::string text = utf8_of(line, line.len());
  std::size_t caret_bytes = utf8_of(line, caret).size();
  bool ends = bound->function(text, caret_bytes);
  line = runes_of(text);
  caret = code_points_before(text, caret_bytes);
  return ends;
}

String hint(const Runes& line, void* context) {
  auto* impl = static_cast<LineEditor::Impl*>(context);
  return copy_of(impl->hint(utf8_of(line, line.len())));
}

}  // namespace

LineEditor::LineEditor() {
  zem::enter_runtime();
  impl_ = new (zem::ScannedHeap::allocate(sizeof(Impl))) Impl();
  std::lock_guard<std::mutex> guard(g_live_lock);
  impl_->next = g_live;
  if (g_live != nullptr) {
    g_live->prev = impl_;
  }
  g_live = impl_;
}

LineEditor::~LineEditor() {
  zem::enter_runtime();
  if (impl_->reading) {
    impl_->editor.end_read();
  }
  {
    std::lock_guard<std::mutex> guard(g_live_lock);
    (impl_->prev != nullptr ? impl_->prev->next : g_live) = impl_->next;
    if (impl_->next != nullptr) {
      impl_->next->prev = impl_->prev;
    }
  }
  // The callbacks hold memory of their own; the rest is the collector's.
  impl_->~Impl();
}

std::optional<std::string> LineEditor::read_line(std::string_view prompt) {
  zem::enter_runtime();
  zem::Result<String> line = impl_->editor.read_line(copy_of(prompt));
  if (!line.ok()) {
    return std::nullopt;
  }
  return std_string(line.value());
}

Reading LineEditor::read(std::string_view prompt) {
  zem::enter_runtime();
  readline::Reading r = impl_->editor.read(copy_of(prompt));
  return Reading{std_string(r.line), step_of(r.ending)};
}

void LineEditor::start_read(std::string_view prompt) {
  zem::enter_runtime();
  impl_->editor.start_read(copy_of(prompt));
  impl_->reading = true;
  // The program waits for input itself: the prompt must be out by then.
  zem::flush_stdout();
}

Step LineEditor::read_key() {
  zem::enter_runtime();
  return step_of(impl_->editor.read_key());
}

void LineEditor::end_read() {
  zem::enter_runtime();
  impl_->editor.end_read();
  impl_->reading = false;
}

std::string LineEditor::line() const {
  zem::enter_runtime();
  const Runes& text = impl_->editor.record().text;
  return utf8_of(text, text.len());
}

std::size_t LineEditor::caret() const {
  zem::enter_runtime();
  const readline::Readline& r = impl_->editor.record();
  return utf8_of(r.text, r.caret).size();
}

void LineEditor::set_completion(CompletionFunction complete_line) {
  zem::enter_runtime();
  impl_->complete = std::move(complete_line);
  impl_->editor.set_completion(impl_->complete ? &complete : nullptr, impl_);
}

void LineEditor::set_completion_cycles(bool on) {
  zem::enter_runtime();
  impl_->editor.set_completion_cycles(on);
}

void LineEditor::set_hints(HintFunction hint_line) {
  zem::enter_runtime();
  impl_->hint = std::move(hint_line);
  impl_->editor.set_hints(impl_->hint ? &hint : nullptr, impl_);
}

void LineEditor::set_hint_style(std::string_view sgr) {
  zem::enter_runtime();
  impl_->editor.set_hint_style(copy_of(sgr));
}

void LineEditor::set_mask(bool on) {
  zem::enter_runtime();
  impl_->editor.set_mask(on);
}

void LineEditor::set_search(bool on) {
  zem::enter_runtime();
  impl_->editor.set_search(on);
}

void LineEditor::set_skip_empty_history(bool on) {
  zem::enter_runtime();
  impl_->editor.record().skip_empty_history = on;
}

void LineEditor::set_search_both_ways(bool on) {
  zem::enter_runtime();
  impl_->editor.set_search_both_ways(on);
}

void LineEditor::set_emacs_keys(bool on) {
  zem::enter_runtime();
  impl_->editor.set_emacs_keys(on);
}

void LineEditor::set_grapheme_moves(bool on) {
  zem::enter_runtime();
  impl_->editor.set_grapheme_moves(on);
}

void LineEditor::set_escape_key(bool on, std::int32_t timeout_ms) {
  zem::enter_runtime();
  impl_->editor.set_escape_key(on, timeout_ms);
}

void LineEditor::set_bracketed_paste(bool on) {
  zem::enter_runtime();
  impl_->editor.set_bracketed_paste(on);
}

void LineEditor::set_completion_suffix(std::string_view suffix) {
  zem::enter_runtime();
  impl_->editor.set_completion_suffix(copy_of(suffix));
}

void LineEditor::set_highlighter(HighlightFunction highlight_line) {
  zem::enter_runtime();
  impl_->highlight = std::move(highlight_line);
  impl_->editor.set_highlighter(impl_->highlight ? &highlight : nullptr, impl_);
}

void LineEditor::set_multiline(InputCompleteFunction complete_input) {
  zem::enter_runtime();
  impl_->input_complete = std::move(complete_input);
  impl_->editor.set_multiline(impl_->input_complete ? &input_complete : nullptr, impl_);
}

void LineEditor::set_continuation_prompt(std::string_view prompt) {
  zem::enter_runtime();
  impl_->editor.set_continuation_prompt(copy_of(prompt));
}

bool LineEditor::bind(std::string_view keys, std::string_view action) {
  zem::enter_runtime();
  return impl_->editor.bind(copy_of(keys), copy_of(action));
}

bool LineEditor::bind(std::string_view keys, KeyFunction function) {
  zem::enter_runtime();
  if (!function) {
    return false;
  }
  auto bound = std::make_unique<BoundKey>(BoundKey{impl_, std::move(function)});
  if (!impl_->editor.bind(copy_of(keys), &bound_key, bound.get())) {
    return false;
  }
  impl_->bound.push_back(std::move(bound));
  return true;
}

bool LineEditor::unbind(std::string_view keys) {
  zem::enter_runtime();
  return impl_->editor.unbind(copy_of(keys));
}

// The record's history: slot 0 for the line being edited, the entries
// newest first, and an empty slot at the end.
std::vector<std::string> LineEditor::history() const {
  zem::enter_runtime();
  const zem::Array<Runes>& slots = impl_->editor.record().history;
  std::vector<std::string> entries;
  for (std::int32_t slot = slots.len() - 2; slot >= 1; --slot) {
    entries.push_back(utf8_of(slots[slot], slots[slot].len()));
  }
  return entries;
}

void LineEditor::set_history(const std::vector<std::string>& entries) {
  zem::enter_runtime();
  zem::Array<Runes> slots =
      zem::Array<Runes>::with_capacity(static_cast<std::int32_t>(entries.size()) + 2);
  slots.push(Runes());
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    slots.push(runes_of(*entry));
  }
  slots.push(Runes());
  readline::Readline& r = impl_->editor.record();
  r.history = std::move(slots);
  r.history_pos = 0;
}

void LineEditor::add_history(std::string_view entry) {
  zem::enter_runtime();
  readline::Readline& r = impl_->editor.record();
  if (r.history.len() < 2) {
    r.history.push(Runes());
    r.history.push(Runes());
  }
  r.history.insert(1, runes_of(entry));
  if (r.history_pos > 0) {
    ++r.history_pos;  // the entry shown stays the one shown
  }
}

HistoryResult LineEditor::use_history_file(std::string_view path, std::int32_t max_entries) {
  zem::enter_runtime();
  return result_of(impl_->editor.use_history_file(copy_of(path), max_entries));
}

HistoryResult LineEditor::load_history() {
  zem::enter_runtime();
  return result_of(impl_->editor.load_history());
}

HistoryResult LineEditor::save_history() {
  zem::enter_runtime();
  return result_of(impl_->editor.save_history());
}

std::optional<std::string> LineEditor::history_error() const {
  zem::enter_runtime();
  const std::optional<zem::Error>& e = impl_->editor.history_error();
  if (!e.has_value()) {
    return std::nullopt;
  }
  return std_string(e->message);
}

void LineEditor::print_above(std::string_view output) {
  zem::enter_runtime();
  impl_->editor.print_above(copy_of(output));
}

void LineEditor::hide() {
  zem::enter_runtime();
  impl_->editor.hide();
}

void LineEditor::show() {
  zem::enter_runtime();
  impl_->editor.show();
}

}  // namespace zemline
