// The lock a read holds for a key and its callbacks take again: its holder
// takes it again, other threads wait for its last release, and one that
// sleeps on it is woken.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/threads.hpp"

namespace zem {
namespace {

// Whether another thread could take the lock now.
bool free_for_another(ReentrantLock& lock) {
  bool taken = false;
  std::thread([&] {
    taken = lock.try_lock();
    if (taken) {
      lock.unlock();
    }
  }).join();
  return taken;
}

TEST(ReentrantLock, ItsHolderTakesItAgainAndLetsGoOnlyAtTheLastUnlock) {
  ReentrantLock lock;
  EXPECT_TRUE(free_for_another(lock));
  lock.lock();
  lock.lock();
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(free_for_another(lock));
  lock.unlock();
  lock.unlock();
  EXPECT_FALSE(free_for_another(lock));
  lock.unlock();
  EXPECT_TRUE(free_for_another(lock));
  // Taken and let go by another thread, it is this one's to take again.
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
}

// Threads that each add to a count under the lock, taken twice as a
// callback would: no addition is lost, and every thread that slept on the
// lock was woken (a lost wake-up hangs the test).
TEST(ReentrantLock, ThreadsThatWaitForItTakeItInTurn) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  ReentrantLock lock;
  std::int64_t count = 0;  // not atomic: the lock alone keeps it right
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kRounds; ++i) {
        lock.lock();
        lock.lock();
        std::int64_t seen = count;
        std::this_thread::yield();  // others come to wait meanwhile
        count = seen + 1;
        lock.unlock();
        lock.unlock();
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(count, std::int64_t{kThreads} * kRounds);
  EXPECT_TRUE(free_for_another(lock));
}

}  // namespace
}  // namespace zem
