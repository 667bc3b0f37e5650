// The collector and the threads of the program. libgc stops every thread it
// knows with two signals of its own while it collects, and it must know every
// thread that allocates: a collection started on a thread it does not know
// aborts the process.
#pragma once

#include <atomic>
#include <cstdint>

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

// A lock its holder may take again: the reading thread holds its read's lock
// for the length of a key, and the program's callbacks it calls meanwhile
// draw through the same lock. Taking and letting it go cost two atomic steps
// and no system call while no other thread wants it, which is every key of a
// program that draws from one thread.
class ReentrantLock {
 public:
  void lock() {
    if (!try_lock()) {
      wait_for_it();
      owner_.store(__builtin_thread_pointer(), std::memory_order_relaxed);
      depth_ = 1;
    }
  }

  // Takes it when it is free or this thread's own; false when another holds it.
  bool try_lock() {
    // The thread's own pointer (to its control block, one per live thread)
    // names it in one instruction. Only this thread ever stores it, so a
    // stale value read here is never it.
    const void* self = __builtin_thread_pointer();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    std::int32_t free = kFree;
    if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      return false;
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }

  void unlock() {
    if (--depth_ > 0) {
      return;
    }
    owner_.store(nullptr, std::memory_order_relaxed);
    if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) {
      state_.notify_one();
    }
  }

 private:
  static constexpr std::int32_t kFree = 0;
  static constexpr std::int32_t kHeld = 1;
  static constexpr std::int32_t kWaitedFor = 2;  // held, and some thread sleeps until it is let go

  void wait_for_it();

  std::atomic<std::int32_t> state_{kFree};   // kFree, kHeld or kWaitedFor
  std::atomic<const void*> owner_{nullptr};  // the holder's thread pointer; null while free
  std::int32_t depth_ = 0;                   // times the holder took it; the holder's alone
};

}  // namespace zem
