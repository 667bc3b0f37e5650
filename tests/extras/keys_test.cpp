// Keys as bindings name them: the names a program writes ("C-x C-u", "M-b",
// "C-Left"), the key each decoded key is under either grammar, and the names
// of the actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extras/internal.hpp"

namespace extras_test {
namespace {

using readline::Action;
using readline::Key;
using readline::KeyForm;
using readline::extras::detail::Command;
using readline::extras::detail::key_of;
using readline::extras::detail::KeyId;
namespace mods = readline::extras::detail::mods;
namespace named = readline::extras::detail::named;

// Checks three mappings with tables: key names to ids through parse_keys, hand-built Key values to
// ids through key_id, and command names to Command values and back. The first two tests state
// their expected ids with the same key_of calls, so a name and a decoded key that stand for one
// key have to meet at one id. The small builders before the second test fill in Key fields
// directly, so no input is decoded here. Each table loop traces its row, and a failed expectation
// does not stop the later rows.
struct Named {
  const char* names;
  // When false, the two ids below are not compared; the test checks instead that the outputs were
  // left alone.
  bool ok;
  KeyId first;
  // 0 when the names hold a single key.
  KeyId second;
};

// A control key's id is built from its control code, the letter's place in the alphabet: "C-x C-u"
// gives 24 and then 21. The order of modifiers does not matter, so "M-C-h" and "C-M-h" both give 8
// with Alt. One or two keys are accepted, and spaces around them are ignored.
TEST(ParseKeys, NamesOfKeysAndPairs) {
  const std::vector<Named> cases = {
      {"a", true, key_of('a'), 0},
      {"A", true, key_of('A'), 0},
      {"中", true, key_of(0x4E2D), 0},
      {"C-a", true, key_of(1), 0},
      {"c-z", true, key_of(26), 0},
      {"C-A", true, key_of(1), 0},  // Ctrl with a capital: the same control
      {"C-_", true, key_of(31), 0},
      {"C-@", true, key_of(0), 0},
      {"C-Space", true, key_of(0), 0},
      {"C-?", true, key_of(127), 0},
      {"C-[", true, key_of(named::escape), 0},
      {"M-b", true, key_of('b', mods::alt), 0},
      {"A-b", true, key_of('b', mods::alt), 0},
      {"M-C-h", true, key_of(8, mods::alt), 0},
      {"C-M-h", true, key_of(8, mods::alt), 0},
      {"M-Backspace", true, key_of(127, mods::alt), 0},
      {"M-Enter", true, key_of(13, mods::alt), 0},
      {"M-_", true, key_of('_', mods::alt), 0},
      {"Tab", true, key_of(9), 0},
      {"enter", true, key_of(13), 0},
      {"Return", true, key_of(13), 0},
      {"Escape", true, key_of(named::escape), 0},
      {"Esc", true, key_of(named::escape), 0},
      {"Space", true, key_of(' '), 0},
      {"Up", true, key_of(named::up), 0},
      {"C-Left", true, key_of(named::left, mods::ctrl), 0},
      {"S-Up", true, key_of(named::up, mods::shift), 0},
      {"C-S-Right", true, key_of(named::right, mods::ctrl | mods::shift), 0},
      {"M-Up", true, key_of(named::up, mods::alt), 0},
      {"Home", true, key_of(named::home), 0},
      {"End", true, key_of(named::end), 0},
      {"Insert", true, key_of(named::insert), 0},
      {"Delete", true, key_of(named::del), 0},
      {"PageUp", true, key_of(named::page_up), 0},
      {"PageDown", true, key_of(named::page_down), 0},
      {"F1", true, key_of(named::f1), 0},
      {"F12", true, key_of(named::f1 + 11), 0},
      {"C-x C-u", true, key_of(24), key_of(21)},
      {"  C-x   u  ", true, key_of(24), key_of('u')},
      {"Escape b", true, key_of(named::escape), key_of('b')},
      {"-", true, key_of('-'), 0},
      {"C--", false, 0, 0},  // Ctrl with "-" makes no control key
      {"", false, 0, 0},
      {"   ", false, 0, 0},
      {"C-", false, 0, 0},
      {"ab", false, 0, 0},
      {"C-1", false, 0, 0},
      {"S-a", false, 0, 0},  // a capital is the way to Shift a letter
      {"F0", false, 0, 0},
      {"F13", false, 0, 0},
      {"Q-x", false, 0, 0},
      {"C-x C-y C-z", false, 0, 0},
      {"Upp", false, 0, 0},
  };
  for (const Named& c : cases) {
    SCOPED_TRACE(c.names);
    // Start from -1, which no row expects as an id, so that a write by a refused parse shows up
    // below.
    KeyId first = -1;
    KeyId second = -1;
    EXPECT_EQ(readline::extras::detail::parse_keys(zem::String::copy_of(c.names), first, second),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
    } else {
      // A refusal must leave both outputs untouched, even when it comes late: "C-x C-y C-z" has
      // two good keys before the third makes it fail.
      EXPECT_EQ(first, -1);
      EXPECT_EQ(second, -1);
    }
  }
}

// A key that came as one character: c and code are the same, and form and alt keep their defaults.
Key plain(std::int32_t c, Action a = Action::nothing) {
  Key k;
  k.c = c;
  k.code = c;
  k.action = a;
  k.count = 1;
  return k;
}

// Here c stays 27, the escape that came first, and code holds the character after it: alt('b') has
// c 27 and code 98. Reading c alone would take it for Escape.
Key alt(std::int32_t c) {
  Key k = plain(27);
  k.alt = true;
  k.code = c;
  return k;
}

// A sequence with its final character in code and its numbers in params: csi('D', {1, 5}) is
// Ctrl-Left. with_alt is for a sequence with a further ESC before it, where Alt is not in the
// numbers.
Key csi(std::int32_t final, std::vector<std::int32_t> params = {}, bool with_alt = false) {
  Key k = plain(27);
  k.form = KeyForm::csi;
  k.code = final;
  k.alt = with_alt;
  k.param_count = static_cast<std::int32_t>(params.size());
  // The second bound keeps the writes inside params; param_count above still takes the full size
  // of the list.
  for (std::size_t i = 0; i < params.size() && i < readline::kKeyParams; ++i) {
    k.params[i] = params[i];
  }
  return k;
}

Key ss3(std::int32_t final) {
  Key k = csi(final);
  k.form = KeyForm::ss3;
  return k;
}

// Under the record's grammar: a sequence, known by its action alone.
Key record_sequence(Action a) {
  // form and code are left at their defaults, so key_id has nothing but the action to tell one
  // such key from another.
  Key k;
  k.c = 27;
  k.action = a;
  k.count = 3;
  return k;
}

// The second number of a sequence is one more than its modifier bits: 5 gives 4, Ctrl, and 8 gives
// 7, all three. The "~" numbers of the function keys have gaps, so no single offset serves: 15 is
// F5 (f1 + 4), but 17 is F6 (f1 + 5) and 23 is F11 (f1 + 10).
TEST(KeyId, EachDecodedKeyIsTheKeyItsNameSays) {
  struct Case {
    const char* what;
    Key key;
    KeyId id;
  };
  // Escape itself is told by its form, since c is 27 for Alt keys and sequences too.
  Key escape = plain(27);
  escape.form = KeyForm::escape;
  Key alt_escape = escape;
  alt_escape.alt = true;
  // csi() does not set odd_params, so it is set by hand; such a key is expected to be unknown.
  Key odd = csi('c', {1});
  odd.odd_params = true;
  const std::vector<Case> cases = {
      {"letter", plain('a', Action::insert_character), key_of('a')},
      {"control", plain(11), key_of(11)},
      {"tab", plain(9), key_of(9)},
      {"alt letter", alt('b'), key_of('b', mods::alt)},
      {"alt backspace", alt(127), key_of(127, mods::alt)},
      {"escape", escape, key_of(named::escape)},
      {"alt escape", alt_escape, key_of(named::escape, mods::alt)},
      {"up", csi('A'), key_of(named::up)},
      {"up in application mode", ss3('A'), key_of(named::up)},
      {"ctrl left", csi('D', {1, 5}), key_of(named::left, mods::ctrl)},
      {"alt right", csi('C', {1, 3}), key_of(named::right, mods::alt)},
      {"ctrl alt shift down", csi('B', {1, 8}), key_of(named::down, 7)},
      {"alt up as ESC ESC", csi('A', {}, true), key_of(named::up, mods::alt)},
      {"home vt", csi('~', {1}), key_of(named::home)},
      {"home rxvt", csi('~', {7}), key_of(named::home)},
      {"end rxvt", csi('~', {8}), key_of(named::end)},
      {"insert", csi('~', {2}), key_of(named::insert)},
      {"delete", csi('~', {3}), key_of(named::del)},
      {"ctrl delete", csi('~', {3, 5}), key_of(named::del, mods::ctrl)},
      {"page up", csi('~', {5}), key_of(named::page_up)},
      {"page down", csi('~', {6}), key_of(named::page_down)},
      {"f1 ss3", ss3('P'), key_of(named::f1)},
      {"f4 ss3", ss3('S'), key_of(named::f1 + 3)},
      {"f5", csi('~', {15}), key_of(named::f1 + 4)},
      {"f6", csi('~', {17}), key_of(named::f1 + 5)},
      {"f10", csi('~', {21}), key_of(named::f1 + 9)},
      {"f11", csi('~', {23}), key_of(named::f1 + 10)},
      {"f12", csi('~', {24}), key_of(named::f1 + 11)},
      {"shift tab", csi('Z'), key_of(9, mods::shift)},
      {"unknown tilde", csi('~', {99}), key_of(named::unknown)},
      {"unknown final", csi('q'), key_of(named::unknown)},
      {"private", odd, key_of(named::unknown)},
      // The record's grammar: sequences by their actions.
      {"record up", record_sequence(Action::history_previous), key_of(named::up)},
      {"record ctrl right", record_sequence(Action::move_cursor_word_right),
       key_of(named::right, mods::ctrl)},
      {"record delete", record_sequence(Action::delete_right), key_of(named::del)},
      {"record home", record_sequence(Action::move_cursor_begining), key_of(named::home)},
      {"record swallowed", record_sequence(Action::nothing), key_of(named::unknown)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readline::extras::detail::key_id(c.key), c.id);
  }
}

// Every name of the README's table is an action, and the names go both ways.
TEST(CommandNames, EveryActionHasItsName) {
  const char* const names[] = {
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
  // One less than count, as Command::none has no name in the list. A command added without a name
  // here stops the test at this line.
  ASSERT_EQ(sizeof names / sizeof names[0], static_cast<std::size_t>(Command::count) - 1);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Command c = readline::extras::detail::command_named(zem::String::copy_of(name));
    EXPECT_NE(c, Command::none);
    // The way back also shows that no two names share a command, since one of them would then come
    // back as the other. With the size checked above, the list covers the commands completely.
    EXPECT_STREQ(readline::extras::detail::command_name(c), name);
  }
  // Command names must match exactly, in case, hyphens and spaces, unlike key names, where "enter"
  // and "c-z" are accepted.
  for (const char* other : {"", "Undo", "kill_line", "undo ", "nothing"}) {
    EXPECT_EQ(readline::extras::detail::command_named(zem::String::copy_of(other)), Command::none)
        << other;
  }
}

}  // namespace
}  // namespace extras_test
