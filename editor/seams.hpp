// Seams of the editor for tests and fuzzing: the screen's size in place of
// the terminal's, the kind of terminal in place of the environment's, a lower
// limit on the line's length, and a stand-in for the job-control stop of
// Ctrl-Z. Not installed; with none in use the editor
// talks to the real terminal and process. Tests change them through one
// object that puts everything back (tests/support/test_environment.hpp).
#pragma once

#include <cstdint>

#include "editor/terminal_kind.hpp"

namespace readline::seams {

// The size a query of the terminal reports in place of the terminal's: the
// width first for the next query alone (as a window resized between two
// queries would), columns for every other; rows for each (0: the terminal
// reports none, and the line is drawn whole however tall it is). Inactive:
// the terminal is asked.
struct ScreenSize {
  bool active = false;
  std::int32_t columns = 0;
  std::int32_t first = -1;  // -1: none pending
  std::int32_t rows = 0;
};
ScreenSize screen_size();
void set_screen_size(ScreenSize size);

// The kind of terminal the editor draws for, in place of the one the
// environment names.
struct TerminalOverride {
  bool active = false;
  detail::TerminalKind kind{detail::Reflow::unknown, detail::Clusters::unknown};
};
TerminalOverride terminal_override();
void set_terminal_override(TerminalOverride kind);

// The longest line the editor holds (in code points, and in bytes of its
// UTF-8 form); the largest 32-bit size unless a test lowers it, so that the
// limit is reached without gigabytes.
std::int32_t longest_line();
void set_longest_line(std::int32_t longest);

// Called by suspend in place of stopping the parent (when stop_parent is set)
// and then the process itself; null is the real stop.
using StopHook = void (*)(bool stop_parent);
StopHook stop_hook();
void set_stop_hook(StopHook hook);

}  // namespace readline::seams
