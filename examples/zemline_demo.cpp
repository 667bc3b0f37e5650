// zemline-demo: a small interactive loop on the editor with every opt-in
// feature turned on. Tab completes a word from a fixed list (after "open ",
// a file or a folder), the rest of the newest matching history entry (or of
// a word) is hinted dimmed, Ctrl-R and Ctrl-S search the history, the emacs
// keys, undo and the Escape key work, pastes are bracketed, known words are
// green and quoted text yellow, an unclosed bracket or quote makes Enter
// start a new line, Alt-U upper-cases the line, and the history is kept in a
// file across runs.
//
//   zemline-demo [HISTORY_FILE]
//
// Without a file named, the history goes to $XDG_STATE_HOME/zemline/
// demo_history ($HOME/.local/state when XDG_STATE_HOME is unset). Ctrl-C
// drops the line being typed, Ctrl-D on an empty line ends the loop. Standard
// output is left as the C library sets it up (line-buffered on a terminal),
// as most programs leave it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "extras/extras.hpp"
#include "runtime/console.hpp"
#include "runtime/startup.hpp"

namespace {

using readline::Runes;
using readline::extras::Completions;
using zem::String;

const char32_t* const kWords[] = {U"help",   U"hello", U"history", U"hint", U"quit", U"search",
                                  U"select", U"set",   U"show",    U"中文", U"中国", U"日本語"};

String c_string(const char* s) {
  return String::borrow(s, static_cast<std::int32_t>(std::strlen(s)));
}

Runes runes_of(const char32_t* word) {
  Runes out;
  for (; *word != 0; ++word) {
    out.push(static_cast<std::int32_t>(*word));
  }
  return out;
}

// The code points of the word that ends at the caret start here.
std::int32_t word_start(const Runes& line, std::int32_t caret) {
  std::int32_t start = caret;
  while (start > 0 && line[start - 1] != ' ') {
    --start;
  }
  return start;
}

bool starts_with(const Runes& text, const Runes& prefix) {
  if (prefix.len() > text.len()) {
    return false;
  }
  for (std::int32_t i = 0; i < prefix.len(); ++i) {
    if (text[i] != prefix[i]) {
      return false;
    }
  }
  return true;
}

Runes slice(const Runes& line, std::int32_t from, std::int32_t to) {
  Runes out;
  out.append(line.begin() + from, to - from);
  return out;
}

// After "open ": the files and folders of a make-believe folder; a folder
// is completed with "/" after it instead of the space.
struct Entry {
  const char32_t* name;
  bool folder;
};
const Entry kFiles[] = {{U"notes.txt", false}, {U"docs", true}, {U"downloads", true}};

bool after_open(const Runes& line, std::int32_t start) {
  Runes open = runes_of(U"open ");
  return start == open.len() && starts_with(line, open);
}

Completions complete_word(const Runes& line, std::int32_t caret, void*) {
  std::int32_t start = word_start(line, caret);
  Runes typed = slice(line, start, caret);
  Completions c;
  c.replace = caret - start;
  if (after_open(line, start)) {
    for (const Entry& e : kFiles) {
      Runes name = runes_of(e.name);
      if (starts_with(name, typed)) {
        c.candidates.push(readline::Array_rune_string(name));
        c.displays.push(readline::Array_rune_string(name) + (e.folder ? String("/") : String()));
        c.suffixes.push(e.folder ? String("/") : String(" "));
      }
    }
    return c;
  }
  for (const char32_t* w : kWords) {
    Runes word = runes_of(w);
    if (starts_with(word, typed)) {
      c.candidates.push(readline::Array_rune_string(word));
    }
  }
  return c;
}

// The rest of the newest history entry that starts with the line, or else of
// the first word that the last word starts.
String hint_for(const Runes& line, void* context) {
  if (line.empty()) {
    return String();
  }
  const auto& history = static_cast<readline::Readline*>(context)->history;
  for (std::int32_t slot = 1; slot + 1 < history.len(); ++slot) {
    if (history[slot].len() > line.len() && starts_with(history[slot], line)) {
      return readline::Array_rune_string(slice(history[slot], line.len(), history[slot].len()));
    }
  }
  std::int32_t start = word_start(line, line.len());
  Runes typed = slice(line, start, line.len());
  if (typed.empty()) {
    return String();
  }
  for (const char32_t* w : kWords) {
    Runes word = runes_of(w);
    if (word.len() > typed.len() && starts_with(word, typed)) {
      return readline::Array_rune_string(slice(word, typed.len(), word.len()));
    }
  }
  return String();
}

bool is_word(const Runes& line, std::int32_t from, std::int32_t to) {
  for (const char32_t* w : kWords) {
    Runes word = runes_of(w);
    if (word.len() == to - from && starts_with(slice(line, from, line.len()), word)) {
      return true;
    }
  }
  return false;
}

// The words of the list in bold green, quoted text in yellow.
readline::Array<readline::Span> highlight(const Runes& line, void*) {
  readline::Array<readline::Span> spans;
  for (std::int32_t i = 0; i < line.len();) {
    if (line[i] == '"') {
      std::int32_t end = i + 1;
      while (end < line.len() && line[end] != '"') {
        ++end;
      }
      end = end < line.len() ? end + 1 : end;
      spans.push(readline::Span{i, end, "33"});
      i = end;
      continue;
    }
    std::int32_t end = i;
    while (end < line.len() && line[end] != ' ' && line[end] != '"' && line[end] != '\n') {
      ++end;
    }
    if (end > i && is_word(line, i, end)) {
      spans.push(readline::Span{i, end, "1;32"});
    }
    i = end > i ? end : i + 1;
  }
  return spans;
}

// Complete once every bracket is closed and no double quote is open.
bool balanced(const Runes& line, void*) {
  std::int32_t open = 0;
  bool quoted = false;
  for (std::int32_t c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '(' || c == '[' || c == '{')) {
      ++open;
    } else if (!quoted && (c == ')' || c == ']' || c == '}')) {
      --open;
    }
  }
  return open <= 0 && !quoted;
}

