// Editing operations: deletions, caret moves and the overwrite switch. Each
// one that changes something redraws the line, saying where it changed it;
// one with nothing to do draws nothing, except for the moves to either end
// and the line deletion, which always redraw.
#include "editor/internal.hpp"
#include "editor/readline.hpp"

namespace readline {

namespace {

// Separators for the word moves: space, seven control codes and every ASCII
// punctuation mark but the underscore.
constexpr char kBreakCharacters[] = " \t\v\f\a\b\r\n`~!@#$%^&*()-=+[{]}\\|;:'\",<.>/?";
static_assert(sizeof kBreakCharacters - 1 == 39);

// The separator of Ctrl-W, which treats punctuation as part of a word.
constexpr std::int32_t kSpace = ' ';

bool breaks_word(const Readline& r, std::int32_t c) {
  char form[4];
  return r.is_break_character(String::borrow(form, utf32_decode_to_buffer(c, form)));
}

}  // namespace

bool Readline::is_break_character(String c) const {
  return String(kBreakCharacters).contains(c);
}

void Readline::delete_character() {
  if (caret == 0) {
    return;
  }
  --caret;
  text.remove(caret, 1);
  detail::redraw_edited(*this, caret);
}

void Readline::suppr_character() {
  if (caret == text.len()) {
    return;
  }
  text.remove(caret, 1);
  detail::redraw_edited(*this, caret);
}

void Readline::delete_word_left() {
  if (caret == 0) {
    return;
  }
  std::int32_t orig_cursor = caret;
  // At the end of the line, look at the last code point. That code point is
  // the word to delete even when a space precedes it, so the step back onto
  // the space below is for a caret inside the line only.
  bool at_end = caret >= text.len();
  if (at_end) {
    caret = text.len() - 1;
  }
  if (!at_end && caret > 0 && text[caret] != kSpace && text[caret - 1] == kSpace) {
    --caret;
  }
  if (text[caret] == kSpace) {
    while (caret > 0 && text[caret] == kSpace) {
      --caret;
    }
  }
  while (caret > 0 && text[caret - 1] != kSpace) {
    --caret;
  }
  text.remove(caret, orig_cursor - caret);
  detail::redraw_edited(*this, caret);
}

void Readline::delete_line() {
  text = Runes();
  caret = 0;
  detail::redraw_edited(*this, 0);
}

void Readline::move_cursor_left() {
  if (caret == 0) {
    return;
  }
  --caret;
  detail::redraw_edited(*this, detail::kLineUnchanged);
}

void Readline::move_cursor_right() {
  if (caret == text.len()) {
    return;
  }
  ++caret;
  detail::redraw_edited(*this, detail::kLineUnchanged);
}

void Readline::move_cursor_begining() {
  caret = 0;
  detail::redraw_edited(*this, detail::kLineUnchanged);
}

void Readline::move_cursor_end() {
  caret = text.len();
  detail::redraw_edited(*this, detail::kLineUnchanged);
}

void Readline::move_cursor_word_left() {
  if (caret <= 0) {
    return;
  }
  while (caret > 0 && breaks_word(*this, text[caret - 1])) {
    --caret;
  }
  while (caret > 0 && !breaks_word(*this, text[caret - 1])) {
    --caret;
  }
  detail::redraw_edited(*this, detail::kLineUnchanged);
}

void Readline::move_cursor_word_right() {
  if (caret >= text.len()) {
    return;
  }
  while (caret < text.len() && breaks_word(*this, text[caret])) {
    ++caret;
  }
  while (caret < text.len() && !breaks_word(*this, text[caret])) {
    ++caret;
  }
  detail::redraw_edited(*this, detail::kLineUnchanged);
}

void Readline::switch_overwrite() {
  overwrite_on = !overwrite_on;
}

}  // namespace readline
