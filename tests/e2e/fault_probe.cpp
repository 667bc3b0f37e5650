// An embedding program for the end-to-end tests that does what an embedder
// may do around a read, and what no user of zemline can make it do:
//
//   fault_probe overflow       enters raw mode, then recurses until the stack
//                              is gone (with the fatal-signal report in place)
//   fault_probe thread         reads one line on a thread of its own and
//                              prints it as zemline does
//   fault_probe handle-usr1    reads one line with a SIGUSR1 handler of its
//                              own installed, which writes "USR1 handled\n"
//   fault_probe null-write     prints "written, not flushed\n" without
//                              flushing it, then writes through a null
//                              pointer (with the fatal-signal report in place)
//   fault_probe abort-malloc   installs a SIGABRT handler of its own that
//                              calls malloc, then raises SIGABRT: what the
//                              tripwire of the report's tests must catch.
//                              The handler exits 3.
//   fault_probe handle-alarm   reads one line, then prints it with a SIGALRM
//                              handler installed without SA_RESTART, which
//                              writes "A" to standard error: a SIGALRM then
//                              interrupts a write blocked on a full pipe.
//                              Ends as zemline does.
//
// Each read uses the prompt "probe\n"; a read that fails exits 1.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/startup.hpp"
#include "tests/e2e/probe_output.hpp"
#include "tests/support/faults.hpp"

namespace {

int read_and_print() {
  return probe::print_line(readline::read_line("probe\n"));
}

// Installs handler for sig with the given flags and an empty mask.
void handle(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

// Never reached; read at each call so that the recursion has an end the
// compiler cannot rule out.
volatile int g_depth_limit = 1 << 30;

// Each frame keeps a buffer the compiler cannot drop, and the call is not the
// last thing the function does, so that it cannot become a loop.
[[gnu::noinline]] int recurse(int depth) {
  if (depth == g_depth_limit) {
    return 0;
  }
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  int below = recurse(depth + 1);
  return below + frame[0];
}

void allocate_on_abort(int, siginfo_t*, void*) {
  // Not async-signal-safe, on purpose.
  void* volatile block = std::malloc(16);
  (void)block;
  _exit(3);
}

void on_alarm(int) {
  ssize_t n = write(2, "A", 1);
  (void)n;  // a test that misses it fails on its own
}

void on_usr1(int) {
  constexpr char kHandled[] = "USR1 handled\n";
  ssize_t n = write(1, kHandled, sizeof kHandled - 1);
  (void)n;  // a test that misses it fails on its own
}

}  // namespace

int main(int argc, char** argv) {
  zem::install_fatal_signal_handlers();
  // As zemline sets its streams up.
  static char stdout_buffer[1 << 16];
  zem::console::use_patient_standard_streams(stdout_buffer, sizeof stdout_buffer);
  zem::start_runtime(argc, argv);
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "overflow") {
    readline::Readline record;
    record.enable_raw_mode();
    zem::print("overflowing\n");
    zem::flush_stdout();
    return recurse(0);
  }
  if (mode == "null-write") {
    zem::print("written, not flushed\n");
    zem::test::write_through_null();
    return 0;
  }
  if (mode == "abort-malloc") {
    struct sigaction action {};
    action.sa_sigaction = allocate_on_abort;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGABRT, &action, nullptr);
    raise(SIGABRT);
    return 0;
  }
  if (mode == "thread") {
    int status = 1;
    std::thread reader([&] { status = read_and_print(); });
    reader.join();
    return status;
  }
  if (mode == "handle-usr1") {
    handle(SIGUSR1, on_usr1, SA_RESTART);
    return read_and_print();
  }
  if (mode == "handle-alarm") {
    zem::Result<zem::String> line = readline::read_line("probe\n");
    if (!line.ok()) {
      return 1;
    }
    handle(SIGALRM, on_alarm, 0);  // no SA_RESTART
    zem::print(line.value() + zem::String(" \n"));
    zem::finish_stdout();
    return 0;
  }
  zem::eprintln(
      "usage: fault_probe overflow|null-write|abort-malloc|thread|handle-usr1|handle-alarm");
  return 2;
}
