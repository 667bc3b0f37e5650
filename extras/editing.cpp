// The layer's own editing: the kill ring and yanks, transposition, word
// kills, caret moves by grapheme cluster, undo and redo, pasted text, and the
// Enter and the Up and Down of a multi-line input. The record's own
// operations stay the record's; these change its line and caret and redraw.
#include <utf8proc.h>

#include <algorithm>

#include "editor/internal.hpp"
#include "extras/internal.hpp"

namespace readline::extras {

namespace {

// Kills kept for Ctrl-Y and Alt-Y, and steps kept for undo: a bound on what
// one long read holds, beyond what anyone goes back through.
constexpr std::int32_t kKillRing = 32;
constexpr std::int32_t kUndoSteps = 256;

constexpr std::int32_t kReplacement = 0xFFFD;

bool is_kill(detail::Command c) {
  using detail::Command;
  return c == Command::unix_word_rubout || c == Command::kill_whole_line ||
         c == Command::kill_line || c == Command::kill_word || c == Command::backward_kill_word;
}

Runes slice(const Runes& text, std::int32_t from, std::int32_t to) {
  Runes out;
  out.append(text.begin() + from, to - from);
  return out;
}

}  // namespace

namespace detail {

namespace {

// The cluster boundaries of text up to and including the first at or after
// at: each index where a new cluster starts, and the length.
template <typename Visit>
void visit_boundaries(const Runes& text, Visit visit) {
  utf8proc_int32_t state = 0;
  std::int32_t n = text.len();
  if (!visit(0)) {
    return;
  }
  for (std::int32_t i = 1; i < n; ++i) {
    // Values that are no code point break like the replacement character.
    std::int32_t a = text[i - 1] >= 0 && text[i - 1] <= 0x10FFFF ? text[i - 1] : kReplacement;
    std::int32_t b = text[i] >= 0 && text[i] <= 0x10FFFF ? text[i] : kReplacement;
    if (utf8proc_grapheme_break_stateful(a, b, &state) && !visit(i)) {
      return;
    }
  }
  visit(n);
}

}  // namespace

std::int32_t cluster_before(const Runes& text, std::int32_t at) {
  std::int32_t last = 0;
  visit_boundaries(text, [&](std::int32_t i) {
    if (i >= at) {
      return false;
    }
    last = i;
    return true;
  });
  return last;
}

std::int32_t cluster_after(const Runes& text, std::int32_t at) {
  std::int32_t found = text.len();
  visit_boundaries(text, [&](std::int32_t i) {
    if (i > at) {
      found = i;
      return false;
    }
    return true;
  });
  return found;
}

namespace {

bool breaks_word(const Readline& r, std::int32_t c) {
  char form[4];
  return r.is_break_character(String::borrow(form, utf32_decode_to_buffer(c, form)));
}

}  // namespace

std::int32_t word_start(const Readline& r, const Runes& text, std::int32_t at) {
  while (at > 0 && breaks_word(r, text[at - 1])) {
    --at;
  }
  while (at > 0 && !breaks_word(r, text[at - 1])) {
    --at;
  }
  return at;
}

std::int32_t word_end(const Readline& r, const Runes& text, std::int32_t at) {
  while (at < text.len() && breaks_word(r, text[at])) {
    ++at;
  }
  while (at < text.len() && !breaks_word(r, text[at])) {
    ++at;
  }
  return at;
}

std::int32_t line_start(const Runes& text, std::int32_t at) {
  while (at > 0 && text[at - 1] != '\n') {
    --at;
  }
  return at;
}

std::int32_t line_end(const Runes& text, std::int32_t at) {
  while (at < text.len() && text[at] != '\n') {
    ++at;
  }
  return at;
}

std::int32_t index_at_columns(const Runes& text, std::int32_t from, std::int32_t to,
                              std::int32_t columns) {
  std::int32_t used = 0;
  std::int32_t i = from;
  while (i < to) {
    std::int32_t w = column_width(text[i]);
    if (used + w > columns) {
      break;
    }
    used += w;
    ++i;
  }
  return i;
}

Runes pasted_text(const std::int32_t* text, std::int32_t len) {
  Runes out = Runes::with_capacity(len);
  for (std::int32_t i = 0; i < len; ++i) {
    if (text[i] == '\r') {
      out.push('\n');
      if (i + 1 < len && text[i + 1] == '\n') {
        ++i;
      }
      continue;
    }
    out.push(text[i]);
  }
  return out;
}

Array<Span> ordered_spans(const Array<Span>& spans, std::int32_t len) {
  Array<Span> sorted;
  for (const Span& s : spans) {
    Span kept{std::clamp(s.start, 0, len), std::clamp(s.end, 0, len), String()};
    if (kept.start >= kept.end) {
      continue;
    }
    // The parameters go into ESC [ ... m: nothing else may reach the terminal.
    Array<char> sgr;
    for (char c : s.sgr.view()) {
      if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
        sgr.push(c);
      }
    }
    kept.sgr = String::adopt(std::move(sgr));
    // By start, the earlier given first among equal starts.
    std::int32_t at = sorted.len();
    while (at > 0 && sorted[at - 1].start > kept.start) {
      --at;
    }
    sorted.insert(at, kept);
  }
  Array<Span> out;
  std::int32_t drawn_to = 0;
  for (Span s : sorted) {
    s.start = std::max(s.start, drawn_to);
    if (s.start >= s.end) {
      continue;
    }
    drawn_to = s.end;
    out.push(s);
  }
  return out;
}

}  // namespace detail

