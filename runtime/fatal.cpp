#include "runtime/fatal.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/backtrace.hpp"
#include "runtime/console.hpp"
#include "runtime/seams.hpp"
#include "runtime/string.hpp"

#ifndef ZEM_BUILD_HASH
#define ZEM_BUILD_HASH "unknown"
#endif

namespace zem {

namespace {

volatile FatalCleanup g_cleanup = nullptr;
seams::PanicHook g_panic_hook = nullptr;

constexpr int kFatalSignals[] = {SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT};

// The stack the fatal-signal report runs on, so that it also runs when the
// fault is a stack overflow and the thread's own stack has no room left. The
// demangling of a long C++ name is the report's deepest use of it: at most
// about 900 KiB, for the longest name it demangles (backtrace.cpp), against
// 15 KiB for libbacktrace reading the debug information the first time,
// measured after an overflow in the release and the AddressSanitizer builds.
// Pages never touched cost nothing.
constexpr std::size_t kReportStack = std::size_t{1} << 20;

void run_cleanup() {
  if (FatalCleanup cleanup = g_cleanup; cleanup != nullptr) {
    cleanup();
  }
}

const char* cause_of(int signal, const siginfo_t* info) {
  switch (signal) {
    case SIGILL:
      return "illegal instruction";
    case SIGABRT:
      return "abort() called";
    case SIGBUS:
    case SIGSEGV:
      return "invalid memory access";
    case SIGFPE:
      if (info != nullptr && (info->si_code == FPE_INTDIV || info->si_code == FPE_FLTDIV)) {
        return "division by zero";
      }
      return "floating point exception";
    default:
      return "unknown signal";
  }
}

std::uintptr_t interrupted_pc(void* context) {
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  (void)context;
  return 0;
#endif
}

// The fatal-signal report's writer: straight to descriptor 2, for the
// handler makes async-signal-safe calls only.
void write_to_stderr(const char* bytes, std::size_t size) {
  write_to_descriptor(2, bytes, size);
}

// The fatal-error report's writer: through standard error's stream, which a
// test may have put elsewhere.
void write_to_stderr_stream(const char* bytes, std::size_t size) {
  _write_buf_to_fd(2, bytes, static_cast<int>(size));
}

// Everything here is async-signal-safe, and nothing allocates: the fault may
// have come from inside malloc or the C library's streams, whose state is then
// not to be trusted, let alone used. Standard output written before the fault
// goes out first, as the fatal-error report flushes it first.
void on_fatal_signal(int signal, siginfo_t* info, void* context) {
  run_cleanup();
  console::write_unflushed_stdout();
  constexpr char kPrefix[] = "RUNTIME ERROR: ";
  char report[64];
  const char* cause = cause_of(signal, info);
  std::size_t cause_len = std::strlen(cause);
  std::memcpy(report, kPrefix, sizeof kPrefix - 1);
  std::memcpy(report + sizeof kPrefix - 1, cause, cause_len + 1);
  detail::write_backtrace(report, 1, interrupted_pc(context), write_to_stderr);
  _exit(255);
}

// Maps the report's stack, outside the collected heap (nothing on it is
// scanned, and it must exist before the heap does), with an inaccessible page
// below it so that a report that outgrew it faults instead of writing over
// other memory. Installed for the calling thread, the main one.
void install_report_stack() {
  static bool installed = false;
  if (installed) {
    return;
  }
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mapped = mmap(nullptr, page + kReportStack, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED) {
    return;  // the report then runs where the fault happened, as it can
  }
  // Without the guard page the stack still works; only an overgrown report
  // is no longer caught.
  (void)mprotect(mapped, page, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapped) + page;
  stack.ss_size = kReportStack;
  installed = sigaltstack(&stack, nullptr) == 0;
}

}  // namespace

void set_fatal_cleanup(FatalCleanup cleanup) {
  g_cleanup = cleanup;
}

const char* build_hash() {
  return ZEM_BUILD_HASH;
}

void install_fatal_signal_handlers() {
  detail::prepare_backtrace();
  install_report_stack();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESETHAND | SA_ONSTACK);
  for (int signal : kFatalSignals) {
    sigaction(signal, &action, nullptr);
  }
}

void panic(String message) {
  if (g_panic_hook != nullptr) {
    g_panic_hook(message);
  }
  run_cleanup();
  eprint("ZEM panic: ");
  eprintln(message);
  eprintln(String("zem hash: ") + String::copy_of(build_hash(), 7));
  detail::write_backtrace("Backtrace", 1, 0, write_to_stderr_stream);
  flush_stderr();
  std::exit(1);
}

void panic_result_not_set(String message) {
  panic(String("result not set (") + message + String(")"));
}

void print_backtrace() {
  flush_stdout();
  detail::write_backtrace("Backtrace", 1, 0, write_to_stderr_stream);
  flush_stderr();
  // Keeps this frame on the stack during the walk: as a tail call, the walk
  // would skip the caller instead of this function.
  asm volatile("" ::: "memory");
}

namespace seams {

PanicHook panic_hook() {
  return g_panic_hook;
}

void set_panic_hook(PanicHook hook) {
  g_panic_hook = hook;
}

}  // namespace seams
}  // namespace zem
