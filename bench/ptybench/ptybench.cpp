// ptybench: runs line editors the way a person uses them and measures what
// that costs. Two modes:
//
//   ptybench pty [options] NAME=COMMAND...
//     Runs each command on a pseudo-terminal, waits for its prompt, feeds a
//     key stream and reads everything until it exits. Scenarios: typing 2,000
//     characters then Enter; 200 characters, 300 edits, then Enter; 500
//     characters of ASCII, of accented Latin letters and of CJK ideographs;
//     100 characters typed at the end of a line of 1,000; a 16 KiB, a 64 KiB
//     and a 1 MiB paste, each written in one go, then Enter. Reports wall
//     time, bytes written to the terminal per key, write() calls and all
//     system calls per key (strace) and user-space instructions per key
//     (valgrind's callgrind), the run with just Enter subtracted as
//     start-up.
//
//   ptybench pipe [options] NAME=COMMAND...
//     Pipes one long line into each command, at each of the sizes given (of
//     ASCII text, and at the sizes of --utf8-sizes also of four-byte UTF-8
//     characters), and reports throughput, the time as a multiple of the
//     first command's (cat) and peak resident memory; some commands also get
//     the line from a regular file, and a command may be capped at a size.
//
// Commands run alternately (A B A B ...), so that a noisy machine hurts each
// alike; the tables give medians and ratios to the first command. A COMMAND is
// split at spaces.
//
// Keys go one at a time: the next is written once the program has read all
// input and sits blocked waiting for more (seen in /proc/PID/syscall) with its
// output drained, so every key gets a redraw of its own. The paste is the
// exception: it is written as one block.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Command {
  std::string name;
  std::vector<std::string> argv;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "ptybench: %s\n", message.c_str());
  std::exit(2);
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) {
    if (!part.empty()) {
      parts.push_back(part);
    }
  }
  return parts;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) {
    return 0;
  }
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// How every command is started: the peers read no personal configuration,
// and all see the same terminal.
harness::Spawn command_spawn(const std::vector<std::string>& argv) {
  harness::Spawn how;
  how.argv = argv;
  how.env = {
      {"TERM", "xterm"}, {"INPUTRC", "/dev/null"}, {"EDITRC", "/dev/null"}, {"LC_ALL", "C.UTF-8"}};
  return how;
}

// ---------------------------------------------------------------------------
// Key streams.

// Words to type: lower-case text with spaces, the same for every editor.
std::string typed_text(std::size_t n) {
  static const char* const kWords[] = {"lorem",       "ipsum",      "dolor",      "sit", "amet",
                                       "consectetur", "adipiscing", "elit",       "sed", "do",
                                       "eiusmod",     "tempor",     "incididunt", "ut",  "labore"};
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) {
    if (!s.empty()) {
      s += ' ';
    }
    s += kWords[(i * 7 + 3) % (sizeof kWords / sizeof kWords[0])];
  }
  s.resize(n);
  return s;
}

// The line as zemline edits it, to pick only edits that change something.
struct LineModel {
  std::string text;
  std::size_t caret = 0;

  std::size_t word_left_start() const {
    std::size_t c = caret;
    bool at_end = c >= text.size();
    if (at_end) {
      c = text.size() - 1;
    }
    if (!at_end && c > 0 && text[c] != ' ' && text[c - 1] == ' ') {
      --c;
    }
    while (c > 0 && text[c] == ' ') {
      --c;
    }
    while (c > 0 && text[c - 1] != ' ') {
      --c;
    }
    return c;
  }
};

struct Scenario {
  std::string name;
  std::vector<std::string> keys;  // one write each, except when pasted
  bool paste = false;             // keys[0] is written as one block
  std::size_t key_count = 0;      // keys counted for the per-key figures
  std::string tag;                // names its output files
  // Keys typed first and not counted: the figures are then of the keys
  // after them alone (bytes only), with no start-up to subtract.
  std::size_t warmup = 0;
};

// One key per character of UTF-8 text.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) {
      n = 4;
    } else if (lead >= 0xE0) {
      n = 3;
    } else if (lead >= 0xC0) {
      n = 2;
    }
    keys.push_back(text.substr(i, n));
    i += n;
  }
  return keys;
}

Scenario typing_scenario() {
  Scenario s{"typing 2,000 chars", keys_of(typed_text(2000)), false, 2000, "typing"};
  return s;
}

// 500 characters of each kind, for the cost of wide and of two-byte text
// against ASCII: lower-case words; the same words with accented letters
// (two bytes each in UTF-8, one column); CJK ideographs (three bytes, two
// columns), without spaces, as such text is written.
Scenario ascii_scenario() {
  return Scenario{"typing 500 ASCII chars", keys_of(typed_text(500)), false, 500, "ascii"};
}

Scenario latin_scenario() {
  std::string text;
  for (char c : typed_text(500)) {
    switch (c) {
      case 'a':
        text += "\xc3\xa0";  // à
        break;
      case 'e':
        text += "\xc3\xa9";  // é
        break;
      case 'i':
        text += "\xc3\xae";  // î
        break;
      case 'o':
        text += "\xc3\xb6";  // ö
        break;
      case 'u':
        text += "\xc3\xbc";  // ü
        break;
      case 'c':
        text += "\xc3\xa7";  // ç
        break;
      case 'n':
        text += "\xc3\xb1";  // ñ
        break;
      default:
        text += c;
    }
  }
  return Scenario{"typing 500 accented Latin chars", keys_of(text), false, 500, "latin"};
}

