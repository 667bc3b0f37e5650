// Keys and what they do in the layer: the keys a decoded key is, the names of
// keys and of actions, the bindings of the program and the layer's default
// ones for the features turned on, and the dispatch of a key to its action.
// A key that no binding names goes on to the record, which acts as always.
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
      // The four codes follow one another from named::f1, so 'R' gives f1 + 2, which is F3. The
      // named function keys must stay consecutive for this sum to hold.
      return named::f1 + (final - 'P');
    default:
      return named::unknown;
  }
}

// The named key of ESC [ n ~.
std::int32_t named_tilde(std::int32_t n) {
  // The numbers have gaps: 16 and 22 belong to no key here and end as unknown, so the function
  // keys need three separate ranges, each with its own offset.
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
      // 17 is F6, so 20 gives f1 + 5 + 3, which is F9.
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
  // Sequences that led to the same action share one id here, since the bytes are no longer known.
  // An action without a key in this list becomes the unknown key.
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

// Bindings are found by comparing this id with the ones parse_key builds, so both must reduce a
// key to the same code and modifiers. A change to one side needs the same change on the other.
KeyId key_id(const Key& key) {
  std::int32_t alt = key.alt ? mods::alt : 0;
  switch (key.form) {
    case KeyForm::plain:
      if (key.c == 27 && !key.alt) {
        return key_of_action(key.action);  // the record's grammar
      }
      // With Alt the character is taken from code; without it, c is the character itself.
      return key_of(key.alt ? key.code : key.c, alt);
    case KeyForm::escape:
      return key_of(named::escape, alt);
    case KeyForm::csi:
    case KeyForm::ss3: {
      if (key.odd_params) {
        return key_of(named::unknown);
      }
      // The sequence itself stands for Shift with Tab and need not carry a modifier parameter, so
      // the Shift bit is added here.
      if (key.form == KeyForm::csi && key.code == 'Z') {
        return key_of(key::tab, mods::shift | alt);  // Shift-Tab
      }
      // A final '~' names no key by itself: the first parameter does, and under CSI alone. With
      // other finals the letter is the key, so ESC [ A and ESC O A both give Up.
      std::int32_t code = key.form == KeyForm::csi && key.code == '~' ? named_tilde(key.params[0])
                                                                      : named_final(key.code);
      // The parameter is one more than the modifier bits; a missing or zero one counts as 1, no
      // modifier. ESC [ 1 ; 5 C has 5, so the bits are 4, Ctrl in xterm's encoding, and the key is
      // Ctrl-Right.
      std::int32_t modifier = key.param_count >= 2 && key.params[1] > 0 ? key.params[1] : 1;
      // Modifiers are left off, so an unrecognised sequence has the same id whichever modifiers
      // came with it.
      if (code == named::unknown) {
        return key_of(code);
      }
      // The mask drops bits the layer has no name for: 13 gives 12, of which 4 stays. An Alt noted
      // on the key itself is joined to the one in the parameter.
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
  // Must be written in lower case, because same_name folds the other side only.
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

// The text a is a slice of a longer string, so its length comes in n rather than from a closing
// NUL. Comparing lengths first also keeps b[i] inside b.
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
  // Both cases of a letter give one code: 'u' is 21 here, and 'U' is 21 through the next range.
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
  // Asking for more than two bytes leaves at least one for the key, so "M--" is Alt with '-'. A
  // bare "C-" is not taken as a prefix and fails below as two characters.
  while (n > 2 && s[1] == '-') {
    char m = s[0];
    if (m == 'C' || m == 'c') {
      modifiers |= mods::ctrl;
    } else if (m == 'M' || m == 'm' || m == 'A' || m == 'a') {
      modifiers |= mods::alt;
    } else if (m == 'S' || m == 's') {
      modifiers |= mods::shift;
    } else {
      // The unknown letter and its dash stay in the name, so "x-y" is refused later for being
      // three characters.
      break;
    }
    s += 2;
    n -= 2;
  }
  // Below zero means no code found yet; the three ways to read the rest are tried in turn: a name
  // in the table, F1 to F12, then one character.
  std::int32_t code = -1;
  for (const KeyName& k : kKeyNames) {
    if (same_name(s, n, k.name)) {
      code = k.code;
    }
  }
  // A lone "F" is the letter, hence the test for two bytes or more.
  if (code < 0 && n >= 2 && (s[0] == 'F' || s[0] == 'f')) {
    std::int32_t f = 0;
    // The loop stops once f passes 12, so a long run of digits cannot overflow, and a non-digit
    // sets 99 to end it the same way. "F12" goes 1, then 12, and gives f1 + 11.
    for (std::size_t i = 1; i < n && f <= 12; ++i) {
      f = s[i] >= '0' && s[i] <= '9' ? f * 10 + (s[i] - '0') : 99;
    }
    if (f >= 1 && f <= 12) {
      code = named::f1 + f - 1;
    }
  }
  if (code < 0) {
    // The n bytes may be several and still one character, as with an accented letter in UTF-8, so
    // the decoded length is what counts.
    Runes one = decode_utf8(String::borrow(s, static_cast<std::int32_t>(n)), false);
    if (one.len() != 1) {
      return false;
    }
    code = one[0];
  }
  // Named keys skip this block and keep Ctrl and Shift as modifier bits, which is how key_id
  // reports them from a sequence's parameter.
  if (code < named::first) {
    // Ctrl and Shift with a character are the characters they make.
    if ((modifiers & mods::shift) != 0) {
      // The shifted character has to be written itself: "A", not "S-a".
      return false;
    }
    if ((modifiers & mods::ctrl) != 0) {
      // A terminal sends Ctrl-U as the plain byte 21, so "C-u" becomes 21 with the Ctrl bit
      // cleared; otherwise it would never equal what key_id returns. Alt survives: "C-M-b" is 2
      // with Alt. "C-1" has no such byte and is refused.
      code = control_of(code);
      if (code < 0) {
        return false;
      }
      modifiers &= ~mods::ctrl;
    }
    // key_id reports the Escape key under its named code, so a binding left at 27 would not match
    // it.
    if (code == 27) {
      code = named::escape;  // C-[
    }
  }
  out = key_of(code, modifiers);
  return true;
}

}  // namespace

// Takes one or two keys separated by spaces. For a single key, second becomes 0, which the
// bindings read as no second key. On failure neither output is touched.
bool parse_keys(String names, KeyId& first, KeyId& second) {
  KeyId keys[2] = {0, 0};
  std::int32_t count = 0;
  const char* s = names.data();
  std::int32_t n = names.len();
  for (std::int32_t i = 0; i < n;) {
    // Spaces merely separate, in runs of any length, so the space key has to be written "Space".
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::int32_t j = i;
    while (j < n && s[j] != ' ') {
      ++j;
    }
    // The count is tested first, so a third word is refused before keys[2] could be touched.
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
// The table is indexed by the value of Command, so a new command needs its name at the same
// position. This check catches a differing number of entries, not a differing order.
static_assert(sizeof kCommandNames / sizeof kCommandNames[0] ==
              static_cast<std::size_t>(Command::count));

}  // namespace

// The search starts at 1 so that an empty name does not match the empty entry 0. Unlike key names,
// action names are compared exactly, case included.
Command command_named(String name) {
  for (std::size_t i = 1; i < static_cast<std::size_t>(Command::count); ++i) {
    if (name.view() == kCommandNames[i]) {
      return static_cast<Command>(i);
    }
  }
  return Command::none;
}

const char* command_name(Command command) {
  // A value outside the table gives an empty string, so the result is never null.
  auto i = static_cast<std::size_t>(command);
  return i < static_cast<std::size_t>(Command::count) ? kCommandNames[i] : "";
}

}  // namespace detail

namespace {

using detail::Command;
using detail::key_of;
using detail::KeyId;
namespace mods = detail::mods;
namespace named = detail::named;

// ---- the layer's default bindings -----------------------------------------

// What turns a default binding on.
enum class Feature : std::uint8_t {
  emacs,       // set_emacs_keys
  graphemes,   // set_grapheme_moves
  search,      // set_search
  both_ways,   // set_search_both_ways
  completion,  // set_completion
  multiline,   // set_multiline
};

// Takes lower-case letters: 'b' gives 2. Other control characters are written by number in the
// table, as key_of(31) is.
constexpr KeyId ctrl(char c) {
  return key_of(c - 'a' + 1);
}
constexpr KeyId alt(std::int32_t c) {
  return key_of(c, mods::alt);
}

struct DefaultBinding {
  KeyId first;
  // 0 when one key is the whole binding.
  KeyId second;
  Command command;
  Feature feature;
};

// Where two features bind one key, the first listed wins. The record's own
// keys (Enter, Ctrl-A, Left...) need no entry: a key without one goes on to
// the record.
constexpr DefaultBinding kDefaults[] = {
    {key_of(13), 0, Command::accept_line, Feature::multiline},
    {key_of(10), 0, Command::accept_line, Feature::multiline},
    {alt(13), 0, Command::insert_line_feed, Feature::multiline},
    {key_of(named::up), 0, Command::previous_history, Feature::multiline},
    {key_of(named::down), 0, Command::next_history, Feature::multiline},
    {key_of(named::left), 0, Command::backward_char, Feature::graphemes},
    {key_of(named::right), 0, Command::forward_char, Feature::graphemes},
    {key_of(127), 0, Command::backward_delete_char, Feature::graphemes},
    {key_of(8), 0, Command::backward_delete_char, Feature::graphemes},
    {key_of(named::del), 0, Command::delete_char, Feature::graphemes},
    {ctrl('b'), 0, Command::backward_char, Feature::emacs},
    {ctrl('f'), 0, Command::forward_char, Feature::emacs},
    {ctrl('p'), 0, Command::previous_history, Feature::emacs},
    {ctrl('n'), 0, Command::next_history, Feature::emacs},
    {alt('b'), 0, Command::backward_word, Feature::emacs},
    {alt('f'), 0, Command::forward_word, Feature::emacs},
    {ctrl('w'), 0, Command::unix_word_rubout, Feature::emacs},
    {ctrl('u'), 0, Command::kill_whole_line, Feature::emacs},
    {ctrl('k'), 0, Command::kill_line, Feature::emacs},
    {ctrl('y'), 0, Command::yank, Feature::emacs},
    {alt('y'), 0, Command::yank_pop, Feature::emacs},
    {alt('d'), 0, Command::kill_word, Feature::emacs},
    {alt(127), 0, Command::backward_kill_word, Feature::emacs},
    {alt(8), 0, Command::backward_kill_word, Feature::emacs},
    {ctrl('t'), 0, Command::transpose_chars, Feature::emacs},
    {key_of(31), 0, Command::undo, Feature::emacs},
    {ctrl('x'), ctrl('u'), Command::undo, Feature::emacs},
    {alt('_'), 0, Command::redo, Feature::emacs},
    {key_of(detail::key::tab), 0, Command::complete, Feature::completion},
    {key_of(detail::key::ctrl_r), 0, Command::reverse_search, Feature::search},
    {key_of(detail::key::ctrl_s), 0, Command::forward_search, Feature::both_ways},
};

// The record's action for one of its own commands, and the key code it
// carries it out with.
struct RecordAction {
  Action action;
  // 27 stands with actions whose keys arrive as escape sequences; the others carry the control
  // code of their usual key.
  std::int32_t c;
};
// Commands the layer carries out by itself, such as yank or undo, have no entry and give
// Action::nothing, on which run_command does nothing more.
RecordAction record_action(Command command) {
  switch (command) {
    case Command::accept_line:
      return {Action::commit_line, 13};
    case Command::end_of_file:
      return {Action::eof, 4};
    // Shares its action with end_of_file; the code, 3 against 4, is what sets them apart.
    case Command::interrupt:
      return {Action::eof, 3};
    case Command::backward_delete_char:
      return {Action::delete_left, 127};
    case Command::delete_char:
      return {Action::delete_right, 27};
    case Command::unix_word_rubout:
      return {Action::delete_word_left, 23};
    case Command::kill_whole_line:
      return {Action::delete_line, 21};
    case Command::backward_char:
      return {Action::move_cursor_left, 27};
    case Command::forward_char:
      return {Action::move_cursor_right, 27};
    case Command::beginning_of_line:
      return {Action::move_cursor_begining, 1};
    case Command::end_of_line:
      return {Action::move_cursor_end, 5};
    case Command::backward_word:
      return {Action::move_cursor_word_left, 27};
    case Command::forward_word:
      return {Action::move_cursor_word_right, 27};
    case Command::previous_history:
      return {Action::history_previous, 27};
    case Command::next_history:
      return {Action::history_next, 27};
    case Command::overwrite_mode:
      return {Action::overwrite, 27};
    case Command::clear_screen:
      return {Action::clear_screen, 12};
    case Command::suspend:
      return {Action::suspend, 26};
    default:
      return {Action::nothing, 0};
  }
}

// Whether the record's action changes the line (for undo).
bool edits(Action a) {
  switch (a) {
    case Action::insert_character:
    case Action::delete_left:
    case Action::delete_right:
    case Action::delete_word_left:
    case Action::delete_line:
    // Walking the history replaces the text of the line, so it counts as an edit.
    case Action::history_previous:
    case Action::history_next:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool Editor::feature_on(std::uint8_t feature) const {
  // There is no default case, so compilers can warn when a Feature is added without its switch
  // here.
  switch (static_cast<Feature>(feature)) {
    case Feature::emacs:
      return emacs_;
    case Feature::graphemes:
      return graphemes_;
    case Feature::search:
      return search_on_;
    case Feature::both_ways:
      return search_both_ways_;
    case Feature::completion:
      return complete_ != nullptr;
    case Feature::multiline:
      return multiline_ != nullptr;
  }
  return false;
}

KeyOptions Editor::key_options() const {
  KeyOptions k;
  // The record's grammar swallows Alt keys and leaves parts of the other
  // sequences in the line; every key a feature or a binding may name needs
  // the fuller one.
  k.full_grammar = emacs_ || escape_key_ || paste_ || multiline_ != nullptr || !bindings_.empty();
  k.escape_key = escape_key_;
  k.escape_timeout_ms = escape_timeout_ms_;
  k.bracketed_paste = paste_;
  return k;
}

// Null means that neither the program nor a feature names the keys, and the record may act. The
// entry returned may be an unbound one, which callers have to test for. It can point into
// bindings_, so it must not be kept across a change to that list.
const Editor::Binding* Editor::find_binding(KeyId first, KeyId second) const {
  // The latest binding of the program for the keys wins.
  for (std::int32_t i = bindings_.len() - 1; i >= 0; --i) {
    if (bindings_[i].first == first && bindings_[i].second == second) {
      return &bindings_[i];
    }
  }
  // The defaults as bindings, made once (readers on several threads share
  // them, and never write).
  constexpr std::size_t kCount = sizeof kDefaults / sizeof kDefaults[0];
  // Index i here matches kDefaults[i], which the search below relies on: it compares there and
  // returns the entry from here.
  static const std::array<Binding, kCount> defaults = [] {
    std::array<Binding, kCount> made{};
    for (std::size_t i = 0; i < kCount; ++i) {
      made[i].first = kDefaults[i].first;
      made[i].second = kDefaults[i].second;
      made[i].command = kDefaults[i].command;
    }
    return made;
  }();
  for (std::size_t i = 0; i < kCount; ++i) {
    const DefaultBinding& d = kDefaults[i];
    // The feature is tested at each lookup, so turning one on or off takes effect with no table to
    // rebuild. An entry whose feature is off is passed over and the search goes on.
    if (d.first == first && d.second == second &&
        feature_on(static_cast<std::uint8_t>(d.feature))) {
      return &defaults[i];
    }
  }
  return nullptr;
}

// Tells whether a key must be held back to wait for a second one. With the emacs keys on, Ctrl-X
// does so because of C-x C-u, until the program unbinds that pair.
bool Editor::opens_sequence(KeyId first) const {
  for (const Binding& b : bindings_) {
    if (b.first == first && b.second != 0) {
      // Unless the program took the pair away again since.
      const Binding* now = find_binding(b.first, b.second);
      if (now != nullptr && !now->unbound) {
        return true;
      }
    }
  }
  for (const DefaultBinding& d : kDefaults) {
    if (d.first == first && d.second != 0 && feature_on(static_cast<std::uint8_t>(d.feature))) {
      // A default pair can be hidden by the program's own entry, so the lookup that would run it
      // decides here too.
      const Binding* now = find_binding(d.first, d.second);
      if (now != nullptr && !now->unbound) {
        return true;
      }
    }
  }
  return false;
}

// Returns true when the layer has dealt with the key, and false when the record should carry out
// key.action itself.
bool Editor::dispatch(const Key& key, ReadStep& step) {
  KeyId id = detail::key_id(key);
  if (prefix_ != 0) {
    // The pending key is cleared before anything runs, so it cannot pair with a later key whether
    // or not this pair is bound.
    KeyId first = std::exchange(prefix_, 0);
    if (const Binding* b = find_binding(first, id)) {
      return run_binding(*b, step);
    }
    // A pair no binding names: the first key is dropped, the second acts.
  } else if (opens_sequence(id)) {
    // An opening key waits even if it also has a binding of its own. Returning true keeps the
    // record from acting on it meanwhile.
    prefix_ = id;
    return true;
  }
  if (const Binding* b = find_binding(id, 0)) {
    return run_binding(*b, step);
  }
  // The record's own action.
  tab_pending_ = false;
  // before_edit has to run ahead of the record's change, while the old line is still there. It is
  // told true for a typed character, so typing is handled apart from other edits; an action that
  // changes nothing ends the run of typing.
  if (edits(key.action)) {
    before_edit(key.action == Action::insert_character);
  } else if (key.action != Action::nothing) {
    typing_run_ = false;
  }
  return false;
}

bool Editor::run_binding(const Binding& b, ReadStep& step) {
  // The key is swallowed: neither a default nor the record's own action runs for it.
  if (b.unbound) {
    return true;
  }
  if (b.function == nullptr) {
    return run_command(b.command, step);
  }
  tab_pending_ = false;
  before_edit(false);
  // The function works on local values, and the record's text and caret are set after it returns
  // and the length has been tested.
  Runes line = r_.text;
  std::int32_t caret = r_.caret;
  bool ends = b.function(line, caret, b.context);
  if (line.len() >= readline::detail::longest_line()) {
    readline::detail::line_too_long();
  }
  r_.text = line;
  // The caret comes back from the program's function and may lie outside the new line: in a line
  // of 5, a caret of 9 becomes 5 and -1 becomes 0.
  r_.caret = std::clamp(caret, 0, line.len());
  // A true result ends the line the way accept_line's record action does, with the same action and
  // code.
  if (ends) {
    end_line(Action::commit_line, 13, ReadStep::line_ended, step);
  } else {
    redraw();
  }
  return true;
}

void Editor::end_line(Action action, std::int32_t c, ReadStep ending, ReadStep& step) {
  // The redraw that ends the line shows no hint.
  ending_ = true;
  committing_ = action == Action::commit_line;
  (void)r_.execute(action, c);
  step = ending;
}

bool Editor::run_command(Command command, ReadStep& step) {
  // In the switch below, a case that returns has been done by the layer, and one that breaks goes
  // on to the record's action at the end. Either way the key counts as handled.
  command_ = command;
  // Any command but completion breaks off a pending Tab, so a later Tab starts afresh.
  if (command != Command::complete) {
    tab_pending_ = false;
  }
  switch (command) {
    case Command::accept_line:
      accept_line(step);
      return true;
    case Command::end_of_file:
      end_line(Action::eof, 4, ReadStep::end_of_file, step);
      return true;
    case Command::interrupt:
      end_line(Action::eof, 3, ReadStep::interrupted, step);
      return true;
    case Command::backward_delete_char:
    case Command::delete_char:
      // Runs ahead of the graphemes test because both ways of deleting, the layer's and the
      // record's, change the line.
      before_edit(false);
      if (graphemes_) {
        delete_cluster(command == Command::backward_delete_char);
        return true;
      }
      break;
    case Command::backward_char:
    case Command::forward_char:
      typing_run_ = false;
      if (graphemes_) {
        move_cluster(command == Command::backward_char);
        return true;
      }
      break;
    case Command::unix_word_rubout:
    case Command::kill_whole_line: {
      before_edit(false);
      // Text and caret are saved first, since execute changes both and the removed part is worked
      // out from the old ones.
      Runes before = r_.text;
      std::int32_t caret = r_.caret;
      RecordAction a = record_action(command);
      (void)r_.execute(a.action, a.c);
      // The record's deletion: what went is the span between the carets.
      Runes killed;
      if (command == Command::kill_whole_line) {
        killed = before;
      } else {
        // With "foo bar" and the caret at 7, the record leaves the caret at 4, so the 3 characters
        // from index 4, "bar", are what was killed.
        killed.append(before.begin() + r_.caret, caret - r_.caret);
      }
      kill(killed, true);
      return true;
    }
    case Command::previous_history:
    case Command::next_history:
      // A move between the lines of the text is tried first. Only when that does not apply does
      // the history replace the line, and before_edit is called for that case alone.
      if (move_line(command == Command::previous_history)) {
        return true;
      }
      before_edit(false);
      break;
    case Command::kill_line:
      kill_line();
      return true;
    case Command::yank:
      yank();
      return true;
    case Command::yank_pop:
      yank_pop();
      return true;
    case Command::kill_word:
    case Command::backward_kill_word:
      kill_word(command == Command::backward_kill_word);
      return true;
    case Command::transpose_chars:
      transpose();
      return true;
    case Command::undo:
      undo();
      return true;
    case Command::redo:
      redo();
      return true;
    case Command::reverse_search:
    case Command::forward_search:
      start_search(command == Command::forward_search);
      return true;
    case Command::complete:
      // A program can bind "complete" by name without setting a completion function; the key then
      // does nothing.
      if (complete_ == nullptr) {
        return true;
      }
      before_edit(false);
      if (cycle_on_) {
        cycle_completion();
      } else {
        complete();
      }
      return true;
    case Command::insert_line_feed: {
      before_edit(false);
      Runes feed;
      feed.push('\n');
      insert_text(feed);
      return true;
    }
    default:
      // The commands that reach this point move the caret, switch overwriting, clear the screen or
      // suspend. None edits the text, so they end the run of typing without calling before_edit.
      typing_run_ = false;
      break;
  }
  RecordAction a = record_action(command);
  if (a.action == Action::nothing) {
    return true;
  }
  (void)r_.execute(a.action, a.c);
  return true;
}

bool Editor::add_binding(String keys, Binding b) {
  // The keys are parsed into b before it is stored, so a name that fails to parse leaves the
  // bindings as they were.
  if (!detail::parse_keys(keys, b.first, b.second)) {
    return false;
  }
  bindings_.push(b);
  return true;
}

bool Editor::bind(String keys, String action) {
  Command command = detail::command_named(action);
  // An unknown action name is refused here, so a mistyped name adds no binding. The caller gets
  // the same false as for unreadable keys.
  if (command == Command::none) {
    return false;
  }
  Binding b;
  b.command = command;
  return add_binding(keys, b);
}

bool Editor::bind(String keys, KeyFunction function, void* context) {
  // A null function is how run_binding recognises a command binding, so one cannot be accepted
  // here.
  if (function == nullptr) {
    return false;
  }
  Binding b;
  b.function = function;
  // Just the pointer is kept, and it is handed to the function at each call, so what it points to
  // must live as long as the binding can run.
  b.context = context;
  return add_binding(keys, b);
}

bool Editor::unbind(String keys) {
  Binding b;
  // Nothing is removed: an entry marked unbound is added, and being the latest it hides earlier
  // bindings and defaults for the same keys. A later bind hides it in turn.
  b.unbound = true;
  return add_binding(keys, b);
}

}  // namespace readline::extras
