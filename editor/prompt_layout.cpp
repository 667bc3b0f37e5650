// The prompt's measure as the redraw takes it, offered to the layers above
// the editor, so that what they draw beside the line lines up with it.
#include "editor/internal.hpp"
#include "editor/layout.hpp"
#include "editor/readline.hpp"
#include "editor/terminal_kind.hpp"

namespace readline {

PromptLayout prompt_layout(String prompt) {
  std::int32_t columns = detail::render_columns();
  detail::PromptMeasure m =
      detail::measure_prompt(prompt, columns, detail::terminal_now().clusters);
  // A prompt that fills its last row puts the line at the next row's start.
  ScreenPosition start = detail::settle(m.end, columns);
  return PromptLayout{columns, m.rows_above, start.x, start.y};
}

}  // namespace readline