Scenario cjk_scenario() {
  // Common ideographs of the Basic Multilingual Plane, in a fixed order.
  const std::string ideographs =
      "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe8\xbe\x93\xe5\x85\xa5"
      "\xe6\xb3\x95\xe7\xbc\x96\xe8\xbe\x91\xe5\x99\xa8\xe6\x97\xa5\xe6\x9c\xac"
      "\xe8\xaf\xad\xe8\xa8\x80\xe5\xad\xa6\xe4\xb9\xa0\xe5\xb7\xa5\xe4\xbd\x9c"
      "\xe6\x97\xb6\xe9\x97\xb4";
  std::vector<std::string> one = keys_of(ideographs);
  Scenario s{"typing 500 CJK chars", {}, false, 500, "cjk"};
  for (std::size_t i = 0; i < 500; ++i) {
    s.keys.push_back(one[(i * 7) % one.size()]);
  }
  return s;
}

// Typing at the end of a line of 1,000 characters: 1,000 keys not counted,
// then 100 that are.
Scenario tail_scenario() {
  Scenario s{"typing 100 chars at the end of a 1,000-char line", keys_of(typed_text(1100)), false,
             100, "tail"};
  s.warmup = 1000;
  return s;
}

// 200 characters, then 300 edits picked by a fixed pseudo-random sequence
// among Left, Right, Home, End, Backspace and Ctrl-W, each only where it
// changes the line or the caret, the last edit being Ctrl-U.
Scenario edit_scenario() {
  Scenario s{"200 chars + 300 edits", {}, false, 500, "edit"};
  LineModel m;
  m.text = typed_text(200);
  m.caret = m.text.size();
  for (char c : m.text) {
    s.keys.emplace_back(1, c);
  }
  std::uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % 100;
  };
  int edits = 0;
  while (edits < 299) {
    std::uint32_t r = next();
    bool at_start = m.caret == 0;
    bool at_end = m.caret == m.text.size();
    if (r < 34) {
      if (at_start) {
        continue;
      }
      s.keys.emplace_back("\x1b[D");
      --m.caret;
    } else if (r < 64) {
      if (at_end) {
        continue;
      }
      s.keys.emplace_back("\x1b[C");
      ++m.caret;
    } else if (r < 72) {
      if (at_start) {
        continue;
      }
      s.keys.emplace_back("\x1b[H");
      m.caret = 0;
    } else if (r < 80) {
      if (at_end) {
        continue;
      }
      s.keys.emplace_back("\x1b[F");
      m.caret = m.text.size();
    } else if (r < 96) {
      if (at_start) {
        continue;
      }
      s.keys.emplace_back("\x7f");
      --m.caret;
      m.text.erase(m.caret, 1);
    } else {
      if (at_start) {
        continue;
      }
      std::size_t from = m.word_left_start();
      s.keys.emplace_back("\x17");
      m.text.erase(from, m.caret - from);
      m.caret = from;
    }
    ++edits;
  }
  s.keys.emplace_back("\x15");
  return s;
}

Scenario paste_scenario(std::size_t kib) {
  std::string size =
      kib % 1024 == 0 ? std::to_string(kib / 1024) + " MiB" : std::to_string(kib) + " KiB";
  Scenario s{size + " paste", {}, true, kib * 1024, "paste" + std::to_string(kib)};
  s.keys.push_back(typed_text(kib * 1024));
  return s;
}

// ---------------------------------------------------------------------------
// Running a command on a pseudo-terminal.

struct PtyRun {
  double wall = 0;          // seconds from start to exit
  std::size_t bytes = 0;    // bytes the program wrote to the terminal
  std::size_t counted = 0;  // of those, the bytes the counted keys drew (after the warm-up)
  int status = 0;           // as waitpid reports it
  bool timed_out = false;   // a key was not taken up in time
};

// The process at the end of the chain of first children (the program itself
// when it runs under strace).
pid_t leaf_of(pid_t pid) {
  for (int depth = 0; depth < 8; ++depth) {
    std::string children =
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::istringstream in(children);
    pid_t child = 0;
    if (!(in >> child)) {
      return pid;
    }
    pid = child;
  }
  return pid;
}

// True when the process sleeps in a call that waits for input.
bool waiting_for_input(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S') {
    return false;
  }
  std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
  std::istringstream in(call);
  long number = -1;
  std::string first_arg;
  if (!(in >> number >> first_arg)) {
    return false;
  }
  switch (number) {
    case SYS_read:
      return first_arg == "0x0";
    case SYS_select:
    case SYS_pselect6:
    case SYS_poll:
    case SYS_ppoll:
      return true;
    default:
      return false;
  }
}

// Read system calls the process made so far.
long read_calls(pid_t pid) {
  std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
  std::size_t at = io.find("syscr:");
  return at == std::string::npos ? -1 : std::atol(io.c_str() + at + 6);
}

