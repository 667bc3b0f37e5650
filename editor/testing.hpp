// Seams for tests and fuzzing: a fixed screen width in place of the terminal's,
// a lower limit on the line's length, a stand-in for the job-control stop of Ctrl-Z, and the read
// in steps. With none of them in use the editor talks to the real terminal and process.
#pragma once

#include <cstdint>

#include "runtime/string.hpp"

namespace readline {
struct Readline;
}

namespace readline::testing {

// While alive, get_screen_columns reports columns instead of asking the
// terminal.
class ScreenColumnsOverride {
 public:
  explicit ScreenColumnsOverride(std::int32_t columns);
  ~ScreenColumnsOverride();
  ScreenColumnsOverride(const ScreenColumnsOverride&) = delete;
  ScreenColumnsOverride& operator=(const ScreenColumnsOverride&) = delete;

 private:
  bool saved_active_;
  std::int32_t saved_columns_;
};

// While alive, the longest line the editor holds (in code points, and in
// bytes of its UTF-8 form) is longest instead of the largest 32-bit size, so
// that tests reach the limit without gigabytes.
class LineLimitOverride {
 public:
  explicit LineLimitOverride(std::int32_t longest);
  ~LineLimitOverride();
  LineLimitOverride(const LineLimitOverride&) = delete;
  LineLimitOverride& operator=(const LineLimitOverride&) = delete;

 private:
  std::int32_t saved_;
};

// A read in steps, for code that checks the record between keys: begin_read
// is the read's set-up (the record readied for a new line, raw mode entered,
// the prompt printed), after which the caller runs read_char, analyse and
// execute itself; end_read is what a read does when it ends (the terminal
// given back).
void begin_read(Readline& r, zem::String prompt);
void end_read(Readline& r);

// Called by suspend in place of stopping the parent (when stop_parent is set)
// and then the process itself; null restores the real stop.
using StopHook = void (*)(bool stop_parent);
void set_stop_hook(StopHook hook);

}  // namespace readline::testing
