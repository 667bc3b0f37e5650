// The process entry and the main routine: print the prompt "asdf\n", read one
// line with the editor and print it followed by " \n".
#include <cstdio>

#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/startup.hpp"

namespace {

// Before the process entry runs, so that a fault anywhere is reported.
[[gnu::constructor]] void install_handlers() {
  zem::install_fatal_signal_handlers();
}

}  // namespace

namespace app {

void main() {
  zem::Result<zem::String> line = readline::read_line("asdf\n");
  if (!line.ok()) {
    zem::panic_result_not_set(line.error().message);
  }
  zem::print(line.value() + zem::String(" \n"));
  // Input read ahead from a file is not ours to keep: the next reader of the
  // file (`{ zemline; cat; } < file`) starts just after the line.
  zem::console::return_unread_input();
}

}  // namespace app

int main(int argc, char** argv) {
  // Standard output is fully buffered even on a terminal: the editor flushes
  // each control sequence and, before it waits for a key, the rest of a
  // redraw, so a "\n" in the prompt or the line costs no write of its own.
  // Its writes wait out signals and a full non-blocking descriptor instead
  // of dropping what is left.
  static char stdout_buffer[1 << 16];
  zem::console::use_patient_standard_streams(stdout_buffer, sizeof stdout_buffer);
  zem::start_runtime(argc, argv);
  app::main();
  // Everything is out now, or the line is lost and the status must say so.
  zem::finish_stdout();
  return 0;
}
