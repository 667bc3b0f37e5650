// The history file and reverse search over a large history: zemline's opt-in
// layer against GNU readline's history library and its incremental search, in
// the same run, on the same file of 100,000 entries (about 3 MB). Load and
// save are timed in this process, alternating; the search is counted in
// instructions per key under callgrind, which this program runs on itself
// (`history_bench search ENGINE FILE`), as real programs run: the locale
// from the environment, GNU readline reading its keys from a file and drawing
// to /dev/null, zemline's editor on a stand-in terminal drawing into memory.
#include <fcntl.h>
#include <gc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/history_bench_gnu.hpp"
#include "extras/extras.hpp"
#include "runtime/startup.hpp"
#include "terminal/seams.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_environment.hpp"

extern char** environ;

namespace {

constexpr int kEntries = 100000;
constexpr int kRuns = 11;

// The history: shell commands with numbers that make most of them distinct,
// a few with non-ASCII text. No backslash and no line starting with "#", so
// that both libraries read the same entries from the same bytes.
std::vector<std::string> make_history() {
  static const char* const kCommands[] = {"git commit -m 'fix parser for case ",
                                          "make -j8 test_",
                                          "cd ~/src/project-",
                                          "grep -rn pattern_",
                                          "ls -la /var/log/app",
                                          "ssh build-host-",
                                          "vim src/module_",
                                          "echo 'grüße aus Köln' run ",
                                          "python3 scripts/report.py --day ",
                                          "docker run --rm img:"};
  std::vector<std::string> lines;
  std::uint32_t seed = 12345;
  for (int i = 0; i < kEntries; ++i) {
    seed = seed * 1103515245U + 12345U;
    std::string line = kCommands[(seed >> 16) % 10];
    line += std::to_string((seed >> 8) % 100000);
    if ((seed >> 4) % 3 == 0) {
      line += " && echo done";
    }
    lines.push_back(line);
  }
  return lines;
}

void write_file(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& l : lines) {
    out << l << '\n';
  }
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The keys of each search, after Ctrl-R and before Ctrl-G (back to the empty
// line) and Enter. "hit": an entry from the middle of the history typed key by
// key, each key still found, further back as the text grows; "miss": text no
// entry holds, from the first key on.
struct Scenario {
  const char* name;
  std::string keys;
};

std::vector<Scenario> scenarios(const std::vector<std::string>& lines) {
  return {{"baseline", ""}, {"hit", lines[lines.size() / 2].substr(0, 24)}, {"miss", "ZQZQZQZQ"}};
}

std::string keys_of(const Scenario& s) {
  return "\x12" + s.keys + "\x07\r";
}

// ---- under callgrind: one engine's searches, each in a dump of its own ----

// Runs every scenario through read_one (the keys' file, the keys), the
// first once more before the others to set the editor up; each counted run
// in a callgrind dump of its own.
int count_scenarios(const std::vector<Scenario>& list, const std::string& dir,
                    const std::function<bool(const std::string&, const std::string&)>& read_one) {
  for (std::size_t round = 0; round <= list.size(); ++round) {
    const Scenario& s = list[round == 0 ? 0 : round - 1];
    std::string keys = keys_of(s);
    std::string keys_path = dir + "/keys";
    std::ofstream(keys_path, std::ios::binary | std::ios::trunc) << keys;
    // The collector's backlog (the load's garbage) is not the keys' work.
    GC_gcollect();
    if (round > 0) {
      CALLGRIND_TOGGLE_COLLECT;
    }
    bool ended = read_one(keys_path, keys);
    if (round > 0) {
      CALLGRIND_TOGGLE_COLLECT;
      CALLGRIND_DUMP_STATS_AT(s.name);
    }
    if (!ended) {
      return 1;
    }
  }
  return 0;
}

int search_zemline(const std::string& file, const std::vector<Scenario>& list,
                   const std::string& dir) {
  static readline::extras::Editor editor;
  if (!editor.use_history_file(zem::String::copy_of(file), 2 * kEntries).ok()) {
    return 1;
  }
  editor.set_search(true);
  term::termios::seams::FakeTerminal terminal;
  zem::test::TestEnvironment env;
  env.use_fake_terminal(terminal);
  env.set_screen_columns(80);
  std::FILE* null_out = std::fopen("/dev/null", "w");
  static char buffer[1 << 16];
  std::setvbuf(null_out, buffer, _IOFBF, sizeof buffer);
  return count_scenarios(list, dir, [&](const std::string&, const std::string& keys) {
    std::FILE* in = fmemopen(const_cast<char*>(keys.data()), keys.size(), "r");
    zem::test::TestEnvironment console;
    console.redirect_console(in, null_out);
    bool ended = editor.read_line("").ok();
    console.restore();
    std::fclose(in);
    return ended;
  });
}

int search_gnu(const std::string& file, const std::vector<Scenario>& list, const std::string& dir) {
  if (!gnu::start_search(file)) {
    return 1;
  }
  return count_scenarios(list, dir, [](const std::string& keys_path, const std::string&) {
    return gnu::read_line_from(keys_path);
  });
}

// Instructions of each dump that callgrind wrote, in order.
std::vector<long long> dump_totals(const std::string& prefix, std::size_t dumps) {
  std::vector<long long> totals;
  for (std::size_t i = 1; i <= dumps; ++i) {
    std::ifstream in(prefix + "." + std::to_string(i));
    std::string line;
    long long total = -1;
    while (std::getline(in, line)) {
      if (line.rfind("totals: ", 0) == 0 || line.rfind("summary: ", 0) == 0) {
        total = std::atoll(line.c_str() + line.find(' ') + 1);
      }
    }
    totals.push_back(total);
  }
  return totals;
}

// Runs this program's search for one engine under callgrind; the
// instructions of each scenario, in the order of scenarios().
std::vector<long long> count_search(const char* self, const std::string& engine,
                                    const std::string& file, const std::string& dir,
                                    std::size_t dumps) {
  std::string out = dir + "/callgrind-" + engine;
  std::string out_arg = "--callgrind-out-file=" + out;
  std::vector<std::string> args = {
      "valgrind", "--tool=callgrind", "--collect-atstart=no", out_arg, self, "search", engine, file,
      dir};
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "valgrind", &actions, nullptr, argv.data(), environ) != 0) {
    return {};
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {};
  }
  return dump_totals(out, dumps);
}