// ---- undo -------------------------------------------------------------------

void Editor::before_edit(bool insertion) {
  if (!keeps_undo()) {
    return;
  }
  if (insertion && typing_run_) {
    return;  // the run's step began before its first key
  }
  undo_.push(Snapshot{r_.text, r_.caret});
  if (undo_.len() > kUndoSteps) {
    undo_.remove(0, 1);
  }
  redo_ = Array<Snapshot>();
  typing_run_ = insertion;
}

void Editor::undo() {
  typing_run_ = false;
  // Steps that changed nothing (Backspace at the start) are passed over.
  while (!undo_.empty() && undo_[undo_.len() - 1].text == r_.text) {
    undo_.remove(undo_.len() - 1, 1);
  }
  if (undo_.empty()) {
    return;
  }
  redo_.push(Snapshot{r_.text, r_.caret});
  Snapshot back = undo_[undo_.len() - 1];
  undo_.remove(undo_.len() - 1, 1);
  r_.text = back.text;
  r_.caret = back.caret;
  redraw();
}

void Editor::redo() {
  typing_run_ = false;
  if (redo_.empty()) {
    return;
  }
  undo_.push(Snapshot{r_.text, r_.caret});
  Snapshot again = redo_[redo_.len() - 1];
  redo_.remove(redo_.len() - 1, 1);
  r_.text = again.text;
  r_.caret = again.caret;
  redraw();
}

// ---- the line -----------------------------------------------------------------

void Editor::insert_text(const Runes& text) {
  if (readline::detail::room_left(r_) < text.len()) {
    readline::detail::line_too_long();
  }
  Runes line = Runes::with_capacity(r_.text.len() + text.len());
  line.append(r_.text.begin(), r_.caret);
  line.append(text.begin(), text.len());
  line.append(r_.text.begin() + r_.caret, r_.text.len() - r_.caret);
  r_.text = line;
  r_.caret += text.len();
  redraw();
}

void Editor::remove_range(std::int32_t from, std::int32_t to) {
  r_.text.remove(from, to - from);
  r_.caret = from;
}

// ---- kills and yanks ----------------------------------------------------------

void Editor::kill(const Runes& text, bool backward) {
  if (text.empty()) {
    return;
  }
  if (is_kill(last_command_) && !kill_ring_.empty()) {
    // Kills in a row make one, in the order of the text they took.
    Runes joined;
    const Runes& head = backward ? text : kill_ring_[0];
    const Runes& tail = backward ? kill_ring_[0] : text;
    joined.append(head.begin(), head.len());
    joined.append(tail.begin(), tail.len());
    kill_ring_.set(0, joined);
    return;
  }
  kill_ring_.insert(0, text);
  if (kill_ring_.len() > kKillRing) {
    kill_ring_.remove(kKillRing, kill_ring_.len() - kKillRing);
  }
}

void Editor::kill_line() {
  if (r_.caret == r_.text.len()) {
    return;
  }
  before_edit(false);
  Runes killed = slice(r_.text, r_.caret, r_.text.len());
  remove_range(r_.caret, r_.text.len());
  kill(killed, false);
  redraw();
}

void Editor::kill_word(bool backward) {
  std::int32_t from = backward ? detail::word_start(r_, r_.text, r_.caret) : r_.caret;
  std::int32_t to = backward ? r_.caret : detail::word_end(r_, r_.text, r_.caret);
  if (from == to) {
    return;
  }
  before_edit(false);
  Runes killed = slice(r_.text, from, to);
  remove_range(from, to);
  kill(killed, backward);
  redraw();
}

