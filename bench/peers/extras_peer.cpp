// zemline's own editor with the opt-in layer's completion and hints on, for
// comparison with zemline itself: reads one line with zemline's prompt
// "asdf\n" and prints it followed by " \n". The completion and the
// hints are those of the example program: a word list of twelve. They are
// written as a program that cares for its per-key cost would write them:
// the hint looks back no further than the longest word, checks a word's
// first character before the rest, and gives the word's own bytes, so
// that a hint and a candidate cost no allocation.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "extras/extras.hpp"
#include "runtime/console.hpp"
#include "runtime/startup.hpp"

namespace {

using readline::Runes;

// A word of the list: its code points and their UTF-8 form.
struct Word {
  const char32_t* code_points;  // ended by 0
  const char* utf8;             // the same text in UTF-8, ended by 0
};

constexpr Word kWords[] = {{U"help", "help"},     {U"hello", "hello"}, {U"history", "history"},
                           {U"hint", "hint"},     {U"quit", "quit"},   {U"search", "search"},
                           {U"select", "select"}, {U"set", "set"},     {U"show", "show"},
                           {U"中文", "中文"},     {U"中国", "中国"},   {U"日本語", "日本語"}};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

constexpr std::int32_t length_of(const char32_t* w) {
  std::int32_t n = 0;
  while (w[n] != 0) {
    ++n;
  }
  return n;
}

constexpr std::int32_t longest_word() {
  std::int32_t longest = 0;
  for (const Word& w : kWords) {
    longest = length_of(w.code_points) > longest ? length_of(w.code_points) : longest;
  }
  return longest;
}
// No word has more code points: a longer run of them is no word's prefix.
constexpr std::int32_t kLongest = longest_word();

// What each word hints after each count of its code points typed (the rest
// of its UTF-8 bytes), and each word whole as a candidate: borrowed from
// the literals above, made once when the program is built.
struct Texts {
  std::array<std::array<zem::String, kLongest + 1>, kWordCount> rest;  // [word][typed]
  std::array<zem::String, kWordCount> whole;                           // [word]
  std::array<std::int32_t, kWordCount> lengths;                        // [word]: code points
};
constexpr Texts make_texts() {
  Texts t{};
  for (std::size_t w = 0; w < kWordCount; ++w) {
    const char* bytes = kWords[w].utf8;
    std::int32_t len = 0;
    while (bytes[len] != 0) {
      ++len;
    }
    std::int32_t at = 0;
    for (std::int32_t n = 0; n <= length_of(kWords[w].code_points); ++n) {
      t.rest[w][static_cast<std::size_t>(n)] = zem::String::borrow(bytes + at, len - at);
      // On to the next code point: past its lead byte and its continuation bytes.
      if (at < len) {
        ++at;
        while (at < len && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) {
          ++at;
        }
      }
    }
    t.whole[w] = zem::String::borrow(bytes, len);
    t.lengths[w] = length_of(kWords[w].code_points);
  }
  return t;
}
constexpr Texts kTexts = make_texts();

// The words by their first code point: for each ASCII one the first word
// that starts with it, and for each word the next that starts as it does;
// -1 for none. Words that start with another code point are looked through
// in turn.
struct FirstIndex {
  std::array<std::int8_t, 128> ascii;        // [code point]
  std::array<std::int8_t, kWordCount> next;  // [word]
};
constexpr FirstIndex make_first_index() {
  FirstIndex index{};
  index.ascii.fill(-1);
  index.next.fill(-1);
  for (std::size_t w = kWordCount; w-- > 0;) {
    char32_t first = kWords[w].code_points[0];
    if (first < 128) {
      index.next[w] = index.ascii[first];
      index.ascii[first] = static_cast<std::int8_t>(w);
    }
  }
  return index;
}
constexpr FirstIndex kFirst = make_first_index();

// Whether the n code points of text from `from` are the first n of word
// (which has at least n: the caller looks at its length first).
bool starts_word(const Runes& text, std::int32_t from, std::int32_t n, const char32_t* word) {
  for (std::int32_t i = 0; i < n; ++i) {
    if (static_cast<std::int32_t>(word[i]) != text[from + i]) {
      return false;
    }
  }
  return true;
}

std::int32_t word_start(const Runes& line, std::int32_t caret) {
  std::int32_t start = caret;
  while (start > 0 && line[start - 1] != ' ') {
    --start;
  }
  return start;
}

// The words the text before the caret begins: each candidate a word of the
// list whole.
readline::extras::Completions complete(const Runes& line, std::int32_t caret, void*) {
  std::int32_t start = word_start(line, caret);
  std::int32_t typed = caret - start;
  readline::extras::Completions c;
  c.replace = typed;
  for (std::size_t w = 0; w < kWordCount; ++w) {
    bool first_fits =
        typed == 0 || static_cast<std::int32_t>(kWords[w].code_points[0]) == line[start];
    if (first_fits && typed <= kTexts.lengths[w] &&
        starts_word(line, start, typed, kWords[w].code_points)) {
      c.candidates.push(kTexts.whole[w]);
    }
  }
  return c;
}

zem::String always_hint(const Runes&, void*) {
  return " <- a hint";
}

// The rest of the first word of the list that the line's last word is the
// start of (and not the whole of).
zem::String hint(const Runes& line, void*) {
  const std::int32_t* text = line.begin();
  std::int32_t end = line.len();
  // A last word as long as the longest of the list is none's start: the
  // look back stops there.
  std::int32_t floor = end > kLongest ? end - kLongest : 0;
  std::int32_t start = end;
  while (start > floor && text[start - 1] != ' ') {
    --start;
  }
  std::int32_t typed = end - start;
  if (typed == 0 || typed >= kLongest) {
    return zem::String();
  }
  auto fits = [&](std::size_t w) {
    return kTexts.lengths[w] > typed && starts_word(line, start, typed, kWords[w].code_points);
  };
  std::int32_t first = text[start];
  if (first >= 0 && first < 128) {
    for (std::int32_t w = kFirst.ascii[static_cast<std::size_t>(first)]; w >= 0;
         w = kFirst.next[static_cast<std::size_t>(w)]) {
      if (fits(static_cast<std::size_t>(w))) {
        return kTexts.rest[static_cast<std::size_t>(w)][static_cast<std::size_t>(typed)];
      }
    }
    return zem::String();
  }
  for (std::size_t w = 0; w < kWordCount; ++w) {
    if (static_cast<std::int32_t>(kWords[w].code_points[0]) == first && fits(w)) {
      return kTexts.rest[w][static_cast<std::size_t>(typed)];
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
