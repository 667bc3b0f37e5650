// Typing sessions with wide and zero-width characters on a 40-column
// terminal, shared by the libvterm and the tmux tests: each step is a key or
// typed text, then the rows below the prompt and the cursor as a terminal
// shows them. Characters on which libvterm and tmux give different widths are
// left out.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace e2e::wide {

inline constexpr int kCols = 40;
inline constexpr int kRows = 12;

// Shell output above the prompt, which no redraw may touch.
inline const std::vector<std::string> kAbove = {"out 1", "out 2", "out 3"};

enum class Key { text, left, home, end, backspace };

struct Step {
  Key key;
  std::string text;               // typed, for Key::text
  std::vector<std::string> rows;  // the rows below the prompt's row, without trailing blanks
  int row;                        // the cursor, counted from the row below the prompt
  int col;
};

struct Session {
  const char* name;
  std::vector<Step> steps;
  std::string committed;  // the line as Enter gives it back
};

// Names the session in test listings, instead of a dump of its bytes.
inline void PrintTo(const Session& s, std::ostream* os) {
  *os << s.name;
}

inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += s;
  }
  return out;
}

inline const std::string kKanji = "漢字かな";  // 8 columns, four code points

inline std::vector<Session> sessions() {
  const std::string k5 = repeat(kKanji, 5);  // 40 columns: one full row
  const std::string acute = "e\xCC\x81";     // e + U+0301
  const std::string thumb = "\xF0\x9F\x91\x8D";
  const std::string ascii39 = "abcdefghijklmnopqrstuvwxyz0123456789ABC";
  return {
      {"kanji",
       {
           {Key::text, k5 + "漢字", {k5, "漢字"}, 1, 4},
           {Key::left, "", {k5, "漢字"}, 1, 2},
           {Key::home, "", {k5, "漢字"}, 0, 0},
           {Key::end, "", {k5, "漢字"}, 1, 4},
           {Key::backspace, "", {k5, "漢"}, 1, 2},
           {Key::home, "", {k5, "漢"}, 0, 0},
           // One column more at the start: the twentieth wide character no
           // longer fits in the row and starts the next one.
           {Key::text, "x", {"x" + repeat(kKanji, 4) + "漢字か", "な漢"}, 0, 1},
           {Key::end, "", {"x" + repeat(kKanji, 4) + "漢字か", "な漢"}, 1, 4},
       },
       "x" + k5 + "漢"},
      {"wide_at_the_margin",
       {
           {Key::text, ascii39 + "中", {ascii39, "中"}, 1, 2},
           // Before the wide character: in the column it left empty.
           {Key::left, "", {ascii39, "中"}, 0, 39},
           {Key::text, "D", {ascii39 + "D", "中"}, 1, 0},
           {Key::backspace, "", {ascii39, "中"}, 0, 39},
           {Key::home, "", {ascii39, "中"}, 0, 0},
           {Key::end, "", {ascii39, "中"}, 1, 2},
       },
       ascii39 + "中"},
      {"combining_acute",
       {
           {Key::text, repeat(acute, 45), {repeat(acute, 40), repeat(acute, 5)}, 1, 5},
           // Left from the end stops between the last e and its mark.
           {Key::left, "", {repeat(acute, 40), repeat(acute, 5)}, 1, 5},
           {Key::left, "", {repeat(acute, 40), repeat(acute, 5)}, 1, 4},
           {Key::home, "", {repeat(acute, 40), repeat(acute, 5)}, 0, 0},
           {Key::text, "x", {"x" + repeat(acute, 39), repeat(acute, 6)}, 0, 1},
           {Key::end, "", {"x" + repeat(acute, 39), repeat(acute, 6)}, 1, 6},
           {Key::backspace, "", {"x" + repeat(acute, 39), repeat(acute, 5) + "e"}, 1, 6},
       },
       "x" + repeat(acute, 44) + "e"},
      {"thumbs_up",
       {
           {Key::text, repeat(thumb, 21), {repeat(thumb, 20), thumb}, 1, 2},
           {Key::left, "", {repeat(thumb, 20), thumb}, 1, 0},
           {Key::home, "", {repeat(thumb, 20), thumb}, 0, 0},
           {Key::end, "", {repeat(thumb, 20), thumb}, 1, 2},
           {Key::backspace, "", {repeat(thumb, 20)}, 1, 0},
           {Key::home, "", {repeat(thumb, 20)}, 0, 0},
           {Key::text, "x", {"x" + repeat(thumb, 19), thumb}, 0, 1},
           {Key::end, "", {"x" + repeat(thumb, 19), thumb}, 1, 2},
       },
       "x" + repeat(thumb, 20)},
  };
}

}  // namespace e2e::wide
