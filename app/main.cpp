// The process entry and the main routine: print the prompt "asdf\n", read one
// line with the editor and print it followed by " \n".
#include <unistd.h>

#include <cstdio>

#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/heap.hpp"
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
  // The line and " \n" go out as two prints, the same bytes as one print of
  // the two joined, without a copy of a long line to join them.
  zem::print(line.value());
  zem::print(" \n");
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
  // Input that is no terminal (a pipe, a file) is read in large blocks: a
  // long line then costs few reads. A terminal's input stays as it is.
  static char stdin_buffer[1 << 18];
  if (isatty(0) == 0) {
    std::setvbuf(stdin, stdin_buffer, _IOFBF, sizeof stdin_buffer);
  }
  zem::start_runtime(argc, argv);
  // Bytes only: a collection (a long line makes some) need not read them.
  zem::exclude_from_scanning(stdout_buffer, sizeof stdout_buffer);
  zem::exclude_from_scanning(stdin_buffer, sizeof stdin_buffer);
  app::main();
  // Everything is out now, or the line is lost and the status must say so.
  zem::finish_stdout();
  return 0;
}
