// The collector and the threads of the program. libgc stops every thread it
// knows with two signals of its own while it collects, and it must know every
// thread that allocates: a collection started on a thread it does not know
// aborts the process.
#pragma once

namespace zem {

// Lets threads other than the main one join the collector later. Runs on the
// main thread at start-up, before any other thread can allocate.
void allow_thread_registration();

// Makes the calling thread known to the collector, when it is not already,
// for as long as the thread lives: it is let go when the thread exits, so
// that what the thread holds after a read (the line) is still scanned. Ends
// the program through the fatal-error report when registration was not
// allowed at start-up.
void join_collector();

// Whether the collector uses this signal to stop and restart threads (SIGPWR
// and SIGXCPU on Linux): it is the collector's, not the program's.
bool is_collector_signal(int signal);

}  // namespace zem
