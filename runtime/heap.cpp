// Allocation entry points over libgc, and the collector's start.
#include "runtime/heap.hpp"

// The thread interface of libgc, for the count of its marker threads (without
// its redirection of pthread_create, which only matters to threads the
// program starts through it).
#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/array.hpp"
#include "runtime/fatal.hpp"
#include "runtime/string.hpp"

#if defined(__GLIBC__)
// The C library's note of where the process's first stack begins (just above
// it lie the arguments and the environment, which hold no pointers into the
// heap).
extern "C" void* __libc_stack_end;
#endif

namespace zem {

namespace {

// Blocks from this size on are a long line's (its bytes or its code points).
// They are not asked for huge pages: a huge page takes 2 MiB of memory the
// system must find in one piece, and in a virtual machine whose host backs
// guest memory only once it is touched, each fresh one cost as much as 512
// faults of ordinary pages (a 256 MiB line from a pipe took twice as long
// with them). A kernel that gives huge pages to any large mapping still
// does, and their moves then go a huge page at a time.
constexpr std::size_t kLargeBlock = std::size_t{16} << 20;
// Blocks from this size on move piecewise, handing their pages back as they
// go: each growth of a line needs a larger block than any it left, so the
// blocks left behind would otherwise stay resident, together as large as the
// line's own.
constexpr std::size_t kMovedBlock = std::size_t{64} << 10;
// The transparent huge page of x86-64 and of most arm64 kernels.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// A moved block goes in steps, each step's source pages handed back before
// the next, so that the old and the new block are never both resident whole:
// at most one step of the old block is resident beside the new one. Steps
// end on multiples of their size in memory. A block with huge pages goes a
// huge page at a time, since handing back part of one would split it.
constexpr std::size_t kMoveStep = std::size_t{128} << 10;

void* checked(void* block, bool may_fail) {
  if (block == nullptr && !may_fail) {
    panic("out of memory");
  }
  return block;
}

std::uintptr_t round_down(std::uintptr_t at, std::uintptr_t unit) {
  return at & ~(unit - 1);
}

std::uintptr_t round_up(std::uintptr_t at, std::uintptr_t unit) {
  return round_down(at + unit - 1, unit);
}

// Hands the whole pages of the bytes at from back to the system. Only for a block of
// numbers that nothing reads any more: the pages read as zeros afterwards. A
// page wholly inside a block is the block's alone: the collector gives every
// object larger than half a page pages of its own, and a smaller one holds no
// whole page.
void release_pages(const void* from, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto at = reinterpret_cast<std::uintptr_t>(from);
  std::uintptr_t begin = round_up(at, page);
  std::uintptr_t end = round_down(at + bytes, page);
  if (end > begin) {
    // The kernel's interface takes the pages as writable memory; they are
    // only dropped. Should it refuse, the pages stay resident until the
    // collector reclaims the block: more memory, same results.
    (void)madvise(const_cast<char*>(static_cast<const char*>(from)) + (begin - at), end - begin,
                  MADV_DONTNEED);
  }
}

// Moves the whole pages at the start of the n bytes at from to the same
// place in the block at to, without copying them: the kernel hands the
// pages over, and the range at from stays mapped with no pages (it reads as
// zeros, as after release_pages). Gives the bytes moved: 0 where it cannot
// be done (blocks not on page boundaries, a kernel without the move, a
// source range the kernel holds as more than one mapping), and the caller
// copies the rest.
std::size_t move_pages(const void* from, void* to, std::size_t n) {
#if defined(MREMAP_DONTUNMAP)
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto at = reinterpret_cast<std::uintptr_t>(from);
  auto into = reinterpret_cast<std::uintptr_t>(to);
  std::size_t whole = round_down(n, page);
  if (at % page != 0 || into % page != 0 || whole == 0) {
    return 0;
  }
  // Both ranges are the collector's mappings, private and anonymous, and
  // nothing else reads them now: the old block is being left, the new one
  // has not been handed out yet.
  void* moved = mremap(const_cast<void*>(from), whole, whole,
                       MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to);
  return moved == MAP_FAILED ? 0 : whole;
#else
  (void)from;
  (void)to;
  (void)n;
  return 0;
#endif
}

}  // namespace

namespace detail {

void array_too_large() {
  panic("array too large");
}

}  // namespace detail

void heap_init() {
  GC_set_pages_executable(0);
  // One marker, the thread that collects: the code points of a line hold no
  // pointers, so there is little to mark, and marker threads of the
  // collector's own would make the program multi-threaded, every system call
  // then paying for cancellation and every allocation for a lock.
  GC_set_markers_count(1);
  // No collection as part of the start: with nothing allocated yet it would
  // free nothing, and it scans all static data (the C library's, the
  // program's buffers), which for a short line was most of the program's
  // instructions. The first collection comes when allocation calls for one.
  // What that first collection would also have done is note words of static
  // data that look like pointers into the heap, so that no block is placed
  // where one points: blocks allocated before the first collection may be
  // kept by such a word, which for the little allocated at start costs
  // nothing worth a collection.
  GC_set_dont_precollect(1);
#if defined(__GLIBC__)
  // On the process's first thread, the C library knows where its stack
  // begins (the collector's own way reads and parses /proc/self/maps, a
  // sixth of a short line's instructions). Another thread starting the heap
  // leaves it to the collector, which then takes that thread's stack.
  if (gettid() == getpid()) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    GC_stackbottom = static_cast<char*>(__libc_stack_end);
#pragma GCC diagnostic pop
  }
#endif
  GC_init();
  // A mebibyte of heap from the start (address space until it is used): the
  // first collection, which scans all static data, then waits until a third
  // of it has been allocated, instead of coming after the first few
  // kilobytes that a line being typed takes.
  GC_expand_hp(std::size_t{1} << 20);
  // The collector's warnings (a long line is a "very large block") would land
  // on standard error among the program's own output.
  GC_set_warn_proc(GC_ignore_warn_proc);
}