// Runs this program with args, its standard output read back; "" when it
// failed.
std::string run_self(const char* self, std::vector<std::string> args) {
  args.insert(args.begin(), self);
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) {
    return "";
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int failed = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; !failed && (n = read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (failed || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "";
  }
  return text;
}

// A program's first load of the file, as at its start: in a process of its
// own, the heap as fresh as it gets. Prints the milliseconds.
int first_load(const std::string& engine, const std::string& file) {
  double ms = 0;
  if (engine == "zemline") {
    static readline::extras::Editor editor;
    auto t0 = std::chrono::steady_clock::now();
    zem::Result<std::int32_t> loaded =
        editor.use_history_file(zem::String::copy_of(file), 2 * kEntries);
    ms = ms_since(t0);
    if (!loaded.ok() || loaded.value() != kEntries) {
      return 1;
    }
  } else if (gnu::load(file, ms) != kEntries) {
    return 1;
  }
  std::printf("%.3f\n", ms);
  return 0;
}

// The file system the files are on, as /proc/self/mounts names it.
std::string file_system(const std::string& path) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type, rest, best_type = "unknown";
  std::size_t best = 0;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    if (path.rfind(point, 0) == 0 && point.size() >= best) {
      best = point.size();
      best_type = type;
    }
  }
  return best_type;
}

std::string fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

std::string with_commas(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) {
      out += ',';
    }
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Every entry in storage of its own (as after a program replaced them):
// nothing of the file can be taken over by the next save.
void own_storage(readline::Array<readline::Runes>& history) {
  for (std::int32_t slot = 1; slot + 1 < history.len(); ++slot) {
    readline::Runes copy = readline::Runes::with_capacity(history[slot].len());
    copy.append(history[slot].begin(), history[slot].len());
    history[slot] = copy;
  }
}