int pending_bytes(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

class PtySession {
 public:
  PtySession(const std::vector<std::string>& argv, int cols, int rows) {
    using Kind = harness::Stream::Kind;
    harness::Spawn how = command_spawn(argv);
    how.terminal = harness::Terminal{};
    how.terminal->cols = static_cast<unsigned short>(cols);
    how.terminal->rows = static_cast<unsigned short>(rows);
    // The slave stays open here, to see how much input is still unread.
    how.terminal->keep_slave = true;
    how.in.kind = Kind::terminal;
    how.out.kind = Kind::terminal;
    how.err.kind = Kind::terminal;
    start_ = Clock::now();
    process_ = harness::spawn(how);
    if (!process_.started()) {
      die("cannot start " + argv[0] + ": " + process_.error);
    }
    pid_ = process_.pid;
    master_ = process_.master;
    slave_ = process_.slave;
    // With PTYBENCH_DUMP set, everything the program writes is kept in that
    // file, to compare the bytes of two builds.
    if (const char* dump = std::getenv("PTYBENCH_DUMP")) {
      dump_ = std::fopen(dump, "w");
    }
  }
  ~PtySession() {
    if (dump_ != nullptr) {
      std::fclose(dump_);
    }
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Waits for the prompt and for raw mode (so that no key is echoed by the
  // terminal itself), and until the program waits for a key.
  bool wait_ready(double timeout) {
    Clock::time_point deadline_start = Clock::now();
    while (seconds_since(deadline_start) < timeout) {
      pump(1);
      if (exited_) {
        return false;
      }
      termios t{};
      if (output_.find("asdf") != std::string::npos && tcgetattr(slave_, &t) == 0 &&
          (t.c_lflag & ICANON) == 0) {
        leaf_ = leaf_of(pid_);
        if (waiting_for_input(leaf_) && pending_bytes(master_) == 0) {
          return true;
        }
      }
    }
    return false;
  }

  // Writes bytes (all of them, reading output meanwhile) and then waits until
  // the program has read them all and waits for more.
  bool send_and_settle(const std::string& bytes, double timeout) {
    long reads_before = read_calls(leaf_);
    std::size_t sent = 0;
    Clock::time_point begin = Clock::now();
    while (sent < bytes.size()) {
      ssize_t n = write(master_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        pump(0);
      } else if (errno != EAGAIN) {
        return false;
      } else {
        // The terminal's input is full: wait, as a terminal does, until the
        // program has read some of it (or has written something), rather
        // than spin on the terminal's locks beside the program's reads.
        pollfd p{master_, POLLIN | POLLOUT, 0};
        poll(&p, 1, 10);
        pump(0);
      }
      if (exited_) {
        return false;
      }
      if (seconds_since(begin) > timeout) {
        return false;
      }
    }
    while (seconds_since(begin) < timeout) {
      if (read_calls(leaf_) > reads_before && pending_bytes(slave_) == 0 &&
          waiting_for_input(leaf_) && pending_bytes(master_) == 0) {
        return true;
      }
      pump(1);
      if (exited_) {
        return false;
      }
    }
    return false;
  }

  // Writes bytes and reads until the program exits.
  void finish(const std::string& bytes, double timeout) {
    if (write(master_, bytes.data(), bytes.size()) < 0) {
      return;
    }
    Clock::time_point begin = Clock::now();
    while (!exited_ && seconds_since(begin) < timeout) {
      pump(1);
    }
  }

  // Bytes the program wrote so far.
  std::size_t bytes_so_far() const { return total_; }

  PtyRun result() {
    PtyRun r;
    r.wall = end_ > start_ ? std::chrono::duration<double>(end_ - start_).count() : 0;
    r.bytes = total_;
    r.status = status_;
    return r;
  }

 private:
  // Reads what the program wrote; notes its exit. Waits up to timeout_ms for
  // something to happen.
  void pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, timeout_ms);
    harness::Sink take = [this](const char* buf, std::size_t n) {
      total_ += n;
      if (dump_ != nullptr) {
        std::fwrite(buf, 1, n, dump_);
      }
      // Only the beginning matters, for the prompt.
      if (output_.size() < 4096) {
        output_.append(buf, n);
      }
    };
    harness::drain(master_, take);
    if (!exited_ && process_.try_reap()) {
      exited_ = true;
      end_ = Clock::now();
      status_ = process_.reaped().status;
      harness::drain(master_, [this](const char*, std::size_t n) { total_ += n; });
    }
  }

  harness::Process process_;
  std::FILE* dump_ = nullptr;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  pid_t leaf_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::size_t total_ = 0;
  std::string output_;
  Clock::time_point start_;
  Clock::time_point end_;
};

PtyRun run_scenario(const std::vector<std::string>& argv, const Scenario& s, int cols, int rows,
                    double slowdown) {
  PtySession session(argv, cols, rows);
  PtyRun failed;
  failed.timed_out = true;
  if (!session.wait_ready(30 * slowdown)) {
    return failed;
  }
  std::size_t from = session.bytes_so_far();
  for (std::size_t i = 0; i < s.keys.size(); ++i) {
    if (i == s.warmup && s.warmup > 0) {
      from = session.bytes_so_far();
    }
    if (!session.send_and_settle(s.keys[i], (s.paste ? 120 : 10) * slowdown)) {
      return failed;
    }
  }
  std::size_t counted = session.bytes_so_far() - from;
  session.finish("\r", 60 * slowdown);
  PtyRun r = session.result();
  r.counted = counted;
  return r;
}

Scenario enter_only() {
  return Scenario{"enter", {}, false, 0, "enter"};
}

// Every system call of the program and its children, counted by strace's
// summary (-c) into out.
std::vector<std::string> under_strace(const std::vector<std::string>& argv,
                                      const std::string& out) {
  std::vector<std::string> v = {"strace", "-f", "-qq", "-c", "-o", out, "--"};
  v.insert(v.end(), argv.begin(), argv.end());
  return v;
}

// The calls of each system call in strace's summary table.
std::map<std::string, long> count_syscalls(const std::string& strace_out) {
  std::ifstream in(strace_out);
  std::string line;
  std::map<std::string, long> calls;
  while (std::getline(in, line)) {
    // "% time  seconds  usecs/call  calls  errors  syscall", errors may be
    // empty; the name is the last field and the calls the fourth.
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) {
      f.push_back(w);
    }
    if (f.size() < 5 || f.back() == "total" || f.back() == "syscall" ||
        f[0].find_first_not_of("0123456789.") != std::string::npos) {
      continue;
    }
    calls[f.back()] = std::atol(f[3].c_str());
  }
  return calls;
}

