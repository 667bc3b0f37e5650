#include "runtime/threads.hpp"

#include <signal.h>

// The thread interface of libgc, without its redirection of pthread_create
// (which would only matter to threads this file starts: none).
#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc.h>

#include "runtime/fatal.hpp"
#include "runtime/string.hpp"

namespace zem {

namespace {

bool g_registration_allowed = false;

// Lets the collector go of the thread when it exits, while its stack is still
// there: a thread that ended unregistered would be waited for at every
// collection.
struct Membership {
  bool joined = false;
  Membership() = default;
  Membership(const Membership&) = delete;
  Membership& operator=(const Membership&) = delete;
  ~Membership() {
    if (joined) {
      GC_unregister_my_thread();
    }
  }
};

thread_local Membership t_membership;

}  // namespace

void allow_thread_registration() {
  GC_allow_register_threads();
  g_registration_allowed = true;
}

void join_collector() {
  if (GC_thread_is_registered() != 0) {
    return;
  }
  if (!g_registration_allowed) {
    panic(
        "read on a thread the collector does not know, and thread registration was not allowed "
        "at start-up (zem::start_runtime)");
  }
  GC_stack_base base{};
  if (GC_get_stack_base(&base) != GC_SUCCESS) {
    panic("read on a thread the collector does not know, whose stack cannot be found");
  }
  // The collector stops its threads with its two signals; a thread that
  // blocks them would stall every collection.
  sigset_t collector_signals;
  sigemptyset(&collector_signals);
  sigaddset(&collector_signals, GC_get_suspend_signal());
  sigaddset(&collector_signals, GC_get_thr_restart_signal());
  pthread_sigmask(SIG_UNBLOCK, &collector_signals, nullptr);
  if (GC_register_my_thread(&base) == GC_SUCCESS) {
    t_membership.joined = true;
  }
}

// A thread that finds the lock taken marks it waited for before it sleeps, so
// that the holder's unlock wakes one sleeper; it takes the lock by the same
// mark, which may wake the next one needlessly but never leaves one asleep.
void ReentrantLock::wait_for_it() {
  while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kFree) {
    state_.wait(kWaitedFor, std::memory_order_relaxed);
  }
}

bool is_collector_signal(int signal) {
  return signal == GC_get_suspend_signal() || signal == GC_get_thr_restart_signal();
}

}  // namespace zem
