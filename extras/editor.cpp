// The editor object: its settings, the read in steps with its own look at
// each key before the record's classification, Tab completion with its list
// and the hint after the line. The history file's part is in history.cpp.
#include <algorithm>
#include <cstring>
#include <utility>

#include "editor/session.hpp"
#include "extras/internal.hpp"
#include "runtime/console.hpp"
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
}

void Editor::set_search(bool on) {
  search_on_ = on;
}

void Editor::begin_line() {
  tab_pending_ = false;
  cycle_at_ = -1;
  searching_ = false;
  ending_ = false;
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

bool Editor::on_key(Readline& /*r*/, const Key& key, ReadStep& step) {
  if (searching_) {
    return search_key(key, step);
  }
  bool single = key.count == 1;
  if (cycle_at_ >= 0 && cycling_key(key)) {
    return true;
  }
  if (single && key.c == detail::key::tab && complete_ != nullptr) {
    if (cycle_on_) {
      cycle_completion();
    } else {
      complete();
    }
    return true;
  }
  tab_pending_ = false;
  if (single && key.c == detail::key::ctrl_r && search_on_) {
    start_search();
    return true;
  }
  // The redraw that ends the line shows no hint.
  ending_ = key.action == Action::commit_line || key.action == Action::eof;
  return false;
}

void Editor::on_redraw(const Readline& r, View& view) {
  if (searching_) {
    draw_search(view);
    return;
  }
  bool cycling = cycle_at_ >= 0 && cycle_at_ < cycle_.len();
  if (cycling) {
    view.text = cycle_line_.begin();
    view.len = cycle_line_.len();
    view.caret = cycle_caret_;
  }
  view.mask = mask_;
  if (hint_ == nullptr || mask_ || !r.interactive || ending_ || view.caret != view.len) {
    return;
  }
  // The hint of the line shown: a candidate's while Tab cycles.
  hint_runes_ = detail::decode_utf8(hint_(cycling ? cycle_line_ : r.text, hint_context_), true);
  if (hint_runes_.len() > kMaxHint) {
    hint_runes_.remove(kMaxHint, hint_runes_.len() - kMaxHint);
  }
  view.hint = hint_runes_.begin();
  view.hint_len = hint_runes_.len();
  view.hint_style = hint_style_;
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
    candidates.push(detail::decode_utf8(s, true));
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
  bool progress = !(insert == typed) && (candidates.len() == 1 || insert.len() > replace);
  if (candidates.len() > 1) {
    tab_pending_ = true;
  }
  if (progress) {
    Runes line;
    line.append(r_.text.begin(), from);
    line.append(insert.begin(), insert.len());
    line.append(r_.text.begin() + r_.caret, r_.text.len() - r_.caret);
    r_.text = line;
    r_.caret = from + insert.len();
    redraw();
    return;
  }
  if (candidates.len() > 1 && listing_asked) {
    tab_pending_ = false;
    list_candidates(candidates);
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
    cycle_.push(detail::decode_utf8(s, true));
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
  if (key.c == 27 && key.action == Action::nothing) {
    redraw();  // Escape: the line as typed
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
  // Room is kept for the prompt and the line, drawn again below the list.
  std::int32_t line_rows = drawn.line_end.y + 1;
  detail::ListLayout layout =
      detail::layout_list(widths, drawn.columns, detail::screen_rows() - line_rows);

  zem::console::OutputBatch batch;
  // From the caret to the end of the line, where the list begins; a hint
  // shown there goes.
  shift_cursor(drawn.line_end.x, drawn.line_end.y - r_.caret_row);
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
      detail::append_utf8(out, cells[i]);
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
  // The prompt and the line start again on the row below the list.
  r_.caret_row = 0;
  r_.refresh_line();
}

}  // namespace readline::extras