long total_calls(const std::map<std::string, long>& calls) {
  long n = 0;
  for (const auto& [name, count] : calls) {
    n += count;
  }
  return n;
}

std::vector<std::string> under_callgrind(const std::vector<std::string>& argv,
                                         const std::string& out) {
  std::vector<std::string> v = {"valgrind", "--tool=callgrind", "-q", "--log-file=/dev/null",
                                "--callgrind-out-file=" + out};
  v.insert(v.end(), argv.begin(), argv.end());
  return v;
}

long long callgrind_total(const std::string& out) {
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
      return std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  return -1;
}

std::string fmt(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string ratio(double v, double first) {
  if (first <= 0 || v < 0) {
    return "";
  }
  return " (" + fmt(v / first, 2) + "x)";
}

struct Options {
  int runs = 5;
  int cols = 80;
  int rows = 24;
  bool strace = true;
  bool callgrind = true;
  bool callgrind_paste = false;
  std::string outdir = ".";
  std::vector<std::string> scenarios = {"typing", "edit",    "ascii", "latin",  "cjk",
                                        "tail",   "paste16", "paste", "paste1m"};
  std::vector<std::size_t> pipe_sizes = {32u << 20};
  std::vector<std::size_t> utf8_sizes;  // pipe: sizes also run with a line of 4-byte UTF-8
  double timeout = 120;
  std::map<std::string, std::size_t> size_cap;  // pipe: largest size a command runs at
  std::vector<std::string> file_rows;           // pipe: commands also run on a regular file
  std::vector<std::string> once;                // pipe: commands run once, after the rounds
  std::vector<Command> commands;
};

// The system calls of a scenario per counted key, less those of the run with
// just Enter: in all, and by call ("poll 1.00, read 1.00, ...").
struct CallsPerKey {
  double total = -1;
  double writes = -1;
  std::string by_call;
};

CallsPerKey calls_per_key(const std::map<std::string, long>& run,
                          const std::map<std::string, long>& base, double keys) {
  CallsPerKey c;
  c.total = static_cast<double>(total_calls(run) - total_calls(base)) / keys;
  auto count = [](const std::map<std::string, long>& m, const std::string& name) {
    auto at = m.find(name);
    return at == m.end() ? 0L : at->second;
  };
  c.writes = static_cast<double>(count(run, "write") - count(base, "write")) / keys;
  std::vector<std::pair<double, std::string>> each;
  for (const auto& [name, n] : run) {
    double per_key = static_cast<double>(n - count(base, name)) / keys;
    if (per_key >= 0.005) {
      each.emplace_back(per_key, name);
    }
  }
  std::sort(each.begin(), each.end(), [](const auto& x, const auto& y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  });
  for (const auto& [per_key, name] : each) {
    c.by_call += (c.by_call.empty() ? "" : ", ") + name + " " + fmt(per_key, 2);
  }
  return c;
}

int pty_mode(const Options& o) {
  std::vector<Scenario> scenarios;
  for (const std::string& name : o.scenarios) {
    if (name == "typing") {
      scenarios.push_back(typing_scenario());
    } else if (name == "edit") {
      scenarios.push_back(edit_scenario());
    } else if (name == "ascii") {
      scenarios.push_back(ascii_scenario());
    } else if (name == "latin") {
      scenarios.push_back(latin_scenario());
    } else if (name == "cjk") {
      scenarios.push_back(cjk_scenario());
    } else if (name == "tail") {
      scenarios.push_back(tail_scenario());
    } else if (name == "paste16") {
      scenarios.push_back(paste_scenario(16));
    } else if (name == "paste") {
      scenarios.push_back(paste_scenario(64));
    } else if (name == "paste1m") {
      scenarios.push_back(paste_scenario(1024));
    } else {
      die("unknown scenario " + name);
    }
  }
  mkdir(o.outdir.c_str(), 0755);
  std::printf("Pseudo-terminal %dx%d, %d alternating runs per command; medians.\n\n", o.cols,
              o.rows, o.runs);

  // Start-up figures: the same command given just Enter.
  std::map<std::string, PtyRun> base_run;
  std::map<std::string, std::map<std::string, long>> base_calls;
  std::map<std::string, long long> base_ir;
  for (const Command& c : o.commands) {
    base_run[c.name] = run_scenario(c.argv, enter_only(), o.cols, o.rows, 1);
    if (o.strace) {
      std::string f = o.outdir + "/strace-" + c.name + "-enter.txt";
      run_scenario(under_strace(c.argv, f), enter_only(), o.cols, o.rows, 5);
      base_calls[c.name] = count_syscalls(f);
    }
    if (o.callgrind) {
      std::string f = o.outdir + "/callgrind-" + c.name + "-enter.out";
      run_scenario(under_callgrind(c.argv, f), enter_only(), o.cols, o.rows, 20);
      base_ir[c.name] = callgrind_total(f);
    }
  }

  for (const Scenario& s : scenarios) {
    std::map<std::string, std::vector<double>> walls;
    std::map<std::string, std::vector<double>> bytes;
    std::map<std::string, bool> failed;
    for (int run = 0; run < o.runs; ++run) {
      for (const Command& c : o.commands) {
        PtyRun r = run_scenario(c.argv, s, o.cols, o.rows, 1);
        if (r.timed_out) {
          failed[c.name] = true;
          continue;
        }
        walls[c.name].push_back(r.wall);
        // With a warm-up, the bytes of the counted keys alone; otherwise the
        // whole run's, less the start-up's below.
        bytes[c.name].push_back(static_cast<double>(s.warmup > 0 ? r.counted : r.bytes));
      }
    }
    if (s.warmup > 0) {
      std::printf("### %s (%zu keys typed first, then %zu counted, then Enter)\n\n", s.name.c_str(),
                  s.warmup, s.key_count);
    } else {
      std::printf("### %s (%zu keys, then Enter)\n\n", s.name.c_str(), s.key_count);
    }
    std::printf(
        "| command | wall ms | bytes/key | write() calls/key | system calls/key | "
        "user-space instructions/key |\n");
    std::printf("|---|---|---|---|---|---|\n");
    double first_wall = -1, first_bytes = -1, first_writes = -1, first_calls = -1, first_ir = -1;
    std::map<std::string, CallsPerKey> calls;
    // The figures of the whole run (strace, callgrind) mean nothing for the
    // counted keys of a run with a warm-up; a paste of a mebibyte under
    // strace stops the program at each of its million reads.
    bool traced = o.strace && s.warmup == 0 && s.key_count <= (64u << 10);
    for (const Command& c : o.commands) {
      double n = static_cast<double>(s.key_count);
      double wall = median(walls[c.name]) * 1000;
      double start_bytes = s.warmup > 0 ? 0 : static_cast<double>(base_run[c.name].bytes);
      double bpk = (median(bytes[c.name]) - start_bytes) / n;
      double ipk = -1;
      if (traced) {
        std::string f = o.outdir + "/strace-" + c.name + "-" + s.tag + ".txt";
        PtyRun r = run_scenario(under_strace(c.argv, f), s, o.cols, o.rows, 5);
        if (!r.timed_out) {
          calls[c.name] = calls_per_key(count_syscalls(f), base_calls[c.name], n);
        }
      }
      if (o.callgrind && s.warmup == 0 && (!s.paste || o.callgrind_paste)) {
        std::string f = o.outdir + "/callgrind-" + c.name + "-" + s.tag + ".out";
        PtyRun r = run_scenario(under_callgrind(c.argv, f), s, o.cols, o.rows, 20);
        if (!r.timed_out) {
          ipk = static_cast<double>(callgrind_total(f) - base_ir[c.name]) / n;
        }
      }
      double wpk = calls.count(c.name) != 0 ? calls[c.name].writes : -1;
      double cpk = calls.count(c.name) != 0 ? calls[c.name].total : -1;
      if (first_wall < 0) {
        first_wall = wall;
        first_bytes = bpk;
        first_writes = wpk;
        first_calls = cpk;
        first_ir = ipk;
      }
      std::string note = failed[c.name] ? " (some runs failed)" : "";
      std::printf("| %s%s | %s%s | %s%s | %s | %s | %s |\n", c.name.c_str(), note.c_str(),
                  fmt(wall, 1).c_str(), ratio(wall, first_wall).c_str(), fmt(bpk, 1).c_str(),
                  ratio(bpk, first_bytes).c_str(),
                  wpk < 0 ? "-" : (fmt(wpk, 2) + ratio(wpk, first_writes)).c_str(),
                  cpk < 0 ? "-" : (fmt(cpk, 2) + ratio(cpk, first_calls)).c_str(),
                  ipk < 0 ? "-" : (fmt(ipk, 0) + ratio(ipk, first_ir)).c_str());
      std::fflush(stdout);
    }
    std::printf("\n");
    if (!calls.empty() && !s.paste) {
      std::printf("System calls per key by call (strace -c, less the run with just Enter):\n\n");
      std::printf("| command | per key |\n|---|---|\n");
      for (const Command& c : o.commands) {
        if (calls.count(c.name) != 0) {
          std::printf("| %s | %s |\n", c.name.c_str(), calls[c.name].by_call.c_str());
        }
      }
      std::printf("\n");
    }
  }
  std::printf("Start-up (just Enter), subtracted above:\n\n");
  std::printf(
      "| command | bytes | write() calls | system calls | user-space instructions |\n"
      "|---|---|---|---|---|\n");
  for (const Command& c : o.commands) {
    long writes = base_calls[c.name].count("write") != 0 ? base_calls[c.name]["write"] : 0;
    std::printf("| %s | %zu | %s | %s | %s |\n", c.name.c_str(), base_run[c.name].bytes,
                o.strace ? std::to_string(writes).c_str() : "-",
                o.strace ? std::to_string(total_calls(base_calls[c.name])).c_str() : "-",
                o.callgrind ? std::to_string(base_ir[c.name]).c_str() : "-");
  }
  std::printf("\n");
  return 0;
}

// ---------------------------------------------------------------------------
// The pipe benchmark.

struct PipeRun {
  double wall = 0;
  double first_output = -1;  // seconds from the exec to the first byte read back (the prompt)
  long maxrss_kib = 0;
  std::size_t consumed = 0;  // input bytes written into the pipe
  std::size_t out = 0;       // bytes read back
  bool timed_out = false;
  int status = 0;
};

// The line is made on the fly from a repeating block, so that this process
// stays small: the child's peak resident memory counts the pages it shares
// with us until it runs the command.
struct LineSource {
  std::string block;  // the text, repeated
  std::size_t size;   // bytes of text; a "\n" follows
  std::size_t total() const { return size + 1; }
  // Up to max bytes from offset at into out; the number written.
  std::size_t fill(std::size_t at, char* out, std::size_t max) const {
    std::size_t n = std::min(max, total() - at);
    for (std::size_t i = 0; i < n;) {
      std::size_t pos = at + i;
      if (pos == size) {
        out[i++] = '\n';
        continue;
      }
      std::size_t off = pos % block.size();
      std::size_t run = std::min({n - i, block.size() - off, size - pos});
      std::memcpy(out + i, block.data() + off, run);
      i += run;
    }
    return n;
  }
};

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Where the child notes the clock at its exec: memory it shares with us.
std::int64_t* exec_clock_slot() {
  static std::int64_t* slot = [] {
    void* m = mmap(nullptr, sizeof(std::int64_t), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      die("cannot map the exec clock");
    }
    return static_cast<std::int64_t*>(m);
  }();
  return slot;
}

// The program argv[0] names, looked up on PATH as the exec would, so that
// the time from the exec holds no failed attempts along PATH.
std::vector<std::string> with_program_path(std::vector<std::string> argv) {
  const char* path = std::getenv("PATH");
  if (argv.empty() || argv[0].find('/') != std::string::npos || path == nullptr) {
    return argv;
  }
  for (const std::string& dir : split(path, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + argv[0];
    if (access(candidate.c_str(), X_OK) == 0) {
      argv[0] = candidate;
      break;
    }
  }
  return argv;
}

// Runs argv with the line on standard input: written into a pipe, or, when
// stdin_file is given, a regular file holding it.
PipeRun run_pipe(const std::vector<std::string>& argv, const LineSource& input, double timeout,
                 const std::string& stdin_file = "") {
  using Kind = harness::Stream::Kind;
  harness::Spawn how = command_spawn(with_program_path(argv));
  how.exec_clock = exec_clock_slot();
  *how.exec_clock = -1;
  how.in = stdin_file.empty() ? harness::Stream{Kind::pipe, {}, -1}
                              : harness::Stream{Kind::path, stdin_file, -1};
  how.out.kind = Kind::pipe;
  how.err.kind = Kind::dev_null;
  Clock::time_point start = Clock::now();
  harness::Process child = harness::spawn(how);
  if (!child.started()) {
    die("cannot start " + argv[0] + ": " + child.error);
  }
  PipeRun r;
  std::size_t offered = 0;
  harness::Source source = [&](char* buf, std::size_t cap) {
    std::size_t n = input.fill(offered, buf, std::min<std::size_t>(cap, 1 << 16));
    offered += n;
    return n;
  };
  harness::Ended e = harness::finish(
      child, stdin_file.empty() ? source : nullptr,
      [&](const char*, std::size_t n) {
        if (r.out == 0 && n > 0 && *how.exec_clock >= 0) {
          r.first_output = static_cast<double>(monotonic_ns() - *how.exec_clock) / 1e9;
        }
        r.out += n;
      },
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout)));
  r.consumed = stdin_file.empty() ? e.written : input.total();
  r.timed_out = e.reaped.timed_out;
  r.status = e.reaped.status;
  r.wall = seconds_since(start);
  r.maxrss_kib = e.reaped.usage.ru_maxrss;
  return r;
}

