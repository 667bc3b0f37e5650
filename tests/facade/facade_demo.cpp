// The example program (zemline-demo) once more, on zemline::LineEditor and
// the standard library's types alone: the same words, files, hints, search,
// keys, colours, multi-line input, bound key and history file, the same
// prompt and output, so that the tests can hold its bytes to the example's
// for the same keys.
//
//   facade-demo HISTORY_FILE
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zemline/line_editor.hpp"

namespace {

const std::vector<std::string> kWords = {"help",   "hello", "history", "hint", "quit", "search",
                                         "select", "set",   "show",    "中文", "中国", "日本語"};

// Where the word that ends at the caret starts.
std::size_t word_start(std::string_view line, std::size_t caret) {
  std::size_t start = caret;
  while (start > 0 && line[start - 1] != ' ') {
    --start;
  }
  return start;
}

// After "open ": the files and folders of a make-believe folder; a folder
// is completed with "/" after it instead of the space.
struct Entry {
  const char* name;
  bool folder;
};
const Entry kFiles[] = {{"notes.txt", false}, {"docs", true}, {"downloads", true}};

zemline::Completion complete_word(std::string_view line, std::size_t caret) {
  std::size_t start = word_start(line, caret);
  std::string_view typed = line.substr(start, caret - start);
  zemline::Completion c;
  c.replace = typed.size();
  if (start == 5 && line.starts_with("open ")) {
    for (const Entry& e : kFiles) {
      std::string name = e.name;
      if (std::string_view(name).starts_with(typed)) {
        c.candidates.push_back(name);
        c.displays.push_back(name + (e.folder ? "/" : ""));
        c.suffixes.push_back(e.folder ? "/" : " ");
      }
    }
    return c;
  }
  for (const std::string& word : kWords) {
    if (std::string_view(word).starts_with(typed)) {
      c.candidates.push_back(word);
    }
  }
  return c;
}

// The rest of the newest history entry that starts with the line, or else of
// the first word that the last word starts.
std::string hint_for(const zemline::LineEditor& editor, std::string_view line) {
  if (line.empty()) {
    return "";
  }
  std::vector<std::string> history = editor.history();
  for (auto entry = history.rbegin(); entry != history.rend(); ++entry) {
    if (entry->size() > line.size() && std::string_view(*entry).starts_with(line)) {
      return entry->substr(line.size());
    }
  }
  std::string_view typed = line.substr(word_start(line, line.size()));
  if (typed.empty()) {
    return "";
  }
  for (const std::string& word : kWords) {
    if (word.size() > typed.size() && std::string_view(word).starts_with(typed)) {
      return word.substr(typed.size());
    }
  }
  return "";
}

bool is_word(std::string_view text) {
  for (const std::string& word : kWords) {
    if (text == word) {
      return true;
    }
  }
  return false;
}

// The words of the list in bold green, quoted text in yellow.
std::vector<zemline::Colour> highlight(std::string_view line) {
  std::vector<zemline::Colour> colours;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == '"') {
      std::size_t end = line.find('"', i + 1);
      end = end == std::string_view::npos ? line.size() : end + 1;
      colours.push_back({i, end, "33"});
      i = end;
      continue;
    }
    std::size_t end = line.find_first_of(" \"\n", i);
    end = end == std::string_view::npos ? line.size() : end;
    if (end > i && is_word(line.substr(i, end - i))) {
      colours.push_back({i, end, "1;32"});
    }
    i = end > i ? end : i + 1;
  }
  return colours;
}

// Complete once every bracket is closed and no double quote is open.
bool balanced(std::string_view line) {
  int open = 0;
  bool quoted = false;
  for (char c : line) {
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
bool upcase_line(std::string& line, std::size_t& /*caret*/) {
  for (char& c : line) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: facade-demo HISTORY_FILE\n", stderr);
    return 2;
  }
  // In memory the collector does not scan, as a program that knows nothing
  // of it would keep it.
  auto owned = std::make_unique<zemline::LineEditor>();
  zemline::LineEditor& editor = *owned;
  editor.set_completion(&complete_word);
  editor.set_hints([&editor](std::string_view line) { return hint_for(editor, line); });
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
  zemline::HistoryResult loaded = editor.use_history_file(argv[1], 1000);
  if (!loaded.ok) {
    std::fprintf(stderr, "%s\n", loaded.error.c_str());
  }

  for (;;) {
    zemline::Reading read = editor.read("demo> ");
    if (read.ending == zemline::Step::input_ended) {
      break;
    }
    // Only Enter moved to a new row.
    if (read.ending != zemline::Step::line_ended) {
      std::fputs("\n", stdout);
    }
    if (read.ending == zemline::Step::interrupted) {
      continue;
    }
    std::string text = read.line;
    if (read.ending == zemline::Step::end_of_file && text.empty()) {
      break;
    }
    if (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    std::printf("you said: %s\n", text.c_str());
    if (std::optional<std::string> error = editor.history_error()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", error->c_str());
    }
  }
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}
