// The two ways the program ends abnormally: the fatal-error report (panic,
// exit status 1) and the fatal-signal report (SIGFPE, SIGILL, SIGSEGV, SIGBUS,
// SIGABRT; exit status 255). Both end with a backtrace of the active calls.
#pragma once

namespace zem {

class String;

[[noreturn]] void panic(String message);
[[noreturn]] void panic_result_not_set(String message);

// Writes the active calls to standard error, innermost first, under the
// report text "Backtrace".
void print_backtrace();

// Installs the one handler of the fatal-signal report. The process entry's
// start-up calls it before anything else runs.
void install_fatal_signal_handlers();

// A function that both fatal paths call before they report, to put back what
// the process changed outside itself (the terminal's attributes). It runs in a
// signal handler, so it may make async-signal-safe calls only.
using FatalCleanup = void (*)();
void set_fatal_cleanup(FatalCleanup cleanup);

// The seven-character identifier of this build.
const char* build_hash();

}  // namespace zem