std::string size_name(std::size_t bytes) {
  if (bytes >= (1u << 30) && bytes % (1u << 30) == 0) {
    return std::to_string(bytes >> 30) + " GiB";
  }
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

// Writes the line of the given size (and its newline) to path.
void write_line_file(const std::string& path, const LineSource& input) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    die("cannot write " + path);
  }
  std::vector<char> chunk(1 << 20);
  for (std::size_t at = 0; at < input.total();) {
    std::size_t n = input.fill(at, chunk.data(), chunk.size());
    for (std::size_t done = 0; done < n;) {
      ssize_t w = write(fd, chunk.data() + done, n - done);
      if (w <= 0) {
        die("cannot write " + path);
      }
      done += static_cast<std::size_t>(w);
    }
    at += n;
  }
  close(fd);
}

// 64 KiB of characters of four bytes each in UTF-8 (emoji and CJK ideographs
// of the supplementary planes), all of them text to every editor.
std::string four_byte_text() {
  std::string s;
  for (std::uint32_t i = 0; s.size() < (1u << 16); ++i) {
    std::uint32_t c = i % 2 == 0 ? 0x1F600 + (i / 2) % 80 : 0x20000 + (i * 37) % 0xA000;
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Rounds of the shortest line, whose runs give the start-up figures.
constexpr int kStartupRounds = 41;

// One table per size (and one more per size of --utf8-sizes, with a line of
// four-byte characters): every command with the line through a pipe, and the
// commands of --file-rows also with it in a regular file. Time ratios are to
// cat's time through the pipe in the same run (the first command); memory is
// also given beyond the command's own start-up (its peak with a line of one
// character).
int pipe_mode(const Options& o) {
  const std::string text = typed_text(1 << 16);
  const std::string wide_text = four_byte_text();
  std::map<std::string, double> startup;  // peak resident bytes with a one-character line
  for (const Command& c : o.commands) {
    PipeRun r = run_pipe(c.argv, LineSource{text, 1}, o.timeout);
    startup[c.name] = static_cast<double>(r.maxrss_kib) * 1024.0;
  }
  struct Line {
    std::size_t size;  // bytes, without the newline
    bool wide;         // four-byte characters instead of ASCII
  };
  std::vector<Line> lines;
  for (std::size_t size : o.pipe_sizes) {
    lines.push_back({size, false});
  }
  for (std::size_t size : o.utf8_sizes) {
    lines.push_back({size / 4 * 4, true});  // whole characters only
  }
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.size < b.size; });
  for (const Line& wanted : lines) {
    const std::size_t size = wanted.size;
    LineSource input{wanted.wide ? wide_text : text, size};
    struct Row {
      std::string name;
      const Command* command;
      bool from_file;
    };
    std::vector<Row> rows;
    for (const Command& c : o.commands) {
      rows.push_back({c.name, &c, false});
      if (std::find(o.file_rows.begin(), o.file_rows.end(), c.name) != o.file_rows.end()) {
        rows.push_back({c.name + " < file", &c, true});
      }
    }
    std::string file = o.outdir + "/pipe-line.txt";
    bool any_file = std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.from_file; });
    if (any_file) {
      write_line_file(file, input);
    }
    // The shortest line's runs take milliseconds and give the start-up
    // figures, whose spread on a shared machine is a tenth of their size:
    // they get enough rounds for a steady median.
    const int rounds = &wanted == &lines.front() ? std::max(o.runs, kStartupRounds) : o.runs;
    std::printf("### One line of %s%s (%zu bytes and its newline)\n\n", size_name(size).c_str(),
                wanted.wide ? " of 4-byte UTF-8" : "", size);
    std::printf("%d alternating runs per row, each round starting one row further on; medians.\n\n",
                rounds);
    std::map<std::string, std::vector<double>> walls;
    std::map<std::string, std::vector<double>> firsts;  // to the first byte of output
    std::map<std::string, std::vector<double>> rss;
    std::map<std::string, std::string> notes;
    for (const Row& row : rows) {
      auto cap = o.size_cap.find(row.command->name);
      if (cap != o.size_cap.end() && size > cap->second) {
        notes[row.name] = "not run: above its cap of " + size_name(cap->second);
      }
    }
    auto measure = [&](const Row& row) {
      PipeRun r = run_pipe(row.command->argv, input, o.timeout, row.from_file ? file : "");
      double taken = static_cast<double>(r.timed_out ? r.consumed : input.total());
      // A stopped run counts at the rate of the part it took.
      walls[row.name].push_back(r.wall * static_cast<double>(input.total()) / taken);
      if (r.first_output >= 0) {
        firsts[row.name].push_back(r.first_output);
      }
      rss[row.name].push_back(static_cast<double>(r.maxrss_kib) * 1024.0);
      if (r.timed_out) {
        notes[row.name] = "timed out after " + fmt(o.timeout, 0) + " s with " +
                          fmt(static_cast<double>(r.consumed) / (1 << 20), 1) +
                          " MiB taken; rate of that part";
      } else if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) {
        notes[row.name] = "exit status " + std::to_string(WEXITSTATUS(r.status));
      } else if (r.out < size) {
        notes[row.name] = "printed only " + std::to_string(r.out) + " bytes";
      }
    };
    auto runs_once = [&](const Row& row) {
      return std::find(o.once.begin(), o.once.end(), row.command->name) != o.once.end();
    };
    auto skipped = [&](const Row& row) {
      return notes[row.name].find("not run") == 0 ||
             notes[row.name].find("timed out") != std::string::npos;
    };
    for (int run = 0; run < rounds; ++run) {
      // Each round starts one row further on, so that no row always follows
      // the same one.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[(i + static_cast<std::size_t>(run)) % rows.size()];
        if (!runs_once(row) && !skipped(row)) {
          measure(row);
        }
      }
    }
    // The commands run once go after all rounds: a peer that leaves a
    // gigabyte of freed memory behind slows whichever run comes next.
    for (const Row& row : rows) {
      if (runs_once(row) && !skipped(row)) {
        measure(row);
      }
    }
    std::printf(
        "| command | wall ms | MB/s | time, x cat's | peak resident memory | memory / line | "
        "beyond start-up / line | note |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    double first = -1;
    for (const Row& row : rows) {
      if (walls[row.name].empty()) {
        std::printf("| %s | - | - | - | - | - | - | %s |\n", row.name.c_str(),
                    notes[row.name].c_str());
        continue;
      }
      double wall = median(walls[row.name]);
      double peak = median(rss[row.name]);
      if (first < 0) {
        first = wall;
      }
      double line = static_cast<double>(size);
      std::printf("| %s | %s | %s | %s | %s MiB | %sx | %sx | %s |\n", row.name.c_str(),
                  fmt(wall * 1000, 1).c_str(),
                  fmt(static_cast<double>(input.total()) / 1e6 / wall, 1).c_str(),
                  fmt(wall / first, 2).c_str(), fmt(peak / (1 << 20), 1).c_str(),
                  fmt(peak / line, 2).c_str(),
                  fmt((peak - startup[row.command->name]) / line, 2).c_str(),
                  notes[row.name].c_str());
      std::fflush(stdout);
    }
    std::printf("\n");
    if (&wanted == &lines.front()) {
      // The shortest line: its time is start-up, and the time to the first
      // byte of output is start-up alone, from the exec to the prompt (to the
      // line, for cat); the fork before it is the harness's, the same for all.
      std::printf("#### Start-up to the prompt, a line of %s\n\n", size_name(size).c_str());
      std::printf(
          "Time from the exec to the first byte of output: the prompt (cat's is the line);"
          " medians.\n\n");
      std::printf("| command | ms to the prompt | x cat's |\n|---|---|---|\n");
      double cat_first = -1;
      for (const Row& row : rows) {
        if (firsts[row.name].empty()) {
          continue;
        }
        double to_prompt = median(firsts[row.name]);
        if (cat_first < 0) {
          cat_first = to_prompt;
        }
        std::printf("| %s | %s | %s |\n", row.name.c_str(), fmt(to_prompt * 1000, 2).c_str(),
                    fmt(to_prompt / cat_first, 2).c_str());
      }
      std::printf("\n");
    }
    if (any_file) {
      unlink(file.c_str());
    }
  }
  std::printf("Start-up peak (a line of one character), subtracted in \"beyond start-up\":\n\n");
  std::printf("| command | peak resident memory |\n|---|---|\n");
  for (const Command& c : o.commands) {
    std::printf("| %s | %s MiB |\n", c.name.c_str(), fmt(startup[c.name] / (1 << 20), 1).c_str());
  }
  std::printf("\n");
  return 0;
}