// Only the save with every entry written anew, `runs` times on a history
// of the bench's own, for a profiler or strace to look at; prints each
// run's milliseconds. `others` files beside the history make the folder
// that a save reads for stale temporaries as large as a home folder.
int profile_save_anew(int runs, int others) {
  zem::test::TempDir dir("zem-history-profile");
  if (!dir.made()) {
    return 1;
  }
  std::string path = dir.path() + "/history";
  write_file(path, make_history());
  for (int i = 0; i < others; ++i) {
    std::ofstream(dir.path() + "/.other-" + std::to_string(i)) << i;
  }
  static readline::extras::Editor editor;
  if (!editor.use_history_file(zem::String::copy_of(path), 2 * kEntries).ok()) {
    return 1;
  }
  for (int run = 0; run < runs; ++run) {
    own_storage(editor.record().history);
    GC_gcollect();
    auto t0 = std::chrono::steady_clock::now();
    zem::Result<std::int32_t> saved = editor.save_history();
    double ms = ms_since(t0);
    if (!saved.ok() || saved.value() != kEntries) {
      return 1;
    }
    std::printf("%.3f\n", ms);
  }
  return 0;
}

int run_all(const char* self) {
  zem::test::TempDir dir("zem-history-bench");
  if (!dir.made()) {
    return 1;
  }
  std::vector<std::string> lines = make_history();
  std::string ours = dir.path() + "/zemline_history";
  std::string theirs = dir.path() + "/gnu_history";
  std::string theirs_out = dir.path() + "/gnu_history_out";
  write_file(ours, lines);
  write_file(theirs, lines);
  std::size_t bytes = 0;
  for (const std::string& l : lines) {
    bytes += l.size() + 1;
  }

  static readline::extras::Editor editor;
  zem::Result<std::int32_t> first =
      editor.use_history_file(zem::String::copy_of(ours), 2 * kEntries);
  if (!first.ok() || first.value() != kEntries) {
    std::fprintf(stderr, "history_bench: zemline loaded %d entries\n",
                 first.ok() ? first.value() : -1);
    return 1;
  }
  std::vector<double> load_ours, load_gnu, save_ours, save_gnu, rewrite_ours;
  for (int run = 0; run < kRuns; ++run) {
    // The collector's work left over from what came before (the previous
    // history, the copies made below) is done first, as GNU readline's
    // free() of its previous history is done before its step is timed.
    GC_gcollect();
    auto t0 = std::chrono::steady_clock::now();
    zem::Result<std::int32_t> loaded = editor.load_history();
    load_ours.push_back(ms_since(t0));
    double gnu_ms = 0;
    int gnu_loaded = gnu::load(theirs, gnu_ms);
    load_gnu.push_back(gnu_ms);
    if (!loaded.ok() || loaded.value() != kEntries || gnu_loaded != kEntries) {
      std::fprintf(stderr, "history_bench: a load failed\n");
      return 1;
    }
    GC_gcollect();
    t0 = std::chrono::steady_clock::now();
    zem::Result<std::int32_t> saved = editor.save_history();
    save_ours.push_back(ms_since(t0));
    bool gnu_saved = gnu::save(theirs_out, gnu_ms);
    save_gnu.push_back(gnu_ms);
    // The same history, every entry in storage of its own.
    own_storage(editor.record().history);
    GC_gcollect();
    t0 = std::chrono::steady_clock::now();
    zem::Result<std::int32_t> rewritten = editor.save_history();
    rewrite_ours.push_back(ms_since(t0));
    if (!saved.ok() || saved.value() != kEntries || !gnu_saved || !rewritten.ok() ||
        rewritten.value() != kEntries) {
      std::fprintf(stderr, "history_bench: a save failed\n");
      return 1;
    }
  }
  gnu::clear();
  std::vector<double> first_ours, first_gnu;
  for (int run = 0; run < kRuns; ++run) {
    std::string a = run_self(self, {"first-load", "zemline", ours});
    std::string b = run_self(self, {"first-load", "gnu-readline", theirs});
    if (a.empty() || b.empty()) {
      std::fprintf(stderr, "history_bench: a first load failed\n");
      return 1;
    }
    first_ours.push_back(std::atof(a.c_str()));
    first_gnu.push_back(std::atof(b.c_str()));
  }

  std::vector<Scenario> list = scenarios(lines);
  std::vector<long long> zem_ir = count_search(self, "zemline", ours, dir.path(), list.size());
  std::vector<long long> gnu_ir =
      count_search(self, "gnu-readline", theirs, dir.path(), list.size());

  std::printf("## History file and search\n\n");
  std::printf(
      "%d entries, %.1f MB, in %s (%s).\n\n"
      "- Load and save: median of %d runs in one process, alternating, the collector's\n"
      "  backlog done before each of zemline's steps (as GNU readline frees its history before\n"
      "  its own). The first load: median of as many new processes of each, alternating, timed\n"
      "  inside from the call to its return.\n"
      "- zemline's save is its whole rewrite: a new file, fsync, rename, fsync of the folder;\n"
      "  the lines of entries unchanged since the load are copied from the old file, in the\n"
      "  kernel. \"Every entry written anew\": the same save once every entry is in storage of\n"
      "  its own, so that every line is encoded again. GNU readline's write_history writes\n"
      "  every line into a new file, renamed over the old one, and syncs nothing.\n"
      "- Ctrl-R: user-space instructions per key under callgrind, the total of Ctrl-R, the\n"
      "  keys, Ctrl-G and Enter less that of Ctrl-R, Ctrl-G and Enter, over the keys; hit:\n"
      "  \"%s\" typed key by key (every key still found, further back), miss: \"%s\".\n\n",
      kEntries, static_cast<double>(bytes) / 1e6, dir.path().c_str(),
      file_system(dir.path()).c_str(), kRuns, list[1].keys.c_str(), list[2].keys.c_str());
  std::printf("| history | zemline | gnu-readline | zemline / gnu-readline |\n");
  std::printf("|---|---|---|---|\n");
  auto row = [](const char* name, double a, double b, const std::string& fa,
                const std::string& fb) {
    std::printf("| %s | %s | %s | %.2fx |\n", name, fa.c_str(), fb.c_str(), b > 0 ? a / b : 0.0);
  };
  double lo = median(load_ours), lg = median(load_gnu);
  double so = median(save_ours), sg = median(save_gnu);
  double fo = median(first_ours), fg = median(first_gnu);
  row("load (ms)", lo, lg, fixed(lo, 2), fixed(lg, 2));
  row("first load in a new process (ms)", fo, fg, fixed(fo, 2), fixed(fg, 2));
  double ro = median(rewrite_ours);
  row("save (ms)", so, sg, fixed(so, 2), fixed(sg, 2));
  row("save, every entry written anew (ms)", ro, sg, fixed(ro, 2), fixed(sg, 2));
  if (zem_ir.size() == list.size() && gnu_ir.size() == list.size()) {
    for (std::size_t i = 1; i < list.size(); ++i) {
      double keys = static_cast<double>(list[i].keys.size());
      double a = static_cast<double>(zem_ir[i] - zem_ir[0]) / keys;
      double b = static_cast<double>(gnu_ir[i] - gnu_ir[0]) / keys;
      std::string name = std::string("Ctrl-R ") + list[i].name + " (instructions per key)";
      row(name.c_str(), a, b, with_commas(static_cast<long long>(a)),
          with_commas(static_cast<long long>(b)));
    }
  } else {
    std::printf("| Ctrl-R (instructions per key) | callgrind failed | callgrind failed | - |\n");
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  zem::start_runtime(argc, argv);
  // As the other benchmarks run their peers: xterm, no init file.
  setenv("TERM", "xterm", 1);
  setenv("INPUTRC", "/dev/null", 1);
  if (argc == 4 && std::strcmp(argv[1], "first-load") == 0) {
    return first_load(argv[2], argv[3]);
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "save-anew") == 0) {
    return profile_save_anew(std::atoi(argv[2]), argc == 4 ? std::atoi(argv[3]) : 0);
  }
  if (argc == 5 && std::strcmp(argv[1], "search") == 0) {
    std::vector<Scenario> list = scenarios(make_history());
    return std::strcmp(argv[2], "zemline") == 0 ? search_zemline(argv[3], list, argv[4])
                                                : search_gnu(argv[3], list, argv[4]);
  }
  return run_all(argv[0]);
}
