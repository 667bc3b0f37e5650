// Shared by the embedding programs of the end-to-end tests: a read ends as
// zemline's does, so that the tests compare the same bytes for all of them.
#pragma once

#include "editor/readline.hpp"
#include "runtime/console.hpp"

namespace probe {

// The line followed by " \n" on standard output and status 0; when input
// ended before a line, status 1. Standard output is flushed either way.
inline int print_line(const zem::Result<zem::String>& line) {
  if (!line.ok()) {
    zem::flush_stdout();
    return 1;
  }
  zem::print(line.value() + zem::String(" \n"));
  zem::flush_stdout();
  return 0;
}

}  // namespace probe
