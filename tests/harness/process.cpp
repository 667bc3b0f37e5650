// Starting a child (a program, or a function in a forked copy), its streams
// and terminal, and waiting for it, killing it at a deadline.
#include "tests/harness/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

extern char** environ;

namespace harness {

int milliseconds_until(Deadline d) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

bool Reaped::exited_with(int code) const {
  return !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

std::string describe_status(const Reaped& r) {
  std::ostringstream os;
  if (r.timed_out) {
    os << "still running at the deadline (killed); ";
  }
  if (WIFEXITED(r.status)) {
    os << "exit " << WEXITSTATUS(r.status);
  } else if (WIFSIGNALED(r.status)) {
    os << "signal " << WTERMSIG(r.status);
  } else {
    os << "status " << r.status;
  }
  return os.str();
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// The child's side of the three streams, worked out before fork.
constexpr int kInherit = -2;

struct Prepared {
  int child_fd[3] = {-1, -1, -1};  // what becomes 0, 1 and 2; -1 closed, kInherit untouched
  std::vector<int> child_only;     // opened for the child: closed in the caller after fork
  std::vector<int> caller_only;    // the caller's ends: closed in the child
  std::vector<std::string> env;    // the child's environment, as NAME=value
  std::vector<std::string> argv;   // the program and its arguments
  std::string cannot_run;          // the start of the message when exec fails
};

// Opens what stream `which` (0, 1, 2) of the child needs; false with
// p.error set when it cannot.
bool prepare_stream(const Stream& s, int which, Process& p, Prepared& prep) {
  auto fail = [&](const char* what) {
    p.error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  int& child = prep.child_fd[which];
  switch (s.kind) {
    case Stream::Kind::inherit:
      child = kInherit;
      return true;
    case Stream::Kind::closed:
      child = -1;
      return true;
    case Stream::Kind::pipe:
    case Stream::Kind::nonblocking_pipe: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) {
        return fail("pipe2");
      }
      // Standard input is read by the child; the other two are written.
      int theirs = which == 0 ? ends[0] : ends[1];
      int ours = which == 0 ? ends[1] : ends[0];
      if (s.kind == Stream::Kind::nonblocking_pipe && fcntl(theirs, F_SETFL, O_NONBLOCK) != 0) {
        return fail("fcntl");
      }
      child = theirs;
      prep.child_only.push_back(theirs);
      prep.caller_only.push_back(ours);
      (which == 0 ? p.in : which == 1 ? p.out : p.err) = ours;
      return true;
    }
    case Stream::Kind::dev_null:
      child = open("/dev/null", O_RDWR | O_CLOEXEC);
      break;
    case Stream::Kind::dev_full:
      child = open("/dev/full", (which == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      break;
    case Stream::Kind::directory:
      child = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      break;
    case Stream::Kind::text: {
      // A file without a name, gone with its last descriptor: nothing is
      // left behind in the folder, whatever happens to the run.
      child = open(P_tmpdir, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
      if (child < 0) {
        return fail("open(O_TMPFILE)");
      }
      prep.child_only.push_back(child);
      std::size_t done = 0;
      while (done < s.text.size()) {
        ssize_t n = write(child, s.text.data() + done, s.text.size() - done);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          return fail("write");
        }
        done += static_cast<std::size_t>(n);
      }
      if (lseek(child, 0, SEEK_SET) != 0) {
        return fail("lseek");
      }
      return true;
    }
    case Stream::Kind::path:
      child = open(s.text.c_str(), O_RDONLY | O_CLOEXEC);
      break;
    case Stream::Kind::descriptor:
      child = s.fd;
      return true;
    case Stream::Kind::terminal:
      if (p.slave < 0) {
        errno = EINVAL;
        return fail("a terminal stream without a terminal");
      }
      child = p.slave;
      return true;
  }
  if (child < 0) {
    return fail("open");
  }
  prep.child_only.push_back(child);
  return true;
}

// Everything up to fork: the terminal, the streams, the environment.
bool prepare(const Spawn& how, Process& p, Prepared& prep) {
  if (how.terminal) {
    winsize ws{};
    ws.ws_row = how.terminal->rows;
    ws.ws_col = how.terminal->cols;
    termios attrs{};
    termios* tp = nullptr;
    if (how.terminal->attrs) {
      attrs = *how.terminal->attrs;
      tp = &attrs;
    }
    if (openpty(&p.master, &p.slave, nullptr, tp, &ws) != 0) {
      p.error = std::string("openpty: ") + std::strerror(errno);
      return false;
    }
    fcntl(p.master, F_SETFD, FD_CLOEXEC);
    fcntl(p.slave, F_SETFD, FD_CLOEXEC);
    fcntl(p.master, F_SETFL, fcntl(p.master, F_GETFL) | O_NONBLOCK);
    tcgetattr(p.master, &p.attrs_at_start);
    prep.caller_only.push_back(p.master);
    if (!how.terminal->keep_slave) {
      prep.child_only.push_back(p.slave);
    }
  }
  const Stream* streams[3] = {&how.in, &how.out, &how.err};
  for (int i = 0; i < 3; ++i) {
    if (!prepare_stream(*streams[i], i, p, prep)) {
      return false;
    }
  }
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool drop = std::find(how.unset_env.begin(), how.unset_env.end(), name) != how.unset_env.end();
    for (const auto& [k, v] : how.env) {
      drop = drop || k == name;
    }
    if (!drop) {
      prep.env.push_back(entry);
    }
  }
  for (const auto& [k, v] : how.env) {
    prep.env.push_back(k + "=" + v);
  }
  prep.argv = how.argv;
  if (!prep.argv.empty()) {
    prep.cannot_run = "cannot run " + prep.argv[0] + ": ";
  }
  return true;
}

// Closes what was opened for a child that will not be started.
void abandon(Process& p, const Prepared& prep) {
  for (int fd : prep.child_only) {
    if (fd == p.slave) {
      p.slave = -1;
    }
    close(fd);
  }
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

// In the child, after fork: only system calls from here on.
void enter_child(const Spawn& how, const Prepared& prep, int slave, bool close_originals) {
  for (int fd : prep.caller_only) {
    close(fd);
  }
  if (how.terminal) {
    setsid();
    if (how.terminal->controlling) {
      ioctl(slave, TIOCSCTTY, 0);
    }
    if (how.terminal->nonblocking) {
      fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    }
  }
  // Lifted above 2 first: with a descriptor 0 to 2 closed in the caller, a
  // pipe end may have one of those numbers, and a dup2 could overwrite it.
  int lifted[3];
  for (int fd = 0; fd < 3; ++fd) {
    int from = prep.child_fd[fd];
    lifted[fd] = from >= 0 ? fcntl(from, F_DUPFD_CLOEXEC, 3) : from;
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (lifted[fd] == kInherit) {
      continue;
    }
    if (lifted[fd] < 0) {
      close(fd);
    } else {
      dup2(lifted[fd], fd);
    }
  }
  if (close_originals) {
    // No exec will close them: the child keeps only its 0, 1 and 2.
    for (int fd = 0; fd < 3; ++fd) {
      if (lifted[fd] >= 3) {
        close(lifted[fd]);
      }
    }
    for (int fd : prep.child_only) {
      if (fd > 2) {
        close(fd);
      }
    }
  }
  if (how.reset_signals) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD, SIGHUP}) {
      signal(s, SIG_DFL);
    }
  }
  for (int s : how.ignored_signals) {
    signal(s, SIG_IGN);
  }
}

[[noreturn]] void exec_program(const Spawn& how, const Prepared& prep, char* const* argv,
                               char* const* envp) {
  if (how.exec_clock != nullptr) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    *how.exec_clock = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }
  execvpe(argv[0], argv, envp);
  // Said on standard error, so that a test or a table shows why.
  int error = errno;
  const char* why = std::strerror(error);
  ssize_t ignored = write(2, prep.cannot_run.data(), prep.cannot_run.size());
  ignored = write(2, why, std::strlen(why));
  ignored = write(2, "\n", 1);
  (void)ignored;  // nothing more can be done about a failed report
  _exit(127);
}

