// The names of keys and actions in the layer: the key a decoded key is (its
// id, whatever bytes the terminal sent), the names a program binds keys by
// ("C-x C-u", "M-b", "Up") and the names of the actions they are bound to.
// Pure functions; the bindings and their dispatch are in bindings.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "editor/internal.hpp"
#include "extras/internal.hpp"

namespace readline::extras {

namespace detail {

namespace {

// ---- the keys of decoded keys -------------------------------------------------

// The named key a final byte of CSI or SS3 stands for.
std::int32_t named_final(std::int32_t final) {
  switch (final) {
    case 'A':
      return named::up;
    case 'B':
      return named::down;
    case 'C':
      return named::right;
    case 'D':
      return named::left;
    case 'H':
      return named::home;
    case 'F':
      return named::end;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return named::f1 + (final - 'P');
    default:
      return named::unknown;
  }
}

// The named key of ESC [ n ~.
std::int32_t named_tilde(std::int32_t n) {
  switch (n) {
    case 1:
    case 7:
      return named::home;
    case 2:
      return named::insert;
    case 3:
      return named::del;
    case 4:
    case 8:
      return named::end;
    case 5:
      return named::page_up;
    case 6:
      return named::page_down;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return named::f1 + (n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return named::f1 + 5 + (n - 17);
    case 23:
    case 24:
      return named::f1 + 10 + (n - 23);
    default:
      return named::unknown;
  }
}

// Under the record's grammar a sequence is known by its action only.
KeyId key_of_action(Action a) {
  switch (a) {
    case Action::history_previous:
      return key_of(named::up);
    case Action::history_next:
      return key_of(named::down);
    case Action::move_cursor_right:
      return key_of(named::right);
    case Action::move_cursor_left:
      return key_of(named::left);
    case Action::move_cursor_begining:
      return key_of(named::home);
    case Action::move_cursor_end:
      return key_of(named::end);
    case Action::overwrite:
      return key_of(named::insert);
    case Action::delete_right:
      return key_of(named::del);
    case Action::move_cursor_word_right:
      return key_of(named::right, mods::ctrl);
    case Action::move_cursor_word_left:
      return key_of(named::left, mods::ctrl);
    default:
      return key_of(named::unknown);
  }
}

}  // namespace

KeyId key_id(const Key& key) {
  std::int32_t alt = key.alt ? mods::alt : 0;
  switch (key.form) {
    case KeyForm::plain:
      if (key.c == 27 && !key.alt) {
        return key_of_action(key.action);  // the record's grammar
      }
      return key_of(key.alt ? key.code : key.c, alt);
    case KeyForm::escape:
      return key_of(named::escape, alt);
    case KeyForm::csi:
    case KeyForm::ss3: {
      if (key.odd_params) {
        return key_of(named::unknown);
      }
      if (key.form == KeyForm::csi && key.code == 'Z') {
        return key_of(key::tab, mods::shift | alt);  // Shift-Tab
      }
      std::int32_t code = key.form == KeyForm::csi && key.code == '~' ? named_tilde(key.params[0])
                                                                      : named_final(key.code);
      std::int32_t modifier = key.param_count >= 2 && key.params[1] > 0 ? key.params[1] : 1;
      if (code == named::unknown) {
        return key_of(code);
      }
      return key_of(code, ((modifier - 1) & (mods::shift | mods::alt | mods::ctrl)) | alt);
    }
    case KeyForm::paste:
      break;
  }
  return key_of(named::unknown);
}

namespace {

// ---- key names ------------------------------------------------------------

struct KeyName {
  const char* name;
  std::int32_t code;
};
constexpr KeyName kKeyNames[] = {
    {"up", named::up},
    {"down", named::down},
    {"right", named::right},
    {"left", named::left},
    {"home", named::home},
    {"end", named::end},
    {"insert", named::insert},
    {"delete", named::del},
    {"pageup", named::page_up},
    {"pagedown", named::page_down},
    {"escape", named::escape},
    {"esc", named::escape},
    {"tab", key::tab},
    {"enter", 13},
    {"return", 13},
    {"backspace", 127},
    {"space", ' '},
};

bool same_name(const char* a, std::size_t n, const char* b) {
  if (std::strlen(b) != n) {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != b[i]) {
      return false;
    }
  }
  return true;
}

// The control key Ctrl with c makes, as terminals send it; -1 for none.
std::int32_t control_of(std::int32_t c) {
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 1;
  }
  if (c >= '@' && c <= '_') {
    return c - '@';  // C-@ is NUL, C-[ ESC, C-_ 31
  }
  if (c == ' ') {
    return 0;
  }
  if (c == '?') {
    return 127;
  }
  return -1;
}

// One key of a name: modifiers ("C-", "M-", "A-", "S-") and then a key name
// or one character.
bool parse_key(const char* s, std::size_t n, KeyId& out) {
  std::int32_t modifiers = 0;
  while (n > 2 && s[1] == '-') {
    char m = s[0];
    if (m == 'C' || m == 'c') {
      modifiers |= mods::ctrl;
    } else if (m == 'M' || m == 'm' || m == 'A' || m == 'a') {
      modifiers |= mods::alt;
    } else if (m == 'S' || m == 's') {
      modifiers |= mods::shift;
    } else {
      break;
    }
    s += 2;
    n -= 2;
  }
  std::int32_t code = -1;
  for (const KeyName& k : kKeyNames) {
    if (same_name(s, n, k.name)) {
      code = k.code;
    }
  }
  if (code < 0 && n >= 2 && (s[0] == 'F' || s[0] == 'f')) {
    std::int32_t f = 0;
    for (std::size_t i = 1; i < n && f <= 12; ++i) {
      f = s[i] >= '0' && s[i] <= '9' ? f * 10 + (s[i] - '0') : 99;
    }
    if (f >= 1 && f <= 12) {
      code = named::f1 + f - 1;
    }
  }
  if (code < 0) {
    Runes one = decode_utf8(String::borrow(s, static_cast<std::int32_t>(n)), false);
    if (one.len() != 1) {
      return false;
    }
    code = one[0];
  }
  if (code < named::first) {
    // Ctrl and Shift with a character are the characters they make.
    if ((modifiers & mods::shift) != 0) {
      return false;
    }
    if ((modifiers & mods::ctrl) != 0) {
      code = control_of(code);
      if (code < 0) {
        return false;
      }
      modifiers &= ~mods::ctrl;
    }
    if (code == 27) {
      code = named::escape;  // C-[
    }
  }
  out = key_of(code, modifiers);
  return true;
}

}  // namespace

bool parse_keys(String names, KeyId& first, KeyId& second) {
  KeyId keys[2] = {0, 0};
  std::int32_t count = 0;
  const char* s = names.data();
  std::int32_t n = names.len();
  for (std::int32_t i = 0; i < n;) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::int32_t j = i;
    while (j < n && s[j] != ' ') {
      ++j;
    }
    if (count == 2 || !parse_key(s + i, static_cast<std::size_t>(j - i), keys[count])) {
      return false;
    }
    ++count;
    i = j;
  }
  if (count == 0) {
    return false;
  }
  first = keys[0];
  second = keys[1];
  return true;
}

