// zemline's own editor with the opt-in layer's completion and hints on, for
// comparison with zemline itself: reads one line with zemline's prompt
// "asdf\n" and prints it followed by " \n". The completion and the
// hints are those of the example program: a word list of twelve.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "extras/extras.hpp"
#include "runtime/console.hpp"
#include "runtime/startup.hpp"

namespace {

using readline::Runes;

const char32_t* const kWords[] = {U"help",   U"hello", U"history", U"hint", U"quit", U"search",
                                  U"select", U"set",   U"show",    U"中文", U"中国", U"日本語"};

// How many code points of word the text from `from` to `to` matches, when it
// is a proper prefix of word; -1 otherwise.
std::int32_t prefix_of(const Runes& text, std::int32_t from, std::int32_t to,
                       const char32_t* word) {
  std::int32_t i = 0;
  for (; from + i < to; ++i) {
    if (word[i] == 0 || static_cast<std::int32_t>(word[i]) != text[from + i]) {
      return -1;
    }
  }
  return i;
}

std::int32_t word_start(const Runes& line, std::int32_t caret) {
  std::int32_t start = caret;
  while (start > 0 && line[start - 1] != ' ') {
    --start;
  }
  return start;
}

zem::String utf8(const char32_t* word) {
  Runes r;
  for (; *word != 0; ++word) {
    r.push(static_cast<std::int32_t>(*word));
  }
  return readline::Array_rune_string(r);
}

readline::extras::Completions complete(const Runes& line, std::int32_t caret, void*) {
  std::int32_t start = word_start(line, caret);
  readline::extras::Completions c;
  c.replace = caret - start;
  for (const char32_t* w : kWords) {
    if (prefix_of(line, start, caret, w) >= 0) {
      c.candidates.push(utf8(w));
    }
  }
  return c;
}

zem::String always_hint(const Runes&, void*) {
  return " <- a hint";
}

zem::String hint(const Runes& line, void*) {
  std::int32_t start = word_start(line, line.len());
  if (start == line.len()) {
    return zem::String();
  }
  for (const char32_t* w : kWords) {
    std::int32_t n = prefix_of(line, start, line.len(), w);
    if (n >= 0 && w[n] != 0) {
      return utf8(w + n);
    }
  }
  return zem::String();
}

}  // namespace

int main(int argc, char** argv) {
  // As zemline: fully buffered, the prompt "asdf\n" given to the read.
  static char stdout_buffer[1 << 16];
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  zem::start_runtime(argc, argv);
  readline::extras::Editor editor;
  editor.set_completion(&complete);
  bool always = argc > 1 && std::strcmp(argv[1], "always-hint") == 0;
  editor.set_hints(always ? &always_hint : &hint);
  zem::Result<zem::String> line = editor.read_line("asdf\n");
  if (!line.ok()) {
    return 1;
  }
  zem::print(line.value() + zem::String(" \n"));
  zem::flush_stdout();
  return 0;
}
