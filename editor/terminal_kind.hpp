// The two things the editor needs to know of the terminal it draws on that no
// query answers, and the one place that tells terminals apart: what the
// terminal (or tmux) puts in the environment of the programs it runs. Shared
// by the read's set-up (read_loop.cpp), the layout (layout.cpp) and the
// redraws (render.cpp, screen.cpp).
#pragma once

#include <cstdint>

namespace readline::detail {

// What the terminal does with the rows on its screen when its width changes.
enum class Reflow : std::uint8_t {
  unknown,  // either: a redraw after a resize moves up as little as either would need
  rewraps,  // rows that wrapped are joined and wrapped again at the new width
  keeps,    // every row stays where it was, cut at the new width
};

// How the terminal draws code points that Unicode joins into one character
// (an emoji sequence joined by U+200D, a flag of two regional indicators, a
// character with U+FE0F).
enum class Clusters : std::uint8_t {
  unknown,      // the narrowest of the ways below, cluster by cluster
  code_points,  // each code point in its own columns
  after_zwj,    // a code point after U+200D goes into the cell before it; nothing else joins
  graphemes,    // each grapheme cluster as one picture, two columns for an emoji
};

struct TerminalKind {
  Reflow reflow = Reflow::unknown;        // what a resize does to the rows already drawn
  Clusters clusters = Clusters::unknown;  // how sequences of code points are drawn
};

// The environment variables that tell terminals apart; null for one not set.
struct TerminalEnvironment {
  const char* tmux = nullptr;                  // TMUX: the program runs inside tmux
  const char* term = nullptr;                  // TERM
  const char* term_program = nullptr;          // TERM_PROGRAM: tmux, WezTerm, iTerm.app, ...
  const char* term_program_version = nullptr;  // TERM_PROGRAM_VERSION
  const char* vte_version = nullptr;           // VTE_VERSION: VTE-based terminals, 7600 for 0.76
  const char* kitty_window_id = nullptr;       // KITTY_WINDOW_ID: kitty
  const char* wt_session = nullptr;            // WT_SESSION: Windows Terminal
  const char* xterm_version = nullptr;         // XTERM_VERSION: xterm itself
};

// The variables as the process has them now.
TerminalEnvironment environment_now();

// The kind of terminal the environment names. What is not known for sure is
// unknown, and the layout and the resize redraw take the way of those that
// never writes over rows above the prompt.
TerminalKind identify_terminal(const TerminalEnvironment& env);

// The kind of the terminal the program runs on (from environment_now), or
// the one a test put in its place.
TerminalKind terminal_now();

}  // namespace readline::detail