void exclude_from_scanning(const void* begin, std::size_t bytes) {
  auto* first = const_cast<void*>(begin);
  GC_exclude_static_roots(first, static_cast<char*>(first) + bytes);
}

void* AtomicHeap::allocate(std::size_t bytes, bool may_fail) {
  return checked(GC_malloc_atomic(bytes), may_fail);
}

void* AtomicHeap::reallocate(void* block, std::size_t used, std::size_t bytes, bool may_fail) {
  if (bytes < kMovedBlock) {
    return checked(GC_realloc(block, bytes), may_fail);
  }
  // A moved-out block would stay resident until a collection unmaps it, and
  // a copy would fill as many fresh pages as it reads. Instead the old
  // block's pages themselves move into the new block, and what cannot move
  // is copied step by step, each step's pages handed back once copied. The
  // old block is the collector's to reclaim: it holds no pointers and
  // nothing reads it.
  auto* fresh = static_cast<char*>(allocate(bytes, may_fail));
  if (fresh == nullptr) {
    return nullptr;
  }
  const auto* old = static_cast<const char*>(block);
  std::size_t moved = std::min(used, bytes);
  auto base = reinterpret_cast<std::uintptr_t>(old);
  // A huge page handed back whole also leaves no page table behind, so that
  // a later block in the same place can have huge pages again.
  std::size_t unit = GC_size(block) >= kLargeBlock ? kHugePage : kMoveStep;
  for (std::size_t at = move_pages(old, fresh, moved); at < moved;) {
    std::size_t step =
        std::min<std::size_t>(round_down(base + at + unit, unit) - base - at, moved - at);
    std::memcpy(fresh + at, old + at, step);
    release_pages(old + at, step);
    at += step;
  }
  return fresh;
}

void AtomicHeap::release(const void* begin, std::size_t bytes) {
  release_pages(begin, bytes);
}

void* ScannedHeap::allocate(std::size_t bytes, bool may_fail) {
  return checked(GC_malloc(bytes), may_fail);
}

void* ScannedHeap::reallocate(void* block, std::size_t /*used*/, std::size_t bytes, bool may_fail) {
  return checked(GC_realloc(block, bytes), may_fail);
}

}  // namespace zem