void Editor::yank() {
  if (kill_ring_.empty()) {
    return;
  }
  before_edit(false);
  yank_index_ = 0;
  yank_from_ = r_.caret;
  yank_len_ = kill_ring_[0].len();
  insert_text(kill_ring_[0]);
}

void Editor::yank_pop() {
  using detail::Command;
  bool after_yank = last_command_ == Command::yank || last_command_ == Command::yank_pop;
  if (!after_yank || kill_ring_.empty() || yank_from_ + yank_len_ > r_.text.len()) {
    command_ = Command::none;
    return;
  }
  before_edit(false);
  yank_index_ = (yank_index_ + 1) % kill_ring_.len();
  remove_range(yank_from_, yank_from_ + yank_len_);
  yank_len_ = kill_ring_[yank_index_].len();
  insert_text(kill_ring_[yank_index_]);
}

// ---- characters and clusters ------------------------------------------------------

void Editor::transpose() {
  std::int32_t caret = r_.caret;
  std::int32_t len = r_.text.len();
  if (caret == 0 || len < 2) {
    return;
  }
  auto before = [&](std::int32_t at) {
    return graphemes_ ? detail::cluster_before(r_.text, at) : at - 1;
  };
  auto after = [&](std::int32_t at) {
    return graphemes_ ? detail::cluster_after(r_.text, at) : at + 1;
  };
  // At the end, the two before the caret; elsewhere the one before it and
  // the one after, the caret then past both.
  std::int32_t mid = caret == len ? before(caret) : caret;
  std::int32_t first = before(mid);
  std::int32_t last = caret == len ? caret : after(caret);
  if (first == mid) {
    return;
  }
  before_edit(false);
  Runes line = slice(r_.text, 0, first);
  line.append(r_.text.begin() + mid, last - mid);
  line.append(r_.text.begin() + first, mid - first);
  line.append(r_.text.begin() + last, len - last);
  r_.text = line;
  r_.caret = last;
  redraw();
}

void Editor::move_cluster(bool backward) {
  if (backward ? r_.caret == 0 : r_.caret == r_.text.len()) {
    return;
  }
  r_.caret = backward ? detail::cluster_before(r_.text, r_.caret)
                      : detail::cluster_after(r_.text, r_.caret);
  redraw();
}

void Editor::delete_cluster(bool backward) {
  if (backward ? r_.caret == 0 : r_.caret == r_.text.len()) {
    return;
  }
  std::int32_t from = backward ? detail::cluster_before(r_.text, r_.caret) : r_.caret;
  std::int32_t to = backward ? r_.caret : detail::cluster_after(r_.text, r_.caret);
  remove_range(from, to);
  redraw();
}

// ---- paste and multi-line input ------------------------------------------------------

void Editor::paste_text(const Key& key, ReadStep& step) {
  if (searching_) {
    leave_search(true);
  }
  if (cycle_at_ >= 0) {
    if (cycle_at_ < cycle_.len()) {
      r_.text = cycle_line_;
      r_.caret = cycle_caret_;
    }
    cycle_at_ = -1;
  }
  tab_pending_ = false;
  listed_rows_ = 0;
  before_edit(false);
  typing_run_ = false;
  insert_text(detail::pasted_text(key.text, key.text_len));
  if (key.cut) {
    // The input ended inside the paste: what came is the line.
    end_line(Action::eof, 4, ReadStep::end_of_file, step);
  }
}

void Editor::accept_line(ReadStep& step) {
  if (multiline_ != nullptr && !multiline_(r_.text, multiline_context_)) {
    before_edit(false);
    Runes feed;
    feed.push('\n');
    insert_text(feed);
    return;
  }
  end_line(Action::commit_line, 13, ReadStep::line_ended, step);
}

bool Editor::move_line(bool up) {
  if (multiline_ == nullptr) {
    return false;
  }
  const Runes& text = r_.text;
  std::int32_t start = detail::line_start(text, r_.caret);
  std::int32_t columns = 0;
  for (std::int32_t i = start; i < r_.caret; ++i) {
    columns += detail::column_width(text[i]);
  }
  if (up) {
    if (start == 0) {
      return false;
    }
    std::int32_t above = detail::line_start(text, start - 1);
    r_.caret = detail::index_at_columns(text, above, start - 1, columns);
  } else {
    std::int32_t end = detail::line_end(text, r_.caret);
    if (end == text.len()) {
      return false;
    }
    r_.caret = detail::index_at_columns(text, end + 1, detail::line_end(text, end + 1), columns);
  }
  typing_run_ = false;
  redraw();
  return true;
}

}  // namespace readline::extras
