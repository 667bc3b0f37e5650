// Faults made by the processor, not sent by kill, for the tests of the
// fatal-signal report and the programs they run. The undefined-behaviour
// checker would report them itself; here they must reach the handler.
#pragma once

namespace zem::test {

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) inline void divide_by_zero() {
  // Neither operand is known, so the compiler must divide.
  volatile int dividend = 7;
  volatile int zero = 0;
  volatile int quotient = dividend / zero;
  (void)quotient;
}

[[gnu::noinline]] __attribute__((no_sanitize("undefined"))) inline void write_through_null() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace zem::test
