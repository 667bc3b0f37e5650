// The main of every in-process test executable: starts the collected heap and
// keeps the collector from running, since gtest holds fixtures and parameters
// in memory the collector does not scan.
#include <gc.h>
#include <gtest/gtest.h>

#include "runtime/heap.hpp"

int main(int argc, char** argv) {
  zem::heap_init();
  GC_disable();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
