// GNU readline's history library and readline() for history_bench.
#include "bench/history_bench_gnu.hpp"

#include <readline/history.h>
#include <readline/readline.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace gnu {

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int load(const std::string& path, double& ms) {
  using_history();
  clear_history();
  // The clock starts after the clearing, so freeing the previous entries is not timed.
  auto t0 = std::chrono::steady_clock::now();
  int failed = read_history(path.c_str());
  ms = ms_since(t0);
  // The count is the file's own only because the list was emptied first.
  return failed != 0 ? -1 : history_length;
}

bool save(const std::string& path, double& ms) {
  auto t0 = std::chrono::steady_clock::now();
  int failed = write_history(path.c_str());
  ms = ms_since(t0);
  return failed == 0;
}

void clear() {
  clear_history();
}

bool start_search(const std::string& path) {
  using_history();
  // Entries are appended to those already held, as nothing is cleared here.
  if (read_history(path.c_str()) != 0) {
    return false;
  }
  rl_outstream = std::fopen("/dev/null", "w");
  return rl_outstream != nullptr;
}

bool read_line_from(const std::string& keys_path) {
  std::FILE* in = std::fopen(keys_path.c_str(), "r");
  if (in == nullptr) {
    return false;
  }
  // Set on each call, since the stream is closed before returning.
  rl_instream = in;
  char* line = readline("");
  // readline() gives null at end of input on an empty line; Enter on an empty line gives "", which
  // counts as ended.
  bool ended = line != nullptr;
  std::free(line);
  std::fclose(in);
  return ended;
}

}  // namespace gnu
