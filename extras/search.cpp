// Reverse incremental search through the record's history (Ctrl-R): the
// matching by code points, the keys of a search under way and its own line,
// drawn in place of the prompt and the line on the rows they took.
#include "extras/internal.hpp"

namespace readline::extras {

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
  redraw();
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

bool Editor::search_key(const Key& key, ReadStep& /*step*/) {
  bool single = key.count == 1;
  if (single && key.c == detail::key::ctrl_r) {
    if (!query_.empty()) {
      find_match(match_slot_ + 1, true);
    }
    redraw();
    return true;
  }
  if (single && key.c == detail::key::ctrl_g) {
    leave_search(false);
    redraw();
    return true;
  }
  // Escape sequences come whole: an arrow is one key, whatever bytes it took.
  switch (key.action) {
    case Action::insert_character:
      query_.push(key.c);
      find_match(match_slot_ > 0 ? match_slot_ : 1, false);
      redraw();
      return true;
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
      redraw();
      return true;
    case Action::commit_line:
    case Action::eof:
      // The record ends the line with the match, and draws it as it does.
      leave_search(true);
      ending_ = true;
      return false;
    default:
      // The match is taken for editing, and the key acts on it.
      leave_search(true);
      redraw();
      return false;
  }
}

void Editor::leave_search(bool keep_match) {
  searching_ = false;
  if (keep_match && match_slot_ > 0) {
    r_.text = r_.history[match_slot_];
    r_.caret = match_at_;
  } else {
    r_.text = saved_text_;
    r_.caret = saved_caret_;
  }
}

void Editor::draw_search(View& view) {
  Array<char> label;
  String head =
      search_failed_ ? String("(failed reverse-i-search)`") : String("(reverse-i-search)`");
  label.append(head.data(), head.len());
  detail::append_utf8(label, query_);
  label.append("': ", 3);
  search_label_ = String::adopt(static_cast<Array<char>&&>(label));
  const Runes& line = match_slot_ > 0 ? r_.history[match_slot_] : saved_text_;
  view.prompt = search_label_;
  view.text = line.begin();
  view.len = line.len();
  view.caret = match_slot_ > 0 ? match_at_ : saved_caret_;
}

}  // namespace readline::extras
