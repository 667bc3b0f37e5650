// Values captured once at start-up and never changed afterwards. The program
// reads none of them; they are kept for code that wants to know how it was
// started.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "runtime/array.hpp"
#include "runtime/string.hpp"

namespace zem {

extern std::int32_t g_main_argc;    // the argument count the process entry got
extern char** g_main_argv;          // the argument vector the process entry got
extern pthread_t g_main_thread_id;  // the thread that runs the main routine

// The start-up between the process entry and the main routine: stores the
// arguments, starts the collected heap, then sets the modules' values in
// their order (os::args, os::wd_at_startup, last g_main_thread_id).
void start_runtime(int argc, char** argv);

// The start for libraries whose callers start no runtime of their own (the C
// interface, the C++ facade), made on entry to each of their functions: the
// collected heap is started once in the process, with other threads allowed
// to join the collector, and the calling thread is made known to it. Those
// libraries make the first call before main, on the thread that started the
// process: a collector started on a thread that then exits ends the process
// at its next collection, as it can no longer stop that thread.
void enter_runtime();

}  // namespace zem

namespace os {

extern zem::Array<zem::String> args;  // a copy of every argument, the program path first
extern zem::String wd_at_startup;     // working directory at start-up, "" when unknown

void init_os_args(std::int32_t argc, char** argv);
// The working directory, or "" when it cannot be determined.
zem::String getwd();

}  // namespace os
