// An embedding program on the opt-in layer for the end-to-end tests: reads
// lines with extras::Editor and prints each as zemline does, so that its
// bytes can be held against the record's own (prompt_probe).
//
//   editor_probe PROMPT COUNT none|all
//
// "none" turns no feature on; "all" turns on completion (a fixed word list),
// hints (the rest of a word), reverse search and the completion list.
// Standard output stays as the C library sets it up. Exits 1 when input ends
// before a line, or when output was lost.
#include <cstdlib>
#include <cstring>

#include "extras/extras.hpp"
#include "runtime/console.hpp"
#include "runtime/startup.hpp"
#include "tests/e2e/probe_output.hpp"

namespace {

using readline::Runes;
using readline::extras::Completions;
using zem::String;

const char* const kWords[] = {"help", "hello", "history", "search"};

// The code points before the caret back to the last space.
std::int32_t word_start(const Runes& line, std::int32_t caret) {
  std::int32_t start = caret;
  while (start > 0 && line[start - 1] != ' ') {
    --start;
  }
  return start;
}

bool word_starts_with(const char* word, const Runes& line, std::int32_t from, std::int32_t to) {
  auto n = static_cast<std::int32_t>(std::strlen(word));
  if (to - from > n) {
    return false;
  }
  for (std::int32_t i = from; i < to; ++i) {
    if (line[i] != word[i - from]) {
      return false;
    }
  }
  return true;
}

Completions complete_word(const Runes& line, std::int32_t caret, void*) {
  Completions c;
  std::int32_t start = word_start(line, caret);
  c.replace = caret - start;
  for (const char* w : kWords) {
    if (word_starts_with(w, line, start, caret)) {
      c.candidates.push(String::copy_of(w, static_cast<std::int32_t>(std::strlen(w))));
    }
  }
  return c;
}

String hint_for(const Runes& line, void*) {
  std::int32_t start = word_start(line, line.len());
  if (start == line.len()) {
    return String();
  }
  for (const char* w : kWords) {
    auto n = static_cast<std::int32_t>(std::strlen(w));
    if (n > line.len() - start && word_starts_with(w, line, start, line.len())) {
      return String::copy_of(w + (line.len() - start), n - (line.len() - start));
    }
  }
  return String();
}

}  // namespace

int main(int argc, char** argv) {
  zem::start_runtime(argc, argv);
  if (argc < 4) {
    zem::eprintln("usage: editor_probe PROMPT COUNT none|all");
    return 2;
  }
  String prompt = String::borrow(argv[1], static_cast<std::int32_t>(std::strlen(argv[1])));
  long count = std::strtol(argv[2], nullptr, 10);
  readline::extras::Editor editor;
  if (std::strcmp(argv[3], "all") == 0) {
    editor.set_completion(&complete_word);
    editor.set_hints(&hint_for);
    editor.set_search(true);
  }
  for (long i = 0; i < count; ++i) {
    if (probe::print_line(editor.read_line(prompt)) != 0) {
      return 1;
    }
  }
  zem::finish_stdout();
  return 0;
}
