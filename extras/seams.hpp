// Seam of the extras layer for tests: a screen height in place of the
// terminal's. Not installed; with it unused the layer asks the terminal.
#pragma once

#include <cstdint>

namespace readline::extras::seams {

// The rows the completion list takes the screen to have; 0 asks the terminal.
std::int32_t screen_rows();
void set_screen_rows(std::int32_t rows);

}  // namespace readline::extras::seams
