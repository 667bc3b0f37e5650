// zemline's behaviour through the opt-in layer with only the minimal redraw
// on, for comparison with zemline itself: reads one line with zemline's
// prompt "asdf\n" and prints it followed by " \n".
#include <cstdio>

#include "extras/extras.hpp"
#include "runtime/console.hpp"
#include "runtime/startup.hpp"

int main(int argc, char** argv) {
  // As zemline: fully buffered, the prompt "asdf\n" given to the read.
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  zem::start_runtime(argc, argv);
  readline::extras::Editor editor;
  editor.set_minimal_redraw(true);
  zem::Result<zem::String> line = editor.read_line("asdf\n");
  if (!line.ok()) {
    return 1;
  }
  zem::print(line.value() + zem::String(" \n"));
  zem::flush_stdout();
  return 0;
}
