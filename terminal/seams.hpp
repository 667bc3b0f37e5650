// Seam of the terminal layer for tests and fuzzing: a stand-in for the
// terminal on standard input, so that the editor can run as if on a terminal
// (or on none) without touching the real one. Not installed.
#pragma once

#include "terminal/termios.hpp"

namespace term::termios::seams {

// While one is in use, every tcgetattr and tcsetattr goes to it.
struct FakeTerminal {
  bool is_terminal = true;  // tcgetattr succeeds
  Termios attrs{};          // the attributes it holds
  int sets = 0;             // tcsetattr calls received
};
FakeTerminal* fake_terminal();
// Null puts the real terminal back.
void use_fake_terminal(FakeTerminal* fake);

}  // namespace term::termios::seams
