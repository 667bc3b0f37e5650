// The layer's key bindings: the program's and the default ones for the
// features turned on, and the dispatch of each key to its action. A key that
// no binding names goes on to the record, which acts as always. The names of
// keys and actions are in key_names.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "editor/internal.hpp"
#include "extras/internal.hpp"

namespace readline::extras {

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

constexpr KeyId ctrl(char c) {
  return key_of(c - 'a' + 1);
}
constexpr KeyId alt(std::int32_t c) {
  return key_of(c, mods::alt);
}

struct DefaultBinding {
  KeyId first;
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

constexpr std::size_t kDefaultCount = sizeof kDefaults / sizeof kDefaults[0];

// The defaults are found by their first key, in one step instead of a pass
// over the table for every key: each default's first key is a code below
// 128, bare or with Alt, or a named key, bare; each such key has a slot,
// and any other key none.
constexpr std::int32_t kCodeSlots = 128;
constexpr std::int32_t kNamedSlot = 2 * kCodeSlots;  // the slot of the first named key
constexpr std::int32_t kSlots = kNamedSlot + (named::unknown - named::first);
constexpr std::int32_t default_slot(KeyId id) {
  KeyId modifiers = id >> 32;
  KeyId code = id & 0xffffffff;
  if (modifiers == 0 && code >= named::first && code < named::unknown) {
    return static_cast<std::int32_t>(code - named::first + kNamedSlot);
  }
  if ((modifiers == 0 || modifiers == mods::alt) && code < kCodeSlots) {
    return static_cast<std::int32_t>(code + (modifiers == 0 ? 0 : kCodeSlots));
  }
  return -1;
}

// For each slot the first default its key starts, and for each default the
// next one the same key starts, in the table's order (where two features
// bind one key, the first listed wins); -1 for none.
struct DefaultIndex {
  std::array<std::int8_t, kSlots> first{};
  std::array<std::int8_t, kDefaultCount> next{};
};
constexpr DefaultIndex make_default_index() {
  DefaultIndex index{};
  index.first.fill(-1);
  for (std::size_t i = kDefaultCount; i-- > 0;) {
    auto slot = static_cast<std::size_t>(default_slot(kDefaults[i].first));
    index.next[i] = index.first[slot];
    index.first[slot] = static_cast<std::int8_t>(i);
  }
  return index;
}
constexpr bool every_default_has_a_slot() {
  for (const DefaultBinding& d : kDefaults) {
    if (default_slot(d.first) < 0) {
      return false;
    }
  }
  return true;
}
static_assert(every_default_has_a_slot(), "a default binding's first key needs a slot");
// No default binds text (a code point from 32 up, but 127, alone), so that
// what the record inserts goes to it without a look at the defaults.
constexpr bool no_default_binds_text() {
  for (const DefaultBinding& d : kDefaults) {
    if (d.first >= 32 && d.first != 127 && d.first < named::first) {
      return false;
    }
  }
  return true;
}
static_assert(no_default_binds_text(), "text goes to the record at once (dispatch)");
constexpr DefaultIndex kDefaultIndex = make_default_index();

// The first default the key starts; -1 for none.
std::int32_t first_default(KeyId first) {
  std::int32_t slot = default_slot(first);
  return slot < 0 ? -1 : kDefaultIndex.first[static_cast<std::size_t>(slot)];
}
std::int32_t next_default(std::int32_t i) {
  return kDefaultIndex.next[static_cast<std::size_t>(i)];
}

// The record's action for one of its own commands, and the key code it
// carries it out with.
struct RecordAction {
  Action action;
  std::int32_t c;
};
RecordAction record_action(Command command) {
  switch (command) {
    case Command::accept_line:
      return {Action::commit_line, 13};
    case Command::end_of_file:
      return {Action::eof, 4};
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
    case Action::history_previous:
    case Action::history_next:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool Editor::feature_on(std::uint8_t feature) const {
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

const Editor::Binding* Editor::find_binding(KeyId first, KeyId second) const {
  // The latest binding of the program for the keys wins.
  for (std::int32_t i = bindings_.len() - 1; i >= 0; --i) {
    if (bindings_[i].first == first && bindings_[i].second == second) {
      return &bindings_[i];
    }
  }
  // The defaults as bindings, made when the program is built.
  static constexpr std::array<Binding, kDefaultCount> defaults = [] {
    std::array<Binding, kDefaultCount> made{};
    for (std::size_t i = 0; i < kDefaultCount; ++i) {
      made[i].first = kDefaults[i].first;
      made[i].second = kDefaults[i].second;
      made[i].command = kDefaults[i].command;
    }
    return made;
  }();
  for (std::int32_t i = first_default(first); i >= 0; i = next_default(i)) {
    const DefaultBinding& d = kDefaults[i];
    if (d.second == second && feature_on(static_cast<std::uint8_t>(d.feature))) {
      return &defaults[static_cast<std::size_t>(i)];
    }
  }
  return nullptr;
}

bool Editor::default_on(KeyId first) const {
  for (std::int32_t i = first_default(first); i >= 0; i = next_default(i)) {
    if (feature_on(static_cast<std::uint8_t>(kDefaults[i].feature))) {
      return true;
    }
  }
  return false;
}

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
  for (std::int32_t i = first_default(first); i >= 0; i = next_default(i)) {
    const DefaultBinding& d = kDefaults[i];
    if (d.second != 0 && feature_on(static_cast<std::uint8_t>(d.feature))) {
      const Binding* now = find_binding(d.first, d.second);
      if (now != nullptr && !now->unbound) {
        return true;
      }
    }
  }
  return false;
}

bool Editor::dispatch(const Key& key, ReadStep& step) {
  // Without bindings of the program's, a key that starts no default of a
  // feature turned on goes to the record at once; text (no default binds
  // it) without even its name.
  bool own = prefix_ == 0 && bindings_.empty();
  if (own && key.action == Action::insert_character && key.form == KeyForm::plain && !key.alt) {
    record_key(key);
    return false;
  }
  KeyId id = detail::key_id(key);
  if (own && !default_on(id)) {
    record_key(key);
    return false;
  }
  if (prefix_ != 0) {
    KeyId first = std::exchange(prefix_, 0);
    if (const Binding* b = find_binding(first, id)) {
      return run_binding(*b, step);
    }
    // A pair no binding names: the first key is dropped, the second acts.
  } else if (opens_sequence(id)) {
    prefix_ = id;
    return true;
  }
  if (const Binding* b = find_binding(id, 0)) {
    return run_binding(*b, step);
  }
  record_key(key);
  return false;
}

void Editor::record_key(const Key& key) {
  tab_pending_ = false;
  if (edits(key.action)) {
    if (keeps_undo()) {
      before_edit(key.action == Action::insert_character);
    }
  } else if (key.action != Action::nothing) {
    typing_run_ = false;
  }
}

bool Editor::run_binding(const Binding& b, ReadStep& step) {
  if (b.unbound) {
    return true;
  }
  if (b.function == nullptr) {
    return run_command(b.command, step);
  }
  tab_pending_ = false;
  before_edit(false);
  Runes line = r_.text;
  std::int32_t caret = r_.caret;
  bool ends = b.function(line, caret, b.context);
  if (line.len() >= readline::detail::longest_line()) {
    readline::detail::line_too_long();
  }
  r_.text = line;
  r_.caret = std::clamp(caret, 0, line.len());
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
  command_ = command;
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
      Runes before = r_.text;
      std::int32_t caret = r_.caret;
      RecordAction a = record_action(command);
      (void)r_.execute(a.action, a.c);
      // The record's deletion: what went is the span between the carets.
      Runes killed;
      if (command == Command::kill_whole_line) {
        killed = before;
      } else {
        killed.append(before.begin() + r_.caret, caret - r_.caret);
      }
      kill(killed, true);
      return true;
    }
    case Command::previous_history:
    case Command::next_history:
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
  if (!detail::parse_keys(keys, b.first, b.second)) {
    return false;
  }
  bindings_.push(b);
  passes_typing_ = false;  // a typed character may be bound now
  return true;
}

bool Editor::bind(String keys, String action) {
  Command command = detail::command_named(action);
  if (command == Command::none) {
    return false;
  }
  Binding b;
  b.command = command;
  return add_binding(keys, b);
}

bool Editor::bind(String keys, KeyFunction function, void* context) {
  if (function == nullptr) {
    return false;
  }
  Binding b;
  b.function = function;
  b.context = context;
  return add_binding(keys, b);
}

bool Editor::unbind(String keys) {
  Binding b;
  b.unbound = true;
  return add_binding(keys, b);
}

}  // namespace readline::extras
