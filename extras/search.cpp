// Incremental search through the record's history (Ctrl-R, and Ctrl-S when
// it searches both ways): the matching by code points, the keys of a search
// under way and its own line, drawn in place of the prompt and the line on
// the rows they took.
#include <algorithm>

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

void Editor::start_search(bool forward) {
  before_edit(false);
  search_forward_ = forward;
  search_from_ = r_.history_pos;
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

// ---- searching both ways (set_search_both_ways) ----

// The newest history slot from from_slot down to slot 1 (the newer
// entries) whose entry holds the query, as find_match goes the other way.
void Editor::find_newer(std::int32_t from_slot, bool skip_current) {
  Runes current = match_slot_ > 0 ? r_.history[match_slot_] : Runes();
  for (std::int32_t slot = std::min(from_slot, r_.history.len() - 2); slot >= 1; --slot) {
    if (skip_current && match_slot_ > 0 && r_.history[slot] == current) {
      continue;
    }
    std::int32_t at = detail::find_in(r_.history[slot], query_);
    if (at >= 0) {
      search_failed_ = false;
      match_slot_ = slot;
      match_at_ = at;
      return;
    }
  }
  search_failed_ = true;  // the last match stays shown
}

// Ctrl-R or Ctrl-S in a search: the next match that way (turning the search
// around when it went the other way), or on an empty search the text of the
// last one.
bool Editor::search_turn(bool forward) {
  search_forward_ = forward;
  bool again = !query_.empty();
  if (!again && search_both_ways_ && !last_query_.empty()) {
    query_ = last_query_;
  }
  if (!query_.empty()) {
    if (forward) {
      find_newer(match_slot_ > 0 ? match_slot_ - 1 : search_from_ - 1, again);
    } else {
      find_match(again ? match_slot_ + 1 : 1, again);
    }
  }
  redraw();
  return true;
}

// ---- the keys of a search under way ----

bool Editor::search_key(const Key& key, ReadStep& /*step*/) {
  bool single = key.count == 1;
  if (single && key.c == detail::key::ctrl_r) {
    return search_turn(false);
  }
  if (single && key.c == detail::key::ctrl_s && search_both_ways_) {
    return search_turn(true);
  }
  if (single && key.c == detail::key::ctrl_g) {
    leave_search(false);
    redraw();
    return true;
  }
  // Escape sequences come whole: an arrow is one key, whatever bytes it took.
  // The Escape key, as any other, ends the search keeping its match.
  switch (key.action) {
    case Action::insert_character:
      query_.push(key.c);
      if (search_forward_) {
        find_newer(match_slot_ > 0 ? match_slot_ : search_from_ - 1, false);
      } else {
        find_match(match_slot_ > 0 ? match_slot_ : 1, false);
      }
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
        if (search_forward_) {
          find_newer(search_from_ - 1, false);
        } else {
          find_match(1, false);
        }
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
  if (!query_.empty()) {
    last_query_ = query_;
  }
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
      search_forward_
          ? (search_failed_ ? String("(failed i-search)`") : String("(i-search)`"))
          : (search_failed_ ? String("(failed reverse-i-search)`") : String("(reverse-i-search)`"));
  label.append(head.data(), head.len());
  detail::append_utf8(label, query_);
  label.append("': ", 3);
  search_label_ = String::adopt(static_cast<Array<char>&&>(label));
  const Runes& line = match_slot_ > 0 ? r_.history[match_slot_] : saved_text_;
  view.prompt = search_label_;
  view.text = line.begin();
  view.len = line.len();
  view.caret = match_slot_ > 0 ? match_at_ : saved_caret_;
  if (multiline_ != nullptr) {
    view.line_feeds_break = true;
    view.continuation = continuation_;
  }
}

}  // namespace readline::extras
