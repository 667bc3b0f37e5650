// A model of the editor for the fuzzer, written apart from the editor's own
// code: the line, the caret, overwrite mode and the history as plain vectors,
// changed by each action as the editing keys are meant to change them. The
// fuzzer applies every action to both and compares them after each one, so a
// fault in an operation shows even where the output looks plausible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/readline.hpp"
#include "tests/support/text.hpp"

namespace fuzz {

using Text = std::vector<std::int32_t>;

// The UTF-8 form of a line, written the plain way.
using zem::test::utf8_of;

struct EditorModel {
  Text text;
  std::int32_t caret = 0;
  bool overwrite = false;
  std::vector<Text> history;  // 0: the typed line; then newest first; an empty last slot
  std::int32_t pos = 0;
  bool skip_empty = false;

  // The settings and history a record carries into its next read.
  static EditorModel of(const readline::Readline& r) {
    EditorModel m;
    m.overwrite = r.overwrite_on;
    m.skip_empty = r.skip_empty_history;
    for (const readline::Runes& slot : r.history) {
      m.history.emplace_back(slot.begin(), slot.end());
    }
    return m;
  }

  void start_read() {
    text.clear();
    caret = 0;
    pos = 0;
    if (history.size() > 1) {
      history[0].clear();
    } else {
      history.assign(2, Text{});
    }
  }

  // Applies one action; true when it ends the read.
  bool apply(readline::Action a, std::int32_t c) {
    using readline::Action;
    std::int32_t len = static_cast<std::int32_t>(text.size());
    switch (a) {
      case Action::eof:
        history.insert(history.begin() + 1, text);
        caret = len;
        return true;
      case Action::commit_line:
        history.insert(history.begin() + 1, text);
        text.push_back('\n');
        caret = len + 1;
        return true;
      case Action::insert_character:
        if (overwrite && caret < len) {
          text[at(caret)] = c;
        } else {
          text.insert(text.begin() + caret, c);
        }
        ++caret;
        break;
      case Action::delete_left:
        if (caret > 0) {
          --caret;
          text.erase(text.begin() + caret);
        }
        break;
      case Action::delete_right:
        if (caret < len) {
          text.erase(text.begin() + caret);
        }
        break;
      case Action::delete_word_left:
        delete_word_left();
        break;
      case Action::delete_line:
        text.clear();
        caret = 0;
        break;
      case Action::move_cursor_left:
        caret -= caret > 0 ? 1 : 0;
        break;
      case Action::move_cursor_right:
        caret += caret < len ? 1 : 0;
        break;
      case Action::move_cursor_begining:
        caret = 0;
        break;
      case Action::move_cursor_end:
        caret = len;
        break;
      case Action::move_cursor_word_left:
        while (caret > 0 && is_break(text[at(caret - 1)])) {
          --caret;
        }
        while (caret > 0 && !is_break(text[at(caret - 1)])) {
          --caret;
        }
        break;
      case Action::move_cursor_word_right:
        while (caret < len && is_break(text[at(caret)])) {
          ++caret;
        }
        while (caret < len && !is_break(text[at(caret)])) {
          ++caret;
        }
        break;
      case Action::history_previous:
        history_previous();
        break;
      case Action::history_next:
        if (pos > 0) {
          --pos;
          text = history[at(pos)];
          caret = static_cast<std::int32_t>(text.size());
        }
        break;
      case Action::overwrite:
        overwrite = !overwrite;
        break;
      case Action::nothing:
      case Action::clear_screen:
      case Action::suspend:
        break;
    }
    return false;
  }

 private:
  static std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

  // Space, the control codes 7 to 13, every printable ASCII mark but "_",
  // and anything without a UTF-8 form.
  static bool is_break(std::int32_t c) {
    if (c > 0x10FFFF) {
      return true;
    }
    return (c >= 7 && c <= 13) || (c >= 32 && c <= 47) || (c >= 58 && c <= 64) ||
           (c >= 91 && c <= 94) || c == 96 || (c >= 123 && c <= 126);
  }

  bool is_space(std::int32_t i) const { return text[at(i)] == ' '; }

  // Words end at spaces only. From the end of the line the last word goes
  // with the spaces after it; from inside a line, a caret on a word's first
  // code point takes the word before it as well.
  void delete_word_left() {
    std::int32_t len = static_cast<std::int32_t>(text.size());
    if (caret == 0) {
      return;
    }
    std::int32_t from = caret;
    std::int32_t c = caret >= len ? len - 1 : caret;
    if (from < len && c > 0 && !is_space(c) && is_space(c - 1)) {
      --c;
    }
    if (is_space(c)) {
      while (c > 0 && is_space(c)) {
        --c;
      }
    }
    while (c > 0 && !is_space(c - 1)) {
      --c;
    }
    text.erase(text.begin() + c, text.begin() + from);
    caret = c;
  }

  void history_previous() {
    if (pos + 2 >= static_cast<std::int32_t>(history.size())) {
      return;
    }
    if (pos == 0) {
      history[0] = text;
    }
    for (;;) {
      ++pos;
      if (!(skip_empty && history[at(pos)].empty())) {
        text = history[at(pos)];
        caret = static_cast<std::int32_t>(text.size());
        return;
      }
      if (pos + 2 >= static_cast<std::int32_t>(history.size())) {
        return;
      }
    }
  }
};

// True when the record holds what the model says it should.
inline bool agrees(const EditorModel& m, const readline::Readline& r) {
  if (r.caret != m.caret || r.overwrite_on != m.overwrite || r.history_pos != m.pos ||
      r.history.len() != static_cast<std::int32_t>(m.history.size())) {
    return false;
  }
  if (Text(r.text.begin(), r.text.end()) != m.text) {
    return false;
  }
  for (std::int32_t i = 0; i < r.history.len(); ++i) {
    if (Text(r.history[i].begin(), r.history[i].end()) != m.history[static_cast<std::size_t>(i)]) {
      return false;
    }
  }
  return readline::Array_rune_string(r.text).view() == utf8_of(m.text);
}

}  // namespace fuzz
