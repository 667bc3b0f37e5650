// The collected heap. Every dynamic allocation of the program comes from the
// Boehm collector and nothing is ever freed explicitly: memory is reclaimed
// once no pointer to it is left on the stack, in static data or in other
// collected memory. Memory held only by the C++ heap (malloc/new) is not
// scanned, so collected values must not live there.
#pragma once

#include <cstddef>

namespace zem {

// Starts the collector: heap pages are never executable. Must run before the
// first allocation.
void heap_init();

// Static storage that holds no pointers into the heap (a buffer of bytes):
// no collection scans it, where each would otherwise read all of it.
void exclude_from_scanning(const void* begin, std::size_t bytes);

// allocate(bytes) gives a block of that size; reallocate(block, used, bytes)
// moves the first used bytes of block into a block of the given size, after
// which block is not used. With may_fail, a heap that cannot give the block
// returns null (and leaves block as it was); otherwise that ends the program
// with the report "out of memory".

// Storage that holds no pointers (bytes, code points): never scanned. A large
// block's move hands its pages over to the new block (or, where they cannot
// move, back to the system as it copies them).
struct AtomicHeap {
  static void* allocate(std::size_t bytes, bool may_fail = false);
  static void* reallocate(void* block, std::size_t used, std::size_t bytes, bool may_fail = false);
  // Hands the whole pages of the bytes from begin back to the system; they
  // read as zeros afterwards. Only for the last reader of a block that
  // nothing reads again, which is then the collector's to reclaim as usual:
  // its copy in another form need not sit beside it.
  static void release(const void* begin, std::size_t bytes);
};

// Storage that may hold pointers into the heap: scanned by the collector.
struct ScannedHeap {
  static void* allocate(std::size_t bytes, bool may_fail = false);
  static void* reallocate(void* block, std::size_t used, std::size_t bytes, bool may_fail = false);
};

}  // namespace zem
