// Reverse incremental search through the record's history (Ctrl-R): the
// matching by code points, the keys of a search under way and its own line,
// drawn in place of the prompt and the line on the rows they took.
#include <cwchar>

#include "extras/internal.hpp"
#include "runtime/console.hpp"
#include "terminal/term.hpp"

namespace readline::extras {

namespace detail {

std::int32_t find_in(const Runes& entry, const Runes& query) {
  std::int32_t n = query.len();
  if (n == 0 || entry.len() < n) {
    return -1;
  }
  // The first code point is looked for with the C library's wide search,
  // which reads many at a time; wchar_t is the 32-bit code point here.
  static_assert(sizeof(wchar_t) == sizeof(std::int32_t));
  const auto* at = reinterpret_cast<const wchar_t*>(entry.begin());
  const auto* q = reinterpret_cast<const wchar_t*>(query.begin());
  const wchar_t* last = at + entry.len() - n;  // the last place a match can start
  while (at <= last) {
    const wchar_t* first = std::wmemchr(at, q[0], static_cast<std::size_t>(last - at + 1));
    if (first == nullptr) {
      return -1;
    }
    if (n == 1 || std::wmemcmp(first + 1, q + 1, static_cast<std::size_t>(n - 1)) == 0) {
      return static_cast<std::int32_t>(first - reinterpret_cast<const wchar_t*>(entry.begin()));
    }
    at = first + 1;
  }
  return -1;
}

std::int32_t find_slot(const Array<Runes>& history, const Runes& query, std::int32_t from,
                       const Runes* skip_text) {
  for (std::int32_t slot = from < 1 ? 1 : from; slot + 1 < history.len(); ++slot) {
    const Runes& entry = history[slot];
    if (entry.len() < query.len()) {
      continue;
    }
    if (skip_text != nullptr && entry == *skip_text) {
      continue;
    }
    if (find_in(entry, query) >= 0) {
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
  // Searching only reads the history: the shown entry itself is what its
  // copies are compared with.
  const Runes* current = skip_current && match_slot_ > 0 ? &r_.history[match_slot_] : nullptr;
  std::int32_t slot = detail::find_slot(r_.history, query_, from_slot, current);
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
    // After a miss nothing older holds the text: there is nothing to find.
    if (!query_.empty() && !search_failed_) {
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
      if (!search_failed_) {
        // The entries newer than the match do not hold the shorter text,
        // so none holds the longer one: the search goes on from the match.
        find_match(match_slot_ > 0 ? match_slot_ : 1, false);
      } else if (match_slot_ > 0 && detail::find_in(r_.history[match_slot_], query_) >= 0) {
        // After a miss no older entry holds the text, nor any longer one:
        // only the entry shown (a Ctrl-R that found nothing older passed
        // over it) can hold it now.
        search_failed_ = false;
        match_at_ = detail::find_in(r_.history[match_slot_], query_);
      }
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
