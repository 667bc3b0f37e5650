// Decoding of the escape sequences that cursor and editing keys send. The
// decoder reads one code point at a time after the ESC, decides as early as it
// can and pushes nothing back: what follows a decided sequence is read by the
// input loop as ordinary keys. Only the low eight bits of a code point are
// compared.
//
//   sequence   := ESC "[" body
//   body       := "A" | "B" | "C" | "D"           Up, Down, Right, Left
//               | "F" | "H"                       End, Home (xterm)
//               | "1" x tail                      x: any code point, not examined
//               | "1" "~"                         Home (VT form)
//               | ("2" | "3" | "4") "~"           Insert, Delete, End (VT form)
//   tail       := "5" ("C" | "D")                 Ctrl-Right, Ctrl-Left
//
// Anything else yields `nothing`, with the code point that broke the grammar
// consumed. Input that ends inside a sequence is fatal.
#include "editor/readline.hpp"
#include "runtime/fatal.hpp"

namespace readline {

namespace {

std::uint8_t low8(std::int32_t c) {
  return static_cast<std::uint8_t>(c);
}

std::int32_t read_in_sequence(Readline& r) {
  Result<std::int32_t> c = r.read_char();
  if (!c.ok()) {
    zem::panic("Control sequence incomplete");
  }
  return c.value();
}

}  // namespace

Action Readline::analyse_control() {
  if (low8(read_in_sequence(*this)) != '[') {
    return Action::nothing;
  }
  std::uint8_t sequence = low8(read_in_sequence(*this));
  switch (sequence) {
    case 'A':
      return Action::history_previous;
    case 'B':
      return Action::history_next;
    case 'C':
      return Action::move_cursor_right;
    case 'D':
      return Action::move_cursor_left;
    case 'F':
      return Action::move_cursor_end;
    case 'H':
      return Action::move_cursor_begining;
    case '1':
      return analyse_extended_control();
    case '2':
    case '3':
    case '4':
      return analyse_extended_control_no_eat(sequence);
    default:
      return Action::nothing;
  }
}

Action Readline::analyse_extended_control() {
  // Usually ";" of ESC [ 1 ; 5 C, and not examined, except that ESC [ 1 ~ is
  // Home on terminals of the VT family (tmux, screen, the Linux console).
  if (low8(read_in_sequence(*this)) == '~') {
    return Action::move_cursor_begining;
  }
  if (low8(read_in_sequence(*this)) != '5') {
    return Action::nothing;
  }
  switch (low8(read_in_sequence(*this))) {
    case 'C':
      return Action::move_cursor_word_right;
    case 'D':
      return Action::move_cursor_word_left;
    default:
      return Action::nothing;
  }
}

Action Readline::analyse_extended_control_no_eat(std::uint8_t last_c) {
  if (low8(read_in_sequence(*this)) != '~') {
    return Action::nothing;
  }
  switch (last_c) {
    case '2':
      return Action::overwrite;
    case '3':
      return Action::delete_right;
    case '4':
      return Action::move_cursor_end;
    default:
      return Action::nothing;
  }
}

}  // namespace readline
