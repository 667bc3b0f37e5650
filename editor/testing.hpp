// Seams for tests and fuzzing: a fixed screen width in place of the terminal's,
// a lower limit on the line's length, and a stand-in for the job-control stop
// of Ctrl-Z. With none of them in use the editor talks to the real terminal
// and process.
#pragma once

#include <cstdint>

#include "runtime/string.hpp"

namespace readline::testing {

// While alive, get_screen_columns reports columns instead of asking the
// terminal; with two widths, the first query reports first and every later
// one then, as a window resized between two queries would.
class ScreenColumnsOverride {
 public:
  explicit ScreenColumnsOverride(std::int32_t columns);
  ScreenColumnsOverride(std::int32_t first, std::int32_t then);
  ~ScreenColumnsOverride();
  ScreenColumnsOverride(const ScreenColumnsOverride&) = delete;
  ScreenColumnsOverride& operator=(const ScreenColumnsOverride&) = delete;

 private:
  bool saved_active_;
  std::int32_t saved_columns_;
  std::int32_t saved_first_;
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

// Called by suspend in place of stopping the parent (when stop_parent is set)
// and then the process itself; null restores the real stop.
using StopHook = void (*)(bool stop_parent);
void set_stop_hook(StopHook hook);

}  // namespace readline::testing