// Alt-U: the line in capitals (ASCII letters).
bool upcase_line(Runes& line, std::int32_t& /*caret*/, void*) {
  for (std::int32_t i = 0; i < line.len(); ++i) {
    if (line[i] >= 'a' && line[i] <= 'z') {
      line.set(i, line[i] - 'a' + 'A');
    }
  }
  return false;
}

// mkdir -p for the folder of the default history file, private to the user.
void make_folders(String path) {
  for (std::int32_t i = 1; i < path.len(); ++i) {
    if (path[i] == '/') {
      String dir = path.substr(0, i) + String("\0");
      if (mkdir(dir.data(), 0700) != 0 && errno != EEXIST) {
        return;
      }
    }
  }
}

String default_history_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') {
    return c_string(state) + String("/zemline/demo_history");
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    return String("demo_history");
  }
  return c_string(home) + String("/.local/state/zemline/demo_history");
}

constexpr char kUsage[] =
    "usage: zemline-demo [HISTORY_FILE]\n"
    "Reads lines with completion (Tab), hints, search (Ctrl-R, Ctrl-S), the emacs keys\n"
    "(Ctrl-K, Ctrl-Y, Alt-B, Ctrl-T, Ctrl-_ ...), bracketed paste, colours, multi-line\n"
    "input (an open bracket or quote makes Enter start a new line), Alt-U for capitals\n"
    "and a history file (default: $XDG_STATE_HOME/zemline/demo_history). Ctrl-C drops\n"
    "the line, Ctrl-D on an empty line ends.\n";

}  // namespace

int main(int argc, char** argv) {
  zem::start_runtime(argc, argv);
  if (argc > 2 ||
      (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
    zem::print(kUsage);
    zem::finish_stdout();
    return argc > 2 ? 2 : 0;
  }

  // On the stack, where the collector looks.
  readline::extras::Editor editor;
  editor.set_completion(&complete_word);
  editor.set_hints(&hint_for, &editor.record());
  editor.set_search(true);
  editor.set_search_both_ways(true);
  editor.set_completion_suffix(" ");
  editor.set_emacs_keys(true);
  editor.set_grapheme_moves(true);
  editor.set_escape_key(true);
  editor.set_bracketed_paste(true);
  editor.set_highlighter(&highlight);
  editor.set_multiline(&balanced);
  editor.set_continuation_prompt("  ... ");
  editor.bind("M-u", &upcase_line);

  String path;
  if (argc > 1) {
    path = c_string(argv[1]);
  } else {
    path = default_history_path();
    make_folders(path);
  }
  zem::Result<std::int32_t> loaded = editor.use_history_file(path, 1000);
  if (!loaded.ok()) {
    zem::eprintln(loaded.error().message);
  }
  if (editor.history_warning().has_value()) {
    zem::eprintln(editor.history_warning()->message);  // lines the file could not give
  }

  for (;;) {
    readline::Reading read = editor.read("demo> ");
    if (read.ending == readline::ReadStep::input_ended) {
      break;
    }
    // Only Enter moved to a new row; after any other key the output starts
    // on one of its own, never glued to the line.
    if (read.ending != readline::ReadStep::line_ended) {
      zem::print("\n");
    }
    if (read.ending == readline::ReadStep::interrupted) {
      continue;  // the line is dropped, as a shell drops it
    }
    String text = read.line;
    if (read.ending == readline::ReadStep::end_of_file && text.empty()) {
      break;
    }
    if (!text.empty() && text[text.len() - 1] == '\n') {
      text = text.substr(0, text.len() - 1);
    }
    zem::println(String("you said: ") + text);
    if (editor.history_error().has_value()) {
      zem::eprintln(editor.history_error()->message);
    }
  }
  // Lost output ends as a failure, not as a success.
  zem::finish_stdout();
  return 0;
}
