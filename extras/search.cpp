// Incremental search through the record's history (Ctrl-R, and Ctrl-S when
// it searches both ways): the matching by code points, the keys of a search
// under way and its own line, drawn in place of the prompt and the line on
// the rows they took.
#include <algorithm>
#include <cwchar>

#include "extras/internal.hpp"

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
  bool turned = forward != search_forward_;
  search_forward_ = forward;
  bool again = !query_.empty();
  if (!again && search_both_ways_ && !last_query_.empty()) {
    query_ = last_query_;
  }
  if (query_.empty()) {
    // Nothing to look for yet.
  } else if (forward) {
    find_newer(match_slot_ > 0 ? match_slot_ - 1 : search_from_ - 1, again);
  } else if (!again) {
    find_match(1, false);
  } else if (!search_failed_ || turned) {
    // After a miss on the way to older entries nothing older holds the
    // text: there is nothing to find.
    find_match(match_slot_ + 1, true);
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
      } else if (!search_failed_) {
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
  // The query is drawn as part of the prompt: a pasted control character in
  // it is shown, never obeyed.
  detail::append_drawn(label, query_);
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
