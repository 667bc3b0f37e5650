// Allocation entry points over libgc, and the collector's start.
#include "runtime/heap.hpp"

#include <gc.h>

#include "runtime/array.hpp"
#include "runtime/fatal.hpp"
#include "runtime/string.hpp"

namespace zem {

namespace {

constexpr std::size_t kLargeBlock = std::size_t{16} << 20;

void* checked(void* block) {
  if (block == nullptr) {
    panic("out of memory");
  }
  return block;
}

}  // namespace

namespace detail {

void array_too_large() {
  panic("array too large");
}

}  // namespace detail

void heap_init() {
  GC_set_pages_executable(0);
  GC_init();
  // The collector's warnings (a long line is a "very large block") would land
  // on standard error among the program's own output.
  GC_set_warn_proc(GC_ignore_warn_proc);
}

void* AtomicHeap::allocate(std::size_t bytes) {
  return checked(GC_malloc_atomic(bytes));
}

void* AtomicHeap::reallocate(void* block, std::size_t bytes) {
  void* moved = checked(GC_realloc(block, bytes));
  if (bytes >= kLargeBlock) {
    // Each growth of a long line needs a larger block than any freed before
    // it, so the old blocks would all stay resident: hand them back to the
    // system now. A block freed during one collection is returned by the next,
    // hence two.
    GC_gcollect_and_unmap();
    GC_gcollect_and_unmap();
  }
  return moved;
}

void* ScannedHeap::allocate(std::size_t bytes) {
  return checked(GC_malloc(bytes));
}

void* ScannedHeap::reallocate(void* block, std::size_t bytes) {
  return checked(GC_realloc(block, bytes));
}

}  // namespace zem
