// History navigation. Slot 0 keeps the line being typed while the user looks
// at earlier lines (slots 1 and on, newest first); the last slot is an empty
// entry that is never shown. Entries and the edited line are separate copies,
// so editing a recalled line leaves its entry alone.
#include "editor/readline.hpp"

namespace readline {

void Readline::history_previous() {
  for (;;) {
    if (history_pos + 2 >= history.len()) {
      return;
    }
    if (history_pos == 0) {
      history[0] = text;
    }
    ++history_pos;
    if (skip_empty_history && history[history_pos].empty()) {
      continue;
    }
    text = history[history_pos];
    caret = text.len();
    refresh_line();
    return;
  }
}

void Readline::history_next() {
  if (history_pos <= 0) {
    return;
  }
  --history_pos;
  text = history[history_pos];
  caret = text.len();
  refresh_line();
}

}  // namespace readline
