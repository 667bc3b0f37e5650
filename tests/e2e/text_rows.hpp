// Lines made for screen tests and the rows a terminal shows them in, and the
// environments that tell the program which kind of terminal it draws on.
// Shared by the libvterm and the tmux tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace e2e {

// A line whose every column differs from its neighbours, so that a misplaced
// row or a lost character shows.
inline std::string pattern(int n) {
  static const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += alphabet[static_cast<size_t>(i) % alphabet.size()];
  }
  return s;
}

// The rows a line of one-column text fills when it starts at column start of
// the first row of a terminal cols wide.
inline std::vector<std::string> wrapped(const std::string& first_row_prefix,
                                        const std::string& text, int cols) {
  std::vector<std::string> rows;
  std::string all = first_row_prefix + text;
  for (size_t at = 0; at < all.size(); at += static_cast<size_t>(cols)) {
    rows.push_back(all.substr(at, static_cast<size_t>(cols)));
  }
  if (rows.empty()) {
    rows.push_back("");
  }
  return rows;
}

// The variables by which the program tells terminals apart: a test names the
// terminal it stands for with some of them and clears the others, whatever
// the test runs in.
inline const std::vector<std::string> kTerminalVariables = {
    "TMUX",       "TERM_PROGRAM",  "TERM_PROGRAM_VERSION", "VTE_VERSION", "KITTY_WINDOW_ID",
    "WT_SESSION", "XTERM_VERSION",
};

// What xterm gives the programs it runs. libvterm draws as xterm does: it
// neither rewraps its rows on a resize nor joins code points into one
// picture, so a program on it is told it runs in xterm.
inline const std::vector<std::pair<std::string, std::string>> kXtermVariables = {
    {"TERM", "xterm"}, {"XTERM_VERSION", "XTerm(379)"}};

// A terminal that names itself no further than TERM does.
inline const std::vector<std::pair<std::string, std::string>> kUnknownTerminalVariables = {
    {"TERM", "xterm-256color"}};

}  // namespace e2e
