// A program on the opt-in layer for the end-to-end tests of the minimal
// redraw: reads one line with zemline's prompt and a history of two entries,
// the minimal redraw on ("minimal") or off ("full"), in steps, and after the
// prompt and after every key writes ESC [ 0 m (which changes no cell) so that
// a test knows the key's drawing has all come. The line read is printed as
// zemline prints it.
//
//   minimal_probe minimal|full
#include <cstring>

#include "extras/extras.hpp"
#include "runtime/console.hpp"
#include "runtime/startup.hpp"

namespace {

void key_done() {
  zem::print("\x1b[0m");
  zem::flush_stdout();
}

readline::Runes runes_of(const char* s) {
  readline::Runes r;
  for (; *s != 0; ++s) {
    r.push(static_cast<unsigned char>(*s));
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  zem::start_runtime(argc, argv);
  if (argc < 2) {
    zem::eprintln("usage: minimal_probe minimal|full");
    return 2;
  }
  readline::extras::Editor editor;
  editor.set_minimal_redraw(std::strcmp(argv[1], "minimal") == 0);
  editor.record().history.push(runes_of("an earlier line that is long enough to wrap"));
  editor.record().history.push(runes_of("short one"));
  readline::ReadStep step = readline::ReadStep::editing;
  {
    readline::extras::ScopedRead read(editor, "asdf\n");
    key_done();
    while (step == readline::ReadStep::editing) {
      step = editor.read_key();
      key_done();
    }
  }
  if (step == readline::ReadStep::input_ended) {
    return 1;
  }
  zem::print(readline::Array_rune_string(editor.record().text) + zem::String(" \n"));
  zem::flush_stdout();
  return 0;
}
