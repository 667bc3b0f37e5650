// A program with a poll loop of its own, for the end-to-end tests of the
// read in steps: it waits on standard input with a 100 ms timeout, hands
// each readable moment to Editor::read_key, and on every timeout counts a
// tick and prints it above the line ("tick N"). With "thread", a second
// thread prints "worker N" above the line every 70 ms as well. The line read
// is printed as zemline prints it.
//
//   step_probe PROMPT [thread]
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "extras/extras.hpp"
#include "runtime/console.hpp"
#include "runtime/startup.hpp"
#include "runtime/threads.hpp"
#include "tests/e2e/probe_output.hpp"

namespace {

std::atomic<bool> g_done{false};

zem::String numbered(const char* what, int n) {
  char text[32];
  int len = std::snprintf(text, sizeof text, "%s %d", what, n);
  return zem::String::copy_of(text, len);
}

}  // namespace

int main(int argc, char** argv) {
  zem::start_runtime(argc, argv);
  if (argc < 2) {
    zem::eprintln("usage: step_probe PROMPT [thread]");
    return 2;
  }
  zem::String prompt =
      zem::String::borrow(argv[1], static_cast<std::int32_t>(std::strlen(argv[1])));
  bool worker = argc > 2 && std::strcmp(argv[2], "thread") == 0;
  readline::extras::Editor editor;
  readline::ReadStep step = readline::ReadStep::editing;
  {
    readline::extras::ScopedRead read(editor, prompt);
    std::thread printer;
    if (worker) {
      printer = std::thread([&editor] {
        // It allocates from the collected heap, so the collector must know it.
        zem::join_collector();
        for (int n = 1; !g_done.load(); ++n) {
          editor.print_above(numbered("worker", n));
          std::this_thread::sleep_for(std::chrono::milliseconds(70));
        }
      });
    }
    int ticks = 0;
    while (step == readline::ReadStep::editing) {
      pollfd in{0, POLLIN, 0};
      if (poll(&in, 1, 100) == 0) {
        editor.print_above(numbered("tick", ++ticks));
        continue;
      }
      step = editor.read_key();
    }
    g_done = true;
    if (printer.joinable()) {
      printer.join();
    }
  }
  if (step == readline::ReadStep::input_ended) {
    return probe::print_line(zem::none);
  }
  return probe::print_line(readline::Array_rune_string(editor.record().text));
}
