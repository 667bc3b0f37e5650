// Shared by the extras layer's unit tests: a whole read through the layer
// (Editor) or through the editor's own record (Readline) the same way, with
// what it wrote, each flush apart, and the line it gave.
#pragma once

#include <string>
#include <vector>

#include "extras/extras.hpp"
#include "tests/support/console_capture.hpp"

namespace extras_test {

struct Read {
  std::string out;
  std::vector<std::string> chunks;
  std::string line;  // "<ended>" when the input ended first
};

template <typename Reader>
Read read_with(Reader& reader, const std::string& input, zem::String prompt = "> ",
               zem::test::CapturedConsole::Input how = zem::test::CapturedConsole::Input::memory) {
  zem::test::CapturedConsole console(input, how);
  zem::Result<zem::String> line = reader.read_line(prompt);
  Read r;
  r.out = console.out();
  r.chunks = console.chunks();
  r.line = line.ok() ? std::string(line.value().view()) : "<ended>";
  return r;
}

}  // namespace extras_test
