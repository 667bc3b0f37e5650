// A minimal embedding program for the end-to-end tests: reads lines with the
// prompt given as its first argument (escape sequences included) and prints
// each like zemline does, the line followed by " \n".
//
//   prompt_probe PROMPT [COUNT]
//
// COUNT reads (default 1) share one record, so later reads see the history
// and the state the earlier ones left. Exits 1 when input ends before a line.
#include <cstdlib>
#include <cstring>

#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/startup.hpp"

int main(int argc, char** argv) {
  zem::start_runtime(argc, argv);
  if (argc < 2) {
    zem::eprintln("usage: prompt_probe PROMPT [COUNT]");
    return 2;
  }
  zem::String prompt =
      zem::String::borrow(argv[1], static_cast<std::int32_t>(std::strlen(argv[1])));
  long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
  readline::Readline record;
  for (long i = 0; i < count; ++i) {
    zem::Result<zem::String> line = record.read_line(prompt);
    if (!line.ok()) {
      zem::flush_stdout();
      return 1;
    }
    zem::print(line.value() + zem::String(" \n"));
    zem::flush_stdout();
  }
  return 0;
}
