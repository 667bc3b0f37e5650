// The editor object: its settings, the read in steps with its own look at
// each key before the record's classification, Tab completion with its list
// and the hint after the line. The history file's part is in history.cpp.
#include <cstring>
#include <utility>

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

Result<Runes> Editor::read_line_utf8(String prompt) {
  tab_pending_ = false;
  searching_ = false;
  {
    ScopedRead read(r_, prompt);
    for (;;) {
      // What is still buffered must be out before the key is awaited.
      zem::flush_stdout();
      Result<std::int32_t> c = r_.read_char();
      if (!c.ok()) {
        return c.error();
      }
      if (step(c.value())) {
        break;
      }
    }
  }
  after_line();
  return r_.text;
}

Result<String> Editor::read_line(String prompt) {
  Result<Runes> line = read_line_utf8(prompt);
  if (!line.ok()) {
    return line.error();
  }
  return Array_rune_string(line.value());
}

bool Editor::step(std::int32_t c) {
  if (searching_) {
    return search_key(c);
  }
  if (c == detail::key::tab && complete_ != nullptr) {
    complete();
    draw_hint();
    return false;
  }
  tab_pending_ = false;
  if (c == detail::key::ctrl_r && search_on_) {
    start_search();
    return false;
  }
  Action a = r_.analyse(c);
  if (r_.execute(a, c)) {
    return true;
  }
  draw_hint();
  return false;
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
    if (r_.interactive) {
      r_.refresh_line();
    }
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

void Editor::list_candidates(const Array<Runes>& candidates) {
  if (!r_.interactive) {
    return;
  }
  PromptLayout pl = prompt_layout(r_.prompt);
  detail::Pos start = detail::line_start(pl);
  detail::Pos end = detail::advance(start, pl.columns, r_.text);
  Array<Runes> cells;
  Array<std::int32_t> widths;
  for (const Runes& c : candidates) {
    cells.push(detail::clip_to_columns(c, pl.columns));
    widths.push(detail::text_columns(cells[cells.len() - 1]));
  }
  // Room is kept for the prompt and the line, drawn again below the list.
  std::int32_t line_rows = end.y + 1;
  detail::ListLayout layout =
      detail::layout_list(widths, pl.columns, detail::screen_rows() - line_rows);

  // From the caret to the end of the line, where the list begins; a hint
  // shown there goes.
  shift_cursor(end.x, end.y - r_.caret_row);
  Array<char> out;
  append(out, "\x1b[0J");
  // A line that ended at the margin left the cursor on a row of its own.
  if (!(end.x == 0 && end.y > pl.rows_above)) {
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

void Editor::draw_hint() {
  if (hint_ == nullptr || !r_.interactive || r_.caret != r_.text.len()) {
    return;
  }
  Runes hint = detail::decode_utf8(hint_(r_.text, hint_context_), true);
  if (hint.empty()) {
    return;
  }
  if (hint.len() > kMaxHint) {
    hint.remove(kMaxHint, hint.len() - kMaxHint);
  }
  PromptLayout pl = prompt_layout(r_.prompt);
  detail::Pos end = detail::advance(detail::line_start(pl), pl.columns, r_.text);
  if (end.y != r_.caret_row) {
    return;  // the redraw placed the line otherwise than this layout would
  }
  detail::Pos hint_end = detail::advance(end, pl.columns, hint);
  // On the stack: a hint is drawn after every key.
  char out[kMaxHint * 4 + 16];
  std::int32_t used = 0;
  auto put = [&](String s) {
    std::memcpy(out + used, s.data(), static_cast<std::size_t>(s.len()));
    used += s.len();
  };
  // What stands after the caret is an earlier hint, if anything.
  put("\x1b[0J\x1b[2m");
  for (std::int32_t c : hint) {
    used += utf32_decode_to_buffer(c, out + used);
  }
  put("\x1b[0m");
  if (hint_end.x == 0) {
    out[used++] = '\n';  // filled to the margin, as the redraw does for the line
  }
  zem::print(String::borrow(out, used));
  // Back to the caret: caret_row stays true.
  shift_cursor(end.x, end.y - hint_end.y);
}

}  // namespace readline::extras
