// A program that embeds the line editor the way any other would: it starts
// the runtime, keeps its own Readline record so that the lines it reads go
// into the record's history, reads two lines and prints them, then prints the
// history slots to show that both lines were kept.
#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/startup.hpp"

namespace {

// The bytes of s between double quotes, a newline shown as \n.
zem::String quoted(zem::String s) {
  zem::String out = "\"";
  std::int32_t from = 0;
  for (std::int32_t i = 0; i < s.len(); ++i) {
    if (s[i] == '\n') {
      out = out + s.substr(from, i) + "\\n";
      from = i + 1;
    }
  }
  return out + s.substr(from, s.len()) + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  // The collected heap must run before anything is allocated from it.
  zem::start_runtime(argc, argv);

  // On the stack: the collector scans it, but not memory from new or malloc.
  readline::Readline r;
  r.skip_empty_history = true;  // Up passes over lines that were left empty

  for (std::int32_t n = 1; n <= 2; ++n) {
    zem::Result<zem::String> line = r.read_line("> ");
    if (!line.ok()) {
      // End of input before the line ended.
      zem::panic_result_not_set(line.error().message);
    }
    zem::println(zem::String("line ") + zem::int_to_string(n) + ": " + quoted(line.value()));
  }

  zem::println(zem::String("history: ") + zem::int_to_string(r.history.len()) + " slots");
  for (std::int32_t i = 0; i < r.history.len(); ++i) {
    zem::println(zem::String("  ") + zem::int_to_string(i) + ": " +
                 quoted(readline::Array_rune_string(r.history[i])));
  }
  return 0;
}
