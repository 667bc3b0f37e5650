// Seam for the tests of the extras layer: a fixed screen height in place of
// the terminal's. Not installed; with it unused the layer asks the terminal.
#pragma once

#include <cstdint>

namespace readline::extras::testing {

// While alive, the completion list takes the screen to have rows rows.
class ScreenRowsOverride {
 public:
  explicit ScreenRowsOverride(std::int32_t rows);
  ~ScreenRowsOverride();
  ScreenRowsOverride(const ScreenRowsOverride&) = delete;
  ScreenRowsOverride& operator=(const ScreenRowsOverride&) = delete;

 private:
  bool saved_active_;
  std::int32_t saved_rows_;
};

}  // namespace readline::extras::testing
