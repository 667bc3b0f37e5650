// The editor object: its settings, the read in steps with its own look at
// each key before the record's classification, Tab completion with its list,
// the hint after the line and what else a redraw shows (colours, the rows of
// a multi-line input). Keys and bindings are in key_names.cpp and
// bindings.cpp, the layer's own editing in editing.cpp, the history file's
// part in history.cpp.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "editor/layout.hpp"
#include "editor/minimal_redraw.hpp"
#include "editor/session.hpp"
#include "extras/internal.hpp"
#include "runtime/console.hpp"
#include "runtime/heap.hpp"
#include "terminal/term.hpp"

namespace readline::extras {

namespace {

// A hint is cut to this many code points: more would scroll the line away.
constexpr std::int32_t kMaxHint = 1000;

void append(Array<char>& out, String s) {
  out.append(s.data(), s.len());
}

void print(Array<char>&& out) {
  zem::print(String::adopt(std::move(out)));
}

}  // namespace

void Editor::set_completion(CompletionFunction function, void* context) {
  complete_ = function;
  complete_context_ = context;
}

void Editor::set_hints(HintFunction function, void* context) {
  hint_ = function;
  hint_context_ = context;
  hinted_.kept = false;
  hint_fresh_ = false;
  note_view_features();
}

void Editor::note_view_features() {
  hints_alone_ = hint_ != nullptr && !mask_ && minimal_ == nullptr && multiline_ == nullptr &&
                 highlight_ == nullptr;
}

bool Editor::KeptLine::same_code_points(const Runes& line) const {
  // While the prefix still shares the line's storage none of it can have
  // changed: an array copies shared storage before it changes any of it.
  if (prefix.data() != line.data() && !std::equal(prefix.begin(), prefix.end(), line.begin())) {
    return false;
  }
  return std::equal(tail, tail + tail_len, line.begin() + prefix.len());
}

// Made inline in the one place that keeps a line: a step of each key's redraw.
inline void Editor::KeptLine::keep(const Runes& line) {
  std::int32_t len = line.len();
  kept = true;
  if (len > kCopied) {
    // A copy of the known size, made inline.
    prefix = Runes::shared_prefix(line, len - kTail);
    tail_len = kTail;
    std::memcpy(tail, line.begin() + (len - kTail), kTail * sizeof tail[0]);
    return;
  }
  if (!prefix.empty()) {
    prefix = Runes();
  }
  tail_len = len;
  // An empty line may have no storage to copy from.
  if (len > 0) {
    std::memcpy(tail, line.begin(), static_cast<std::size_t>(len) * sizeof tail[0]);
  }
}

void Editor::set_search(bool on) {
  search_on_ = on;
}

void Editor::set_search_both_ways(bool on) {
  search_both_ways_ = on;
  search_on_ = search_on_ || on;
}

void Editor::set_highlighter(HighlightFunction function, void* context) {
  highlight_ = function;
  highlight_context_ = context;
  note_view_features();
}

void Editor::set_multiline(InputCompleteFunction function, void* context) {
  multiline_ = function;
  multiline_context_ = context;
  note_view_features();
}

void Editor::set_minimal_redraw(bool on) {
  minimal_ = nullptr;
  if (on) {
    void* place = zem::ScannedHeap::allocate(sizeof(readline::detail::MinimalRedraw));
    minimal_ = new (place) readline::detail::MinimalRedraw();
  }
  note_view_features();
}

void Editor::begin_line() {
  if (minimal_ != nullptr) {
    minimal_->forget();  // the new read's prompt is all that is on the screen
  }
  tab_pending_ = false;
  cycle_at_ = -1;
  searching_ = false;
  ending_ = false;
  committing_ = false;
  prefix_ = 0;
  command_ = detail::Command::none;
  last_command_ = detail::Command::none;
  undo_ = Array<Snapshot>();
  redo_ = Array<Snapshot>();
  typing_run_ = false;
  passes_typing_ = false;
  typing_unseen_ = false;
  listed_rows_ = 0;
  // What the program's hint says may have changed between reads.
  hinted_.kept = false;
  hint_fresh_ = false;
}

Result<Runes> Editor::read_line_utf8(String prompt) {
  begin_line();
  ReadStep ending = readline::detail::run_read(r_, prompt, this);
  if (ending == ReadStep::input_ended) {
    return zem::none;
  }
  after_line(ending);
  return r_.text;
}

Result<String> Editor::read_line(String prompt) {
  Result<Runes> line = read_line_utf8(prompt);
  if (!line.ok()) {
    return line.error();
  }
  return Array_rune_string(line.value());
}

Reading Editor::read(String prompt) {
  begin_line();
  ReadStep ending = readline::detail::run_read(r_, prompt, this);
  if (ending == ReadStep::input_ended) {
    return Reading{String(), ending};
  }
  after_line(ending);
  return Reading{Array_rune_string(r_.text), ending};
}

void Editor::start_read(String prompt) {
  begin_line();
  r_.start_read(prompt, this);
}

ReadStep Editor::read_key() {
  ReadStep step = r_.read_key();
  if (line_over(step)) {
    after_line(step);
  }
  return step;
}

void Editor::end_read() {
  r_.end_read();
}

// A key goes to what is under way first (a search, a candidate shown by a
// cycling Tab, a completion list just drawn), then to its binding (the
// program's, or the default of a feature turned on), and otherwise to the
// record.
bool Editor::on_key(Readline& /*r*/, const Key& key, ReadStep& step) {
  passes_typing_ = false;
  catch_up_with_typing();
  const bool typed =
      key.action == Action::insert_character && key.form == KeyForm::plain && !key.alt;
  // The line the hint was asked of is still as the last redraw left it. A
  // typed character changes it, so the next redraw asks again; any other key
  // may leave it as it is, and a copy is kept to tell.
  if (hint_fresh_) {
    hint_fresh_ = false;
    if (!typed) {
      hinted_.keep(*hint_of_);
    }
  }
  last_command_ = command_;
  command_ = detail::Command::none;
  // Typing, the key that comes most, while nothing is under way that takes
  // it and no binding of the program's may name it: the record inserts it,
  // and all the layer does is what record_key does for it. Once that is
  // done, the typed characters after it need nothing of the layer (the
  // command they leave is none, which the next other key takes as the last
  // one; their undo step is the run's, kept at its first), and the read
  // passes them straight on.
  if (typed && !searching_ && cycle_at_ < 0 && prefix_ == 0 && bindings_.empty()) {
    listed_rows_ = 0;
    tab_pending_ = false;
    if (keeps_undo()) {
      before_edit(true);
    }
    ending_ = false;
    committing_ = false;
    left_line_alone_ = true;
    passes_typing_ = true;
    return false;
  }
  left_line_alone_ = false;
  return other_key(key, step);
}

bool Editor::other_key(const Key& key, ReadStep& step) {
  if (key.form == KeyForm::paste) {
    paste_text(key, step);
    return true;
  }
  if (searching_ && search_key(key, step)) {
    return true;
  }
  if (cycle_at_ >= 0 && cycling_key(key)) {
    return true;
  }
  if (listed_rows_ > 0) {
    if (key.form == KeyForm::escape) {
      take_list_off();
      return true;
    }
    listed_rows_ = 0;
  }
  if (dispatch(key, step)) {
    return true;
  }
  // The redraw that ends the line shows no hint.
  ending_ = key.action == Action::commit_line || key.action == Action::eof;
  committing_ = key.action == Action::commit_line;
  return false;
}

void Editor::highlight(const Readline& /*r*/, View& view) {
  if (highlight_ == nullptr || view.mask) {
    return;
  }
  shown_ = Runes();
  shown_.append(view.text, view.len);
  spans_ = detail::ordered_spans(highlight_(shown_, highlight_context_), view.len);
  view.spans = spans_.begin();
  view.span_count = spans_.len();
}

void Editor::on_redraw(const Readline& r, View& view) {
  catch_up_with_typing();
  const Runes* line = &r.text;
  // While the read passes typing on nothing is under way (a search, a Tab
  // cycle, the line's end), and with hints the only feature that changes the
  // view, the hint is all there is to add.
  if (!passes_typing_ || !hints_alone_) {
    if (minimal_ != nullptr || searching_ || cycle_at_ >= 0 || multiline_ != nullptr ||
        highlight_ != nullptr) {
      line = dress_view(r, view);
      if (line == nullptr) {
        return;
      }
    } else {
      view.mask = mask_;
    }
    if (hint_ == nullptr || mask_ || ending_) {
      return;
    }
  }
  if (view.caret != view.len || !r.interactive) {
    return;
  }
  // It is asked for once per line: keys that leave the line as it was (a
  // move that comes back to the end, a redraw of the same line) draw the
  // one it gave.
  if (!hint_fresh_ && !hinted_.same(*line)) {
    String hint = hint_(*line, hint_context_);
    if (!hint.empty()) {
      // Control characters in it are drawn in caret notation, as in the line.
      detail::decode_utf8_into(hint, false, hint_runes_);
      if (hint_runes_.len() > kMaxHint) {
        hint_runes_.remove(kMaxHint, hint_runes_.len() - kMaxHint);
      }
    } else if (!hint_runes_.empty()) {
      hint_runes_.remove(0, hint_runes_.len());
    }
    hinted_.kept = false;
    hint_fresh_ = true;
    hint_of_ = line;
  }
  view.hint = hint_runes_.begin();
  view.hint_len = hint_runes_.len();
  view.hint_style = hint_style_;
}

const Runes* Editor::dress_view(const Readline& r, View& view) {
  if (minimal_ != nullptr) {
    view.minimal = minimal_;
    minimal_->allow(!searching_ && readline::detail::minimal_redraw_fits_key(r));
  }
  if (searching_) {
    draw_search(view);
    return nullptr;
  }
  bool cycling = cycle_at_ >= 0 && cycle_at_ < cycle_.len();
  if (cycling) {
    view.text = cycle_line_.begin();
    view.len = cycle_line_.len();
    view.caret = cycle_caret_;
  }
  view.mask = mask_;
  if (multiline_ != nullptr) {
    view.line_feeds_break = true;
    view.continuation = continuation_;
    // The line feed that ends the line is no row of its own: the record
    // moves on to the next row after this redraw.
    if (committing_ && readline::detail::committed_newline(view.text, view.len, view.caret)) {
      --view.len;
      view.caret = view.len;
    }
  }
  if (highlight_ != nullptr) {
    highlight(r, view);
  }
  // The line the hint is of: a candidate's while Tab cycles.
  return cycling ? &cycle_line_ : &r.text;
}

void Editor::complete() {
  bool listing_asked = tab_pending_;
  tab_pending_ = false;
  Completions offered = complete_(r_.text, r_.caret, complete_context_);
  std::int32_t replace = offered.replace < 0          ? 0
                         : offered.replace > r_.caret ? r_.caret
                                                      : offered.replace;
  Array<Runes> candidates;
  for (String s : offered.candidates) {
    candidates.push(detail::decode_utf8(s, false));
  }
  if (candidates.empty()) {
    if (r_.interactive) {
      zem::print("\a");
    }
    return;
  }
  Runes insert = candidates.len() == 1 ? candidates[0] : detail::longest_common_prefix(candidates);
  std::int32_t from = r_.caret - replace;
  Runes typed;
  typed.append(r_.text.begin() + from, replace);
  // After a lone candidate its suffix, unless the line goes on with it
  // already: then the caret steps over it.
  std::int32_t past = 0;
  if (candidates.len() == 1) {
    Runes suffix = detail::decode_utf8(
        offered.suffixes.empty() ? completion_suffix_ : offered.suffixes[0], true);
    std::int32_t rest = r_.text.len() - r_.caret;
    bool there = suffix.len() <= rest;
    for (std::int32_t i = 0; there && i < suffix.len(); ++i) {
      there = r_.text[r_.caret + i] == suffix[i];
    }
    if (there) {
      past = suffix.len();
    } else {
      insert.append(suffix.begin(), suffix.len());
    }
  }
  bool progress =
      (!(insert == typed) || past > 0) && (candidates.len() == 1 || insert.len() > replace);
  if (candidates.len() > 1) {
    tab_pending_ = true;
  }
  if (progress) {
    Runes line;
    line.append(r_.text.begin(), from);
    line.append(insert.begin(), insert.len());
    line.append(r_.text.begin() + r_.caret, r_.text.len() - r_.caret);
    r_.text = line;
    r_.caret = from + insert.len() + past;
    redraw();
    return;
  }
  if (candidates.len() > 1 && listing_asked) {
    tab_pending_ = false;
    Array<Runes> shown;
    for (std::int32_t i = 0; i < candidates.len(); ++i) {
      bool own = i < offered.displays.len() && !offered.displays[i].empty();
      shown.push(own ? detail::decode_utf8(offered.displays[i], false) : candidates[i]);
    }
    list_candidates(shown);
    return;
  }
  if (candidates.len() > 1 && r_.interactive) {
    zem::print("\a");
  }
}

void Editor::cycle_completion() {
  Completions offered = complete_(r_.text, r_.caret, complete_context_);
  std::int32_t replace = std::clamp(offered.replace, 0, r_.caret);
  cycle_ = Array<Runes>();
  for (String s : offered.candidates) {
    cycle_.push(detail::decode_utf8(s, false));
  }
  if (cycle_.empty()) {
    if (r_.interactive) {
      zem::print("\a");
    }
    return;
  }
  cycle_from_ = r_.caret - replace;
  cycle_at_ = -1;
  (void)cycling_key(Key{detail::key::tab, Action::nothing, 1, 1, {detail::key::tab}});
}

// A key while a candidate is shown: Tab shows the next one (the line as
// typed after the last), Escape gives the line as typed back, and any other
// key takes the candidate shown into the line and then acts as usual (false).
bool Editor::cycling_key(const Key& key) {
  if (key.count == 1 && key.c == detail::key::tab) {
    ++cycle_at_;
    if (cycle_at_ == cycle_.len()) {
      cycle_at_ = -1;  // the line as typed, shown once between the rounds
      if (r_.interactive) {
        zem::print("\a");
      }
      redraw();
      cycle_at_ = cycle_.len();
      return true;
    }
    if (cycle_at_ > cycle_.len()) {
      cycle_at_ = 0;
    }
    const Runes& candidate = cycle_[cycle_at_];
    Runes line;
    line.append(r_.text.begin(), cycle_from_);
    line.append(candidate.begin(), candidate.len());
    line.append(r_.text.begin() + r_.caret, r_.text.len() - r_.caret);
    cycle_line_ = line;
    cycle_caret_ = cycle_from_ + candidate.len();
    redraw();
    return true;
  }
  bool shown = cycle_at_ < cycle_.len();
  cycle_at_ = -1;
  // Escape: the Escape key, or under the record's grammar an ESC and the
  // key it swallows.
  bool escape = key.form == KeyForm::escape || (key.form == KeyForm::plain && !key.alt &&
                                                key.c == 27 && key.action == Action::nothing);
  if (escape) {
    redraw();  // the line as typed
    return true;
  }
  if (shown) {
    r_.text = cycle_line_;
    r_.caret = cycle_caret_;
  }
  return false;
}

void Editor::redraw() {
  if (r_.interactive) {
    r_.refresh_line();
  }
}

void Editor::list_candidates(const Array<Runes>& candidates) {
  if (!r_.interactive) {
    return;
  }
  // Where the last redraw (or the prompt) left the line's end.
  readline::detail::Drawn drawn = readline::detail::drawn_of(r_);
  Array<Runes> cells;
  Array<std::int32_t> widths;
  for (const Runes& c : candidates) {
    cells.push(detail::clip_to_columns(c, drawn.columns));
    widths.push(detail::text_columns(cells[cells.len() - 1]));
  }
  // Room is kept for the prompt and the line, drawn again below the list;
  // the screen's rows are those of the editor's own query.
  std::int32_t line_rows = drawn.line_end.y + 1;
  std::int32_t screen_rows = drawn.rows > 0 ? drawn.rows : detail::kFallbackRows;
  detail::ListLayout layout = detail::layout_list(widths, drawn.columns, screen_rows - line_rows);

  zem::console::OutputBatch batch;
  // From the caret to the end of the line, where the list begins; a hint
  // shown there goes. A line taller than the screen ends below its last row
  // at most.
  std::int32_t list_row =
      drawn.rows > 0 ? std::min(drawn.line_end.y, drawn.top + drawn.rows - 1) : drawn.line_end.y;
  shift_cursor(drawn.line_end.x, list_row - drawn.caret.y);
  term::erase_toend();
  Array<char> out;
  // A line that ended at the margin left the cursor on a row of its own.
  if (!(drawn.line_end.x == 0 && drawn.line_end.y > drawn.prompt_rows)) {
    append(out, "\r\n");
  }
  for (std::int32_t row = 0; row < layout.rows; ++row) {
    for (std::int32_t col = 0; col < layout.columns; ++col) {
      std::int32_t i = col * layout.rows + row;
      if (i >= layout.shown) {
        break;
      }
      detail::append_drawn(out, cells[i]);
      if ((col + 1) * layout.rows + row < layout.shown) {
        for (std::int32_t pad = widths[i]; pad < layout.cell_columns + detail::kListGap; ++pad) {
          out.push(' ');
        }
      }
    }
    append(out, "\r\n");
  }
  if (layout.shown < candidates.len()) {
    append(out, "\xe2\x80\xa6 and ");
    append(out, zem::int_to_string(candidates.len() - layout.shown));
    append(out, " more\r\n");
  }
  print(std::move(out));
  // The prompt and the line start again on the row below the list; from
  // there the Escape key goes back up to where they were.
  bool own_row = drawn.line_end.x == 0 && drawn.line_end.y > drawn.prompt_rows;
  std::int32_t list_rows = layout.rows + (layout.shown < candidates.len() ? 1 : 0);
  listed_rows_ = drawn.line_end.y + (own_row ? 0 : 1) + list_rows;
  r_.caret_row = 0;
  r_.refresh_line();
}

void Editor::take_list_off() {
  // The redraw goes up to the row the line was on before the list and
  // erases from there (the terminal stops at its top row, should the list
  // have scrolled that away).
  r_.caret_row += listed_rows_;
  listed_rows_ = 0;
  r_.refresh_line();
}

}  // namespace readline::extras
