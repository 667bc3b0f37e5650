// Decoding of the escape sequences that cursor and editing keys send. The
// decoder takes one code point at a time after the ESC, decides as early as
// it can and pushes nothing back: what follows a decided sequence is read by
// the input loop as ordinary keys. Only the low eight bits of a code point are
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
// consumed. Input that ends inside a sequence is fatal. The read loop feeds
// the decoder as the code points come, so that a sequence whose rest has not
// arrived yet waits in it; the record's own analyse_control reads them.
#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "runtime/fatal.hpp"

namespace readline {

namespace {

std::uint8_t low8(std::int32_t c) {
  return static_cast<std::uint8_t>(c);
}

}  // namespace

namespace detail {

std::optional<Action> EscapeDecoder::feed(std::int32_t c) {
  std::uint8_t b = low8(c);
  switch (state_) {
    case State::after_escape:
      if (b != '[') {
        return Action::nothing;
      }
      state_ = State::after_bracket;
      return std::nullopt;
    case State::after_bracket:
      switch (b) {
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
          state_ = State::after_one;
          return std::nullopt;
        case '2':
        case '3':
        case '4':
          state_ = State::before_tilde;
          last_ = b;
          return std::nullopt;
        default:
          return Action::nothing;
      }
    case State::after_one:
      // Usually ";" of ESC [ 1 ; 5 C, and not examined, except that ESC [ 1 ~
      // is Home on terminals of the VT family (tmux, screen, the Linux
      // console).
      if (b == '~') {
        return Action::move_cursor_begining;
      }
      state_ = State::after_separator;
      return std::nullopt;
    case State::after_separator:
      if (b != '5') {
        return Action::nothing;
      }
      state_ = State::after_modifier;
      return std::nullopt;
    case State::after_modifier:
      switch (b) {
        case 'C':
          return Action::move_cursor_word_right;
        case 'D':
          return Action::move_cursor_word_left;
        default:
          return Action::nothing;
      }
    case State::before_tilde:
      if (b != '~') {
        return Action::nothing;
      }
      switch (last_) {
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
  return Action::nothing;
}

}  // namespace detail

namespace {

// The record's own decoding: the code points read one at a time from the
// state the sequence has reached.
Action read_sequence(Readline& r, detail::EscapeDecoder decoder) {
  for (;;) {
    Result<std::int32_t> c = r.read_char();
    if (!c.ok()) {
      zem::panic("Control sequence incomplete");
    }
    if (std::optional<Action> a = decoder.feed(c.value())) {
      return *a;
    }
  }
}

}  // namespace

Action Readline::analyse_control() {
  return read_sequence(*this, detail::EscapeDecoder());
}

Action Readline::analyse_extended_control() {
  return read_sequence(*this, detail::EscapeDecoder(detail::EscapeDecoder::State::after_one));
}

Action Readline::analyse_extended_control_no_eat(std::uint8_t last_c) {
  return read_sequence(*this,
                       detail::EscapeDecoder(detail::EscapeDecoder::State::before_tilde, last_c));
}

}  // namespace readline
