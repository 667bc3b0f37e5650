// Seams of the runtime for tests and fuzzing: the streams the console reads
// and writes, and a stand-in for the fatal-error report. Not installed: a
// program never needs them. Tests change them through one object that puts
// everything back (tests/support/test_environment.hpp).
#pragma once

#include <cstdio>

#include "runtime/console.hpp"
#include "runtime/string.hpp"

namespace zem::console {

// The streams the console reads and writes; a null one is the process's own.
struct Streams {
  std::FILE* in;
  std::FILE* out;
  std::FILE* err;
};

}  // namespace zem::console

namespace zem::seams {

// The console's streams. A test's input stream takes the place of stdin
// itself; its output streams are written in place of stdout and stderr.
console::Streams console_streams();
void set_console_streams(console::Streams streams);

// Called by panic in place of the fatal-error report, so that a test or a
// fuzzer survives it. It must not return (it may throw or jump); null is the
// real report.
using PanicHook = void (*)(String message);
PanicHook panic_hook();
void set_panic_hook(PanicHook hook);

}  // namespace zem::seams
