// Telling terminals apart by their environment: a table of environments and
// the kind each names.
#include "editor/terminal_kind.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace editor_test {
namespace {

using readline::detail::Clusters;
using readline::detail::identify_terminal;
using readline::detail::Reflow;
using readline::detail::TerminalEnvironment;

// Turns the enumerator into text so that a failed check prints "keeps" against "rewraps" rather
// than bare numbers. The strings are literals, so the pointer stays valid after the return.
const char* reflow_name(Reflow r) {
  switch (r) {
    case Reflow::unknown:
      return "unknown";
    case Reflow::rewraps:
      return "rewraps";
    case Reflow::keeps:
      return "keeps";
  }
  // Reached only by a value that matches no case. With no default label, a compiler that warns
  // about unhandled enumerators can point here when one is added to Reflow.
  return "?";
}

// The same scheme as reflow_name, for the second half of the answer. A new enumerator needs its
// own case here, or it prints as "?".
const char* clusters_name(Clusters c) {
  switch (c) {
    case Clusters::unknown:
      return "unknown";
    case Clusters::code_points:
      return "code_points";
    // In the table below only the rows with tmux version 3.3 or 3.3a expect this one.
    case Clusters::after_zwj:
      return "after_zwj";
    case Clusters::graphemes:
      return "graphemes";
  }
  return "?";
}

// One row of the table: an environment and both answers expected for it. Rows are filled by
// position, so reordering these members means reordering every row.
struct Named {
  const char* what;
  // Rows name just the variables they set; the rest keep their defaults, which stand for a
  // variable that is not set.
  TerminalEnvironment env;
  Reflow reflow;
  Clusters clusters;
};

// Many rows pin down which variable wins when several are set. XTERM_VERSION is inherited by
// whatever is started from xterm, so kitty and VTE must win over it, and with TERM "screen" it
// yields unknown. Versions must match whole: 3.3 and 3.3a give after_zwj, while 3.30, which merely
// begins with 3.3, gives unknown.
TEST(IdentifyTerminal, NamesTheKindsItKnowsAndNoOther) {
  // Shared by the rows that run inside tmux. Another row sets TMUX to an empty string and expects
  // plain xterm's answer, so empty has to count as not set.
  const char* tmux = "/tmp/tmux-0/default,1234,0";
  const std::vector<Named> cases = {
      {"nothing at all", {}, Reflow::unknown, Clusters::unknown},
      {"TERM alone", {.term = "xterm-256color"}, Reflow::unknown, Clusters::unknown},
      {"tmux 3.3a",
       {.tmux = tmux,
        .term = "tmux-256color",
        .term_program = "tmux",
        .term_program_version = "3.3a"},
       Reflow::rewraps,
       Clusters::after_zwj},
      {"tmux 3.3",
       {.tmux = tmux, .term = "screen", .term_program = "tmux", .term_program_version = "3.3"},
       Reflow::rewraps,
       Clusters::after_zwj},
      {"tmux's variables without TMUX",
       {.term = "screen", .term_program = "tmux", .term_program_version = "3.3a"},
       Reflow::rewraps,
       Clusters::after_zwj},
      {"tmux 3.4",
       {.tmux = tmux, .term = "screen", .term_program = "tmux", .term_program_version = "3.4"},
       Reflow::rewraps,
       Clusters::unknown},
      {"tmux 3.30",
       {.tmux = tmux, .term = "screen", .term_program = "tmux", .term_program_version = "3.30"},
       Reflow::rewraps,
       Clusters::unknown},
      {"tmux next-3.4",
       {.tmux = tmux, .term = "screen", .term_program = "tmux", .term_program_version = "next-3.4"},
       Reflow::rewraps,
       Clusters::unknown},
      {"tmux too old to say its version",
       {.tmux = tmux, .term = "screen"},
       Reflow::rewraps,
       Clusters::unknown},
      {"tmux in xterm",
       {.tmux = tmux,
        .term = "screen",
        .term_program = "tmux",
        .term_program_version = "3.3a",
        .xterm_version = "XTerm(379)"},
       Reflow::rewraps,
       Clusters::after_zwj},
      {"an empty TMUX",
       {.tmux = "", .term = "xterm", .xterm_version = "XTerm(379)"},
       Reflow::keeps,
       Clusters::code_points},
      {"kitty",
       {.term = "xterm-kitty", .kitty_window_id = "1"},
       Reflow::rewraps,
       Clusters::graphemes},
      {"kitty's TERM alone", {.term = "xterm-kitty"}, Reflow::rewraps, Clusters::graphemes},
      {"kitty started from xterm",
       {.term = "xterm-kitty", .kitty_window_id = "3", .xterm_version = "XTerm(379)"},
       Reflow::rewraps,
       Clusters::graphemes},
      {"WezTerm",
       {.term = "xterm-256color", .term_program = "WezTerm", .term_program_version = "20240203"},
       Reflow::rewraps,
       Clusters::graphemes},
      {"iTerm2",
       {.term = "xterm-256color", .term_program = "iTerm.app", .term_program_version = "3.5.0"},
       Reflow::rewraps,
       Clusters::graphemes},
      {"foot", {.term = "foot"}, Reflow::rewraps, Clusters::unknown},
      {"foot-extra", {.term = "foot-extra"}, Reflow::rewraps, Clusters::unknown},
      {"VTE",
       {.term = "xterm-256color", .vte_version = "7600"},
       Reflow::rewraps,
       Clusters::unknown},
      {"VTE started from xterm",
       {.term = "xterm-256color", .vte_version = "6800", .xterm_version = "XTerm(379)"},
       Reflow::rewraps,
       Clusters::unknown},
      {"Windows Terminal",
       {.term = "xterm-256color", .wt_session = "0c8b"},
       Reflow::rewraps,
       Clusters::unknown},
      {"Terminal.app",
       {.term = "xterm-256color", .term_program = "Apple_Terminal", .term_program_version = "447"},
       Reflow::rewraps,
       Clusters::unknown},
      {"xterm",
       {.term = "xterm", .xterm_version = "XTerm(379)"},
       Reflow::keeps,
       Clusters::code_points},
      {"xterm with 256 colours",
       {.term = "xterm-256color", .xterm_version = "XTerm(379)"},
       Reflow::keeps,
       Clusters::code_points},
      {"screen started from xterm",
       {.term = "screen", .xterm_version = "XTerm(379)"},
       Reflow::unknown,
       Clusters::unknown},
      {"the Linux console", {.term = "linux"}, Reflow::keeps, Clusters::code_points},
      {"a serial line", {.term = "vt100"}, Reflow::unknown, Clusters::unknown},
  };
  // The checks are EXPECT, not ASSERT, so one wrong row does not hide those after it.
  for (const Named& c : cases) {
    // Adds the row's label to any failure in this pass, since the checks share the same source
    // lines for every row.
    SCOPED_TRACE(c.what);
    readline::detail::TerminalKind kind = identify_terminal(c.env);
    // Compares the characters, not the pointers. The two answers are checked apart because one may
    // be known without the other: foot expects rewraps but unknown clusters.
    EXPECT_STREQ(reflow_name(kind.reflow), reflow_name(c.reflow));
    EXPECT_STREQ(clusters_name(kind.clusters), clusters_name(c.clusters));
  }
}

}  // namespace
}  // namespace editor_test
