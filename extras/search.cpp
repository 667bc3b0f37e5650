// Reverse incremental search through the record's history (Ctrl-R): the
// matching by code points, the keys of a search under way and its own line,
// drawn in place of the prompt and the line on the rows they took.
#include "extras/internal.hpp"
#include "runtime/console.hpp"
#include "terminal/term.hpp"

namespace readline::extras {

namespace {}  // namespace

namespace detail {

std::int32_t find_in(const Runes& entry, const Runes& query) {
  std::int32_t n = query.len();
  if (n == 0) {
    return -1;
  }
  for (std::int32_t at = 0; at + n <= entry.len(); ++at) {
    std::int32_t i = 0;
    while (i < n && entry[at + i] == query[i]) {
      ++i;
    }
    if (i == n) {
      return at;
    }
  }
  return -1;
}

std::int32_t find_slot(const Array<Runes>& history, const Runes& query, std::int32_t from,
                       const Runes* skip_text) {
  for (std::int32_t slot = from < 1 ? 1 : from; slot + 1 < history.len(); ++slot) {
    if (skip_text != nullptr && history[slot] == *skip_text) {
      continue;
    }
    if (find_in(history[slot], query) >= 0) {
      return slot;
    }
  }
  return 0;
}

}  // namespace detail

void Editor::start_search() {
  searching_ = true;
  search_failed_ = false;
  query_ = Runes();
  saved_text_ = r_.text;
  saved_caret_ = r_.caret;
  match_slot_ = 0;
  match_at_ = 0;
  draw_search();
}

void Editor::find_match(std::int32_t from_slot, bool skip_current) {
  // A copy: the entry compared against stays put while the history is read.
  Runes current = match_slot_ > 0 ? r_.history[match_slot_] : Runes();
  std::int32_t slot = detail::find_slot(r_.history, query_, from_slot,
                                        skip_current && match_slot_ > 0 ? &current : nullptr);
  if (slot == 0) {
    search_failed_ = true;  // the last match stays shown
    return;
  }
  search_failed_ = false;
  match_slot_ = slot;
  match_at_ = detail::find_in(r_.history[slot], query_);
}

bool Editor::search_key(std::int32_t c) {
  if (c == detail::key::ctrl_r) {
    if (!query_.empty()) {
      find_match(match_slot_ + 1, true);
    }
    draw_search();
    return false;
  }
  if (c == detail::key::ctrl_g) {
    leave_search(false, true);
    draw_hint();
    return false;
  }
  // The record's own classification, which reads the rest of an escape
  // sequence: an arrow is one key, whatever bytes it takes.
  Action a = r_.analyse(c);
  switch (a) {
    case Action::insert_character:
      query_.push(c);
      find_match(match_slot_ > 0 ? match_slot_ : 1, false);
      draw_search();
      return false;
    case Action::delete_left:
      if (!query_.empty()) {
        query_.remove(query_.len() - 1, 1);
      }
      match_slot_ = 0;
      match_at_ = 0;
      search_failed_ = false;
      if (!query_.empty()) {
        find_match(1, false);
      }
      draw_search();
      return false;
    case Action::commit_line:
    case Action::eof:
      // Both redraw the line themselves as they end it.
      leave_search(true, false);
      return r_.execute(a, c);
    default:
      leave_search(true, true);
      if (r_.execute(a, c)) {
        return true;
      }
      draw_hint();
      return false;
  }
}

void Editor::leave_search(bool keep_match, bool redraw) {
  searching_ = false;
  if (keep_match && match_slot_ > 0) {
    r_.text = r_.history[match_slot_];
    r_.caret = match_at_;
  } else {
    r_.text = saved_text_;
    r_.caret = saved_caret_;
  }
  if (redraw && r_.interactive) {
    r_.refresh_line();
  }
}

void Editor::draw_search() {
  if (!r_.interactive) {
    return;
  }
  Runes label = detail::decode_utf8(
      search_failed_ ? String("(failed reverse-i-search)`") : String("(reverse-i-search)`"), false);
  label.append(query_.begin(), query_.len());
  label.push('\'');
  label.push(':');
  label.push(' ');
  const Runes& line = match_slot_ > 0 ? r_.history[match_slot_] : saved_text_;
  std::int32_t caret = match_slot_ > 0 ? match_at_ : saved_caret_;
  std::int32_t columns = prompt_layout(r_.prompt).columns;
  detail::Pos after_label = detail::advance({0, 0}, columns, label);
  detail::Pos end = detail::advance(after_label, columns, line);
  detail::Pos at = detail::advance(after_label, columns, line.begin(), caret);

  // Drawn where the prompt and the line were, as the record's redraw does.
  shift_cursor(0, -r_.caret_row);
  term::erase_toend();
  Array<char> out;
  detail::append_utf8(out, label);
  detail::append_utf8(out, line);
  if (end.x == 0 && end.y > 0) {
    out.push('\n');  // a row filled to the margin: the cursor to the next row
  }
  zem::print(String::adopt(static_cast<Array<char>&&>(out)));
  shift_cursor(at.x, at.y - end.y);
  r_.caret_row = at.y;
}

}  // namespace readline::extras
