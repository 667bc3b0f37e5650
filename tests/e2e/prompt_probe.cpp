// A minimal embedding program for the end-to-end tests: reads lines with the
// prompt given as its first argument (escape sequences included) and prints
// each like zemline does, the line followed by " \n".
//
//   prompt_probe PROMPT [COUNT [OPTION...]]
//
// COUNT reads (default 1) share one record, so later reads see the history
// and the state the earlier ones left. Exits 1 when input ends before a line.
// Options: "nosig" enters the raw mode that keeps the terminal's signal keys
// before each read; "alarm" runs a 5 ms interval timer whose SIGALRM handler
// is installed without SA_RESTART, as an embedder's timer might be, and
// reports on standard error how many alarms came during the reads.
#include <signal.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/startup.hpp"
#include "tests/e2e/probe_output.hpp"

namespace {
volatile sig_atomic_t g_alarms = 0;
}  // namespace

int main(int argc, char** argv) {
  zem::start_runtime(argc, argv);
  if (argc < 2) {
    zem::eprintln("usage: prompt_probe PROMPT [COUNT]");
    return 2;
  }
  zem::String prompt =
      zem::String::borrow(argv[1], static_cast<std::int32_t>(std::strlen(argv[1])));
  long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
  bool nosig = false;
  bool alarm = false;
  for (int i = 3; i < argc; ++i) {
    nosig = nosig || std::strcmp(argv[i], "nosig") == 0;
    alarm = alarm || std::strcmp(argv[i], "alarm") == 0;
  }
  if (alarm) {
    struct sigaction action {};
    action.sa_handler = [](int) { g_alarms = g_alarms + 1; };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGALRM, &action, nullptr);
    itimerval every_5ms{{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every_5ms, nullptr);
  }
  readline::Readline record;
  for (long i = 0; i < count; ++i) {
    if (nosig) {
      record.enable_raw_mode_nosig();
    }
    zem::Result<zem::String> line = record.read_line(prompt);
    if (alarm) {
      char report[32];
      int n = std::snprintf(report, sizeof report, "alarms: %d", static_cast<int>(g_alarms));
      zem::eprintln(zem::String::copy_of(report, n));
    }
    if (probe::print_line(line) != 0) {
      return 1;
    }
  }
  return 0;
}
