// Telling terminals apart by what they put in the environment: a table of
// the terminals whose behaviour is known, and unknown for every other.
#include "editor/terminal_kind.hpp"

#include <cstdlib>
#include <cstring>

#include "editor/seams.hpp"

namespace readline {

namespace {

seams::TerminalOverride g_override;

bool set(const char* value) {
  return value != nullptr && value[0] != '\0';
}

bool equals(const char* value, const char* want) {
  return value != nullptr && std::strcmp(value, want) == 0;
}

bool starts_with(const char* value, const char* prefix) {
  return value != nullptr && std::strncmp(value, prefix, std::strlen(prefix)) == 0;
}

// tmux 3.3 (3.3, 3.3a) puts a code point that follows U+200D into the cell
// before it and joins nothing else: an emoji sequence joined by U+200D takes
// the columns of its first emoji, a flag two (one for each of its regional
// indicators), U+FE0F widens nothing. Other versions may draw otherwise.
bool is_tmux_3_3(const char* version) {
  return version != nullptr && std::strncmp(version, "3.3", 3) == 0 &&
         (version[3] == '\0' || (version[3] >= 'a' && version[3] <= 'z'));
}

}  // namespace

namespace seams {

TerminalOverride terminal_override() {
  return g_override;
}

void set_terminal_override(TerminalOverride kind) {
  g_override = kind;
}

}  // namespace seams

namespace detail {

TerminalEnvironment environment_now() {
  return TerminalEnvironment{
      std::getenv("TMUX"),         std::getenv("TERM"),
      std::getenv("TERM_PROGRAM"), std::getenv("TERM_PROGRAM_VERSION"),
      std::getenv("VTE_VERSION"),  std::getenv("KITTY_WINDOW_ID"),
      std::getenv("WT_SESSION"),   std::getenv("XTERM_VERSION"),
  };
}

TerminalKind identify_terminal(const TerminalEnvironment& env) {
  // A multiplexer is the terminal its programs draw on, whatever runs it:
  // its variables come first.
  if (set(env.tmux) || equals(env.term_program, "tmux")) {
    bool known = equals(env.term_program, "tmux") && is_tmux_3_3(env.term_program_version);
    return {Reflow::rewraps, known ? Clusters::after_zwj : Clusters::unknown};
  }
  // Terminals that draw each grapheme cluster as one picture, an emoji (one
  // with U+FE0F too) in two columns, and rewrap their rows.
  if (set(env.kitty_window_id) || equals(env.term, "xterm-kitty") ||
      equals(env.term_program, "WezTerm") || equals(env.term_program, "iTerm.app")) {
    return {Reflow::rewraps, Clusters::graphemes};
  }
  // Terminals that rewrap their rows; how each version of them draws emoji
  // sequences is not known here.
  if (starts_with(env.term, "foot") || set(env.vte_version) || set(env.wt_session) ||
      equals(env.term_program, "Apple_Terminal")) {
    return {Reflow::rewraps, Clusters::unknown};
  }
  // xterm sets XTERM_VERSION; a terminal started from it inherits the
  // variable, but also sets a TERM of its own.
  if (set(env.xterm_version) && starts_with(env.term, "xterm")) {
    return {Reflow::keeps, Clusters::code_points};
  }
  // The Linux console.
  if (equals(env.term, "linux")) {
    return {Reflow::keeps, Clusters::code_points};
  }
  return {Reflow::unknown, Clusters::unknown};
}

TerminalKind terminal_now() {
  if (g_override.active) {
    return g_override.kind;
  }
  return identify_terminal(environment_now());
}

}  // namespace detail

}  // namespace readline
