// GNU readline's side of history_bench, in a file of its own: its readline()
// and the namespace readline of zemline's editor cannot meet in one
// translation unit.
#pragma once

#include <string>

namespace gnu {

// Empties GNU readline's history, then reads the file into it, in ms
// milliseconds; gives the number of entries it holds then, -1 on failure.
int load(const std::string& path, double& ms);
// Writes the history to the file, in ms milliseconds.
bool save(const std::string& path, double& ms);
void clear();

// Loads the file for searches; readline() draws to /dev/null from then on.
bool start_search(const std::string& path);
// One readline(""), its keys read from the file keys_path.
bool read_line_from(const std::string& keys_path);

}  // namespace gnu