// "32M" and the like: bytes, with K, M or G for KiB, MiB or GiB.
std::size_t parse_size(const std::string& s) {
  std::size_t n = static_cast<std::size_t>(std::atoll(s.c_str()));
  switch (s.empty() ? ' ' : s.back()) {
    case 'K':
      return n << 10;
    case 'M':
      return n << 20;
    case 'G':
      return n << 30;
    default:
      return n;
  }
}

void usage() {
  std::fprintf(stderr,
               "usage: ptybench pty [--runs N] [--cols C] [--rows R] [--scenarios a,b]\n"
               "                    [--no-strace] [--no-callgrind] [--callgrind-paste]\n"
               "                    [--outdir DIR] NAME=COMMAND...\n"
               "       ptybench pipe [--runs N] [--sizes S,S...] [--utf8-sizes S,S...]\n"
               "                     [--timeout S] [--cap NAME=S]...\n"
               "                     [--file-rows NAME,NAME] [--once NAME]... [--outdir DIR]\n"
               "                     NAME=COMMAND...\n"
               "       (sizes in bytes, or with a suffix K, M or G for KiB, MiB, GiB)\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
  }
  signal(SIGPIPE, SIG_IGN);
  std::string mode = argv[1];
  Options o;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
      }
      return argv[++i];
    };
    if (a == "--runs") {
      o.runs = std::atoi(value().c_str());
    } else if (a == "--cols") {
      o.cols = std::atoi(value().c_str());
    } else if (a == "--rows") {
      o.rows = std::atoi(value().c_str());
    } else if (a == "--scenarios") {
      o.scenarios = split(value(), ',');
    } else if (a == "--no-strace") {
      o.strace = false;
    } else if (a == "--no-callgrind") {
      o.callgrind = false;
    } else if (a == "--callgrind-paste") {
      o.callgrind_paste = true;
    } else if (a == "--outdir") {
      o.outdir = value();
    } else if (a == "--size" || a == "--sizes") {
      o.pipe_sizes.clear();
      for (const std::string& size : split(value(), ',')) {
        o.pipe_sizes.push_back(parse_size(size));
      }
    } else if (a == "--utf8-sizes") {
      for (const std::string& size : split(value(), ',')) {
        o.utf8_sizes.push_back(parse_size(size));
      }
    } else if (a == "--cap") {
      std::string v = value();
      std::size_t eq = v.find('=');
      if (eq == std::string::npos) {
        usage();
      }
      o.size_cap[v.substr(0, eq)] = parse_size(v.substr(eq + 1));
    } else if (a == "--once") {
      o.once.push_back(value());
    } else if (a == "--file-rows") {
      o.file_rows = split(value(), ',');
    } else if (a == "--timeout") {
      o.timeout = std::atof(value().c_str());
    } else if (a.find('=') != std::string::npos && a[0] != '-') {
      std::size_t eq = a.find('=');
      o.commands.push_back(Command{a.substr(0, eq), split(a.substr(eq + 1), ' ')});
    } else {
      usage();
    }
  }
  if (o.commands.empty()) {
    usage();
  }
  if (mode == "pty") {
    return pty_mode(o);
  }
  if (mode == "pipe") {
    return pipe_mode(o);
  }
  usage();
}