// With through_parent: runs the program as a child of this (already forked)
// process, tells the caller its pid through report, waits and passes its
// status on.
[[noreturn]] void run_through_parent(const Spawn& how, const Prepared& prep, char* const* argv,
                                     char* const* envp, int report) {
  pid_t inner = fork();
  if (inner == 0) {
    close(report);
    if (how.program_own_group) {
      // As a shell starts a job: its own group, given the terminal (with
      // SIGTTOU ignored, since the group is not in the foreground yet).
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpid());
      signal(SIGTTOU, SIG_DFL);
    }
    exec_program(how, prep, argv, envp);
  }
  ssize_t w = write(report, &inner, sizeof inner);
  (void)w;  // on a failed report the caller takes this process for the program
  close(report);
  int st = 0;
  while (waitpid(inner, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(st)) {
    _exit(128 + WTERMSIG(st));
  }
  _exit(WEXITSTATUS(st));
}

// In the caller, after fork: closes what only the child needs.
void after_fork(Process& p, const Prepared& prep) {
  for (int fd : prep.child_only) {
    close(fd);
  }
  if (p.slave >= 0 &&
      std::find(prep.child_only.begin(), prep.child_only.end(), p.slave) != prep.child_only.end()) {
    p.slave = -1;
  }
  p.program = p.pid;
}

int open_pidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

