#include "tests/e2e/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace e2e {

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

Reaped reap(pid_t pid, Deadline deadline) {
  Reaped r;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (poll(&p, 1, milliseconds_until(deadline)) < 0 && errno == EINTR) {
    }
    close(pidfd);
  }
  if (wait4(pid, &r.status, WNOHANG, &r.usage) == pid) {
    return r;
  }
  r.timed_out = true;
  kill(pid, SIGKILL);
  while (wait4(pid, &r.status, 0, &r.usage) < 0 && errno == EINTR) {
  }
  return r;
}

void kill_and_reap(pid_t pid) {
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Child::Child(Stdin in_kind, Stdout out_kind, const std::vector<std::string>& args,
             const char* program, const std::string& file_text) {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2];
  int child_in = -1;
  int child_out = -1;
  if (pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return;
  }
  if (in_kind == Stdin::pipe) {
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0) << std::strerror(errno);
    child_in = in[0];
  } else if (in_kind == Stdin::directory) {
    child_in = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(child_in, 0) << std::strerror(errno);
  } else if (in_kind == Stdin::file) {
    // A file without a name, gone with its last descriptor.
    child_in = open(P_tmpdir, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    EXPECT_GE(child_in, 0) << std::strerror(errno);
    EXPECT_EQ(write(child_in, file_text.data(), file_text.size()),
              static_cast<ssize_t>(file_text.size()));
    EXPECT_EQ(lseek(child_in, 0, SEEK_SET), 0);
  }
  if (out_kind == Stdout::pipe || out_kind == Stdout::nonblocking_pipe) {
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0) << std::strerror(errno);
    child_out = out[1];
    if (out_kind == Stdout::nonblocking_pipe) {
      EXPECT_EQ(fcntl(child_out, F_SETFL, O_NONBLOCK), 0) << std::strerror(errno);
    }
  } else if (out_kind == Stdout::dev_full) {
    child_out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(child_out, 0) << std::strerror(errno);
  }
  // Everything the child needs is prepared before fork.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  pid = fork();
  if (pid == 0) {
    // Lifted above 2 first: with a descriptor 0 to 2 closed in the runner, a
    // pipe end may have one of those numbers, and a dup2 could overwrite it.
    int from[3] = {child_in < 0 ? -1 : fcntl(child_in, F_DUPFD_CLOEXEC, 3),
                   child_out < 0 ? -1 : fcntl(child_out, F_DUPFD_CLOEXEC, 3),
                   fcntl(err[1], F_DUPFD_CLOEXEC, 3)};
    for (int fd = 0; fd < 3; ++fd) {
      if (from[fd] < 0) {
        close(fd);
      } else {
        dup2(from[fd], fd);
      }
    }
    // The test runner's signal mask is not the program's.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int fd : {child_in, child_out, err[1]}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  to_stdin = in[1];
  from_stdout = out[0];
  from_stderr = err[0];
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
}

Child::~Child() {
  if (pid > 0) {
    kill_and_reap(pid);
  }
  for (int fd : {to_stdin, from_stdout, from_stderr}) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

Source bytes(std::string text) {
  return [text = std::move(text), at = std::size_t{0}](char* buf, std::size_t cap) mutable {
    std::size_t n = std::min(cap, text.size() - at);
    std::memcpy(buf, text.data() + at, n);
    at += n;
    return n;
  };
}

Sink into(std::string& out) {
  return [&out](const char* b, std::size_t n) { out.append(b, n); };
}

namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

Ended finish(Child& child, const Source& source, const Sink& sink, Deadline deadline) {
  Ended ended;
  if (child.pid <= 0) {
    return ended;
  }
  signal(SIGPIPE, SIG_IGN);  // a program that stops reading must not end the runner
  if (child.to_stdin >= 0) {
    fcntl(child.to_stdin, F_SETFL, O_NONBLOCK);
  }
  std::vector<char> pending(1 << 20);
  std::size_t pending_at = 0;
  std::size_t pending_end = 0;
  bool timed_out = false;
  while (child.to_stdin >= 0 || child.from_stdout >= 0 || child.from_stderr >= 0) {
    if (child.to_stdin >= 0 && pending_at == pending_end) {
      pending_at = 0;
      pending_end = source ? source(pending.data(), pending.size()) : 0;
      if (pending_end == 0) {
        close_fd(child.to_stdin);
        continue;
      }
    }
    pollfd fds[3] = {{child.to_stdin, POLLOUT, 0},
                     {child.from_stdout, POLLIN, 0},
                     {child.from_stderr, POLLIN, 0}};
    int ready = poll(fds, 3, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    if (fds[0].revents != 0) {
      ssize_t n = write(child.to_stdin, pending.data() + pending_at, pending_end - pending_at);
      if (n > 0) {
        pending_at += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        close_fd(child.to_stdin);  // the program has stopped reading
      }
    }
    char buf[1 << 16];
    for (int i : {1, 2}) {
      int& fd = i == 1 ? child.from_stdout : child.from_stderr;
      if (fds[i].revents == 0) {
        continue;
      }
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        if (i == 2) {
          ended.err.append(buf, static_cast<std::size_t>(n));
        } else if (sink) {
          sink(buf, static_cast<std::size_t>(n));
        }
      } else if (n == 0 || errno != EINTR) {
        close_fd(fd);
      }
    }
  }
  close_fd(child.to_stdin);
  close_fd(child.from_stdout);
  close_fd(child.from_stderr);
  ended.reaped = reap(child.pid, timed_out ? Clock::now() : deadline);
  ended.reaped.timed_out = ended.reaped.timed_out || timed_out;
  child.pid = -1;
  return ended;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace e2e
