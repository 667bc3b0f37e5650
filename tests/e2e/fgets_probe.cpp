// An embedding program for the end-to-end tests that reads with the C
// library's streams before the editor's first read: one line with fgets, then
// one with a record, so that whatever fgets read past its own line is the
// editor's to take.
//
//   fgets_probe
//
// Prompts "first? " and reads a line with fgets, then reports it ("got: ...")
// and how many bytes standard input's buffer holds after it ("buffered: N"),
// then reads a line with the prompt "> " and prints it as zemline does. Exits
// 1 when input ends before either line.
#include <cstdio>
#include <cstring>

#include "editor/readline.hpp"
#include "runtime/input_buffer.hpp"
#include "runtime/startup.hpp"
#include "tests/e2e/probe_output.hpp"

int main(int argc, char** argv) {
  zem::start_runtime(argc, argv);
  std::fputs("first? ", stdout);
  std::fflush(stdout);
  char first[256];
  if (std::fgets(first, sizeof first, stdin) == nullptr) {
    return 1;
  }
  first[std::strcspn(first, "\n")] = '\0';
  std::printf("got: %s\nbuffered: %zu\n", first, zem::input_buffered().size());
  std::fflush(stdout);
  readline::Readline record;
  return probe::print_line(record.read_line("> "));
}