namespace {

// ---- action names -----------------------------------------------------------

constexpr const char* kCommandNames[] = {
    "",
    "accept-line",
    "end-of-file",
    "interrupt",
    "backward-delete-char",
    "delete-char",
    "unix-word-rubout",
    "kill-whole-line",
    "backward-char",
    "forward-char",
    "beginning-of-line",
    "end-of-line",
    "backward-word",
    "forward-word",
    "previous-history",
    "next-history",
    "overwrite-mode",
    "clear-screen",
    "suspend",
    "kill-line",
    "yank",
    "yank-pop",
    "kill-word",
    "backward-kill-word",
    "transpose-chars",
    "undo",
    "redo",
    "reverse-search-history",
    "forward-search-history",
    "complete",
    "insert-line-feed",
};
static_assert(sizeof kCommandNames / sizeof kCommandNames[0] ==
              static_cast<std::size_t>(Command::count));

}  // namespace

Command command_named(String name) {
  for (std::size_t i = 1; i < static_cast<std::size_t>(Command::count); ++i) {
    if (name.view() == kCommandNames[i]) {
      return static_cast<Command>(i);
    }
  }
  return Command::none;
}

const char* command_name(Command command) {
  auto i = static_cast<std::size_t>(command);
  return i < static_cast<std::size_t>(Command::count) ? kCommandNames[i] : "";
}

}  // namespace detail

}  // namespace readline::extras
