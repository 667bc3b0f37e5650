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
//
// A layer above the editor may choose the fuller grammar for a read instead
// (KeyDecoder, below): every sequence decoded whole, and Alt keys.
#include <algorithm>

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

// The fuller grammar, which a layer chooses for a read (KeyOptions). Code
// points after the ESC:
//
//   key        := ESC? body                 a second ESC first: the key with Alt
//   body       := "[" P* I* F               CSI; P in 0x30-0x3F, I in 0x20-0x2F,
//                                           F in 0x40-0x7E
//               | "O" F                     SS3
//               | c                         any other code point: Alt with that key
//
// The numbers of P (digits, parted by ";" or ":") are the parameters; "?",
// "<", "=", ">" and intermediates mark a sequence no key sends. A code point
// outside the grammar inside a CSI or after "O" ends the sequence and is
// swallowed with it, as a key that does nothing: no part of a sequence is
// ever inserted. Nothing is kept past the key, so the reader never needs to
// push back. What came before the rest stopped coming (cut_short): ESC alone
// is the Escape key, ESC [ and ESC O are Alt-[ and Alt-O, and a longer part
// of a sequence does nothing.
//
// The record's action for the keys the record knows, with no modifier but
// Ctrl on the word moves, as its own grammar gives them: Up, Down, Right,
// Left (ESC [ A..D, ESC O A..D), Home (ESC [ H, ESC O H, ESC [ 1 ~,
// ESC [ 7 ~), End (ESC [ F, ESC O F, ESC [ 4 ~, ESC [ 8 ~), Insert
// (ESC [ 2 ~), Delete (ESC [ 3 ~), Ctrl-Right and Ctrl-Left (ESC [ 1 ; 5 C
// and D). Every other key's action is `nothing`: the layer gives it one.

namespace {

// The modifier parameter of xterm's keys (1 + Shift 1, Alt 2, Ctrl 4), 1 when
// left out.
std::int32_t modifier_of(const detail::DecodedKey& k) {
  return k.param_count >= 2 && k.params[1] > 0 ? k.params[1] : 1;
}

constexpr std::int32_t kCtrlModifier = 5;

Action action_of(const detail::DecodedKey& k) {
  if (k.alt || k.odd_params || (k.form != KeyForm::csi && k.form != KeyForm::ss3)) {
    return Action::nothing;
  }
  std::int32_t mod = modifier_of(k);
  switch (k.code) {
    case 'A':
      return mod == 1 ? Action::history_previous : Action::nothing;
    case 'B':
      return mod == 1 ? Action::history_next : Action::nothing;
    case 'C':
      return mod == 1               ? Action::move_cursor_right
             : mod == kCtrlModifier ? Action::move_cursor_word_right
                                    : Action::nothing;
    case 'D':
      return mod == 1               ? Action::move_cursor_left
             : mod == kCtrlModifier ? Action::move_cursor_word_left
                                    : Action::nothing;
    case 'H':
      return mod == 1 ? Action::move_cursor_begining : Action::nothing;
    case 'F':
      return mod == 1 ? Action::move_cursor_end : Action::nothing;
    case '~':
      if (k.form != KeyForm::csi || mod != 1) {
        return Action::nothing;
      }
      switch (k.params[0]) {
        case 1:
        case 7:
          return Action::move_cursor_begining;
        case 2:
          return Action::overwrite;
        case 3:
          return Action::delete_right;
        case 4:
        case 8:
          return Action::move_cursor_end;
        default:
          return Action::nothing;
      }
    default:
      return Action::nothing;
  }
}

// A parameter that grows past any key's is held there: no key has one so
// large, and the number cannot overflow.
constexpr std::int32_t kLargestParameter = 99999;

}  // namespace

namespace detail {

DecodedKey KeyDecoder::decided(KeyForm form, std::int32_t code) {
  DecodedKey k = key_;
  k.form = form;
  k.alt = alt_;
  k.code = code;
  k.action = action_of(k);
  return k;
}

std::optional<DecodedKey> KeyDecoder::feed(std::int32_t c) {
  switch (state_) {
    case State::after_escape:
      if (c == 27 && !alt_) {
        alt_ = true;
        return std::nullopt;
      }
      if (c == '[') {
        state_ = State::csi;
        return std::nullopt;
      }
      if (c == 'O') {
        state_ = State::ss3;
        return std::nullopt;
      }
      alt_ = true;
      return decided(KeyForm::plain, c);
    case State::csi:
      if (c >= '0' && c <= '9') {
        number_ = std::min(number_ * 10 + (c - '0'), kLargestParameter);
        began_ = true;
        return std::nullopt;
      }
      if (c == ';' || c == ':') {
        if (key_.param_count < kKeyParams) {
          key_.params[key_.param_count] = number_;
        }
        ++key_.param_count;
        number_ = 0;
        began_ = true;
        return std::nullopt;
      }
      if (c >= 0x20 && c <= 0x3F) {
        key_.odd_params = true;  // private markers and intermediates
        began_ = true;
        return std::nullopt;
      }
      if (c >= 0x40 && c <= 0x7E) {
        if (began_) {
          if (key_.param_count < kKeyParams) {
            key_.params[key_.param_count] = number_;
          }
          ++key_.param_count;
        }
        key_.param_count = std::min(key_.param_count, kKeyParams);
        return decided(KeyForm::csi, c);
      }
      return decided(KeyForm::csi, 0);  // broken: a key that does nothing
    case State::ss3:
      return decided(KeyForm::ss3, c >= 0x40 && c <= 0x7E ? c : 0);
  }
  return decided(KeyForm::csi, 0);
}

DecodedKey KeyDecoder::cut_short() const {
  DecodedKey k;
  switch (state_) {
    case State::after_escape:
      k.form = KeyForm::escape;
      k.alt = alt_;
      k.code = 27;
      break;
    case State::csi:
    case State::ss3:
      if (state_ == State::ss3 || !began_) {
        k.form = KeyForm::plain;
        k.alt = true;
        k.code = state_ == State::ss3 ? std::int32_t{'O'} : std::int32_t{'['};
      } else {
        k.form = KeyForm::csi;  // part of a sequence: it does nothing
      }
      break;
  }
  return k;
}

bool opens_paste(const DecodedKey& k) {
  return k.form == KeyForm::csi && !k.alt && !k.odd_params && k.code == '~' && k.param_count == 1 &&
         k.params[0] == 200;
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