Process spawn(const Spawn& how) {
  Process p;
  Prepared prep;
  if (how.argv.empty()) {
    p.error = "nothing to run";
    return p;
  }
  if (!prepare(how, p, prep)) {
    abandon(p, prep);
    return p;
  }
  std::vector<char*> argv = pointers(prep.argv);
  std::vector<char*> envp = pointers(prep.env);
  int report[2] = {-1, -1};
  if (how.through_parent && pipe2(report, O_CLOEXEC) != 0) {
    p.error = std::string("pipe2: ") + std::strerror(errno);
    abandon(p, prep);
    return p;
  }
  p.pid = fork();
  if (p.pid == 0) {
    if (report[0] >= 0) {
      close(report[0]);
    }
    enter_child(how, prep, p.slave, false);
    if (how.through_parent) {
      run_through_parent(how, prep, argv.data(), envp.data(), report[1]);
    }
    exec_program(how, prep, argv.data(), envp.data());
  }
  if (p.pid < 0) {
    p.error = std::string("fork: ") + std::strerror(errno);
    for (int fd : report) {
      close_fd(fd);
    }
    abandon(p, prep);
    return p;
  }
  after_fork(p, prep);
  p.pidfd_ = open_pidfd(p.pid);
  if (how.through_parent) {
    close(report[1]);
    pid_t inner = -1;
    ssize_t n = 0;
    do {
      n = read(report[0], &inner, sizeof inner);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof inner)) {
      p.program = inner;
    }
    close(report[0]);
  }
  return p;
}

Process spawn_function(const Spawn& how, const std::function<int()>& body) {
  Process p;
  Prepared prep;
  if (!prepare(how, p, prep)) {
    abandon(p, prep);
    return p;
  }
  p.pid = fork();
  if (p.pid == 0) {
    enter_child(how, prep, p.slave, true);
    _exit(body());
  }
  if (p.pid < 0) {
    p.error = std::string("fork: ") + std::strerror(errno);
    abandon(p, prep);
    return p;
  }
  after_fork(p, prep);
  p.pidfd_ = open_pidfd(p.pid);
  return p;
}

// ---------------------------------------------------------------- Process

Process::~Process() {
  release();
}

Process::Process(Process&& other) noexcept {
  *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid = std::exchange(other.pid, -1);
    program = std::exchange(other.program, -1);
    in = std::exchange(other.in, -1);
    out = std::exchange(other.out, -1);
    err = std::exchange(other.err, -1);
    master = std::exchange(other.master, -1);
    slave = std::exchange(other.slave, -1);
    attrs_at_start = other.attrs_at_start;
    error = std::move(other.error);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    reaped_as_ = other.reaped_as_;
  }
  return *this;
}

void Process::release() {
  if (pid > 0 && !reaped_) {
    kill_all();
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    take_status(st, ru);
  }
  for (int* fd : {&in, &out, &err, &master, &slave, &pidfd_}) {
    close_fd(*fd);
  }
}

void Process::take_status(int status, const rusage& usage) {
  reaped_ = true;
  reaped_as_.status = status;
  reaped_as_.usage = usage;
}

bool Process::try_reap() {
  if (reaped_ || pid <= 0) {
    return reaped_;
  }
  int st = 0;
  rusage ru{};
  if (wait4(pid, &st, WNOHANG, &ru) == pid) {
    take_status(st, ru);
  }
  return reaped_;
}

void Process::kill_all() {
  if (pid <= 0 || reaped_) {
    return;
  }
  if (program > 0 && program != pid) {
    kill(program, SIGKILL);
  }
  kill(pid, SIGKILL);
}

Reaped Process::wait(Deadline deadline) {
  while (!try_reap() && pid > 0) {
    if (Clock::now() >= deadline) {
      kill_all();
      int st = 0;
      rusage ru{};
      while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
      }
      take_status(st, ru);
      reaped_as_.timed_out = true;
      break;
    }
    // Without a process descriptor there is nothing to wake on: look again
    // shortly.
    pollfd pfd{pidfd_, POLLIN, 0};
    int wait_ms = milliseconds_until(deadline);
    if (pidfd_ >= 0) {
      poll(&pfd, 1, std::max(1, wait_ms));
    } else {
      poll(nullptr, 0, std::clamp(wait_ms, 1, 5));
    }
  }
  return reaped_as_;
}

std::optional<int> Process::wait_stopped(Deadline deadline) {
  for (;;) {
    if (reaped_ || pid <= 0) {
      return std::nullopt;
    }
    int st = 0;
    rusage ru{};
    pid_t w = wait4(pid, &st, WUNTRACED | WNOHANG, &ru);
    if (w == pid) {
      if (!WIFSTOPPED(st)) {
        take_status(st, ru);
      }
      return st;
    }
    if (w < 0 || Clock::now() >= deadline) {
      return std::nullopt;
    }
    // A stop makes nothing readable on the process descriptor.
    poll(nullptr, 0, 1);
  }
}

}  // namespace harness
