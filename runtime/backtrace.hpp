// Backtraces for the fatal reports, symbolised from the program's own debug
// information (GCC's libbacktrace): "file:line: at function: report" for the
// innermost call, "file:line: by function" for the callers. Writing one
// allocates nothing and uses no stdio, so that the fatal-signal report may
// write one from its handler; where the bytes go is the caller's choice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zem::detail {

// Takes the bytes of the backtrace, a line or part of one at a time.
using ReportWriter = void (*)(const char* bytes, std::size_t size);

// Writes at most 25 lines, the process entry's line last. With a start_pc,
// frames inside the calls above it (the signal handler) are left out; without
// one, skip frames of the caller's own are.
void write_backtrace(const char* report, int skip, std::uintptr_t start_pc, ReportWriter out);

// Readies the symboliser, so that a signal handler does not have to.
void prepare_backtrace();

}  // namespace zem::detail
