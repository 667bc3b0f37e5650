// Feeding a started child and reading it back under a deadline: the
// standard input source, the output sinks, and the loop that runs both.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tests/harness/process.hpp"

namespace harness {

namespace {

// Moves a child's standard streams through one poll loop, so that a full pipe in one direction
// does not hold up the others. finish pulls blocks from a Source, hands output to a Sink and
// gathers standard error, then has Process::wait reap the child. A descriptor set to -1 marks a
// finished stream, and the loop ends when all three are.
void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

}  // namespace

Source bytes(std::string text) {
  // The position lives in the closure: "abcde" read with a capacity of 2 gives 2, 2, 1 and then 0
  // bytes, which finish takes as the end.
  return [text = std::move(text), at = std::size_t{0}](char* buf, std::size_t cap) mutable {
    std::size_t n = std::min(cap, text.size() - at);
    std::memcpy(buf, text.data() + at, n);
    at += n;
    return n;
  };
}

Sink into(std::string& out) {
  // Holds a reference, so the string must outlive the sink.
  return [&out](const char* b, std::size_t n) { out.append(b, n); };
}

Drained drain(int fd, const Sink& sink) {
  Drained d;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      if (sink) {
        sink(buf, static_cast<std::size_t>(n));
      }
      d.bytes += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Nothing more for now, but the stream is still open: ended stays false.
    if (n < 0 && errno == EAGAIN) {
      return d;
    }
    d.ended = true;  // end of file, or EIO: every slave descriptor is closed
    return d;
  }
}

Ended finish(Process& child, const Source& source, const Sink& sink, Deadline deadline) {
  Ended ended;
  if (!child.started()) {
    return ended;
  }
  signal(SIGPIPE, SIG_IGN);  // a program that stops reading must not end the caller
  if (child.in >= 0) {
    fcntl(child.in, F_SETFL, O_NONBLOCK);
  }
  std::vector<char> pending(1 << 16);
  std::size_t pending_at = 0;
  std::size_t pending_end = 0;
  bool timed_out = false;
  while (child.in >= 0 || child.out >= 0 || child.err >= 0) {
    // Refilled only once the whole block is written; after a write of 4096 out of 65536 bytes, the
    // next one resumes at 4096.
    if (child.in >= 0 && pending_at == pending_end) {
      pending_at = 0;
      pending_end = source ? source(pending.data(), pending.size()) : 0;
      if (pending_end == 0) {
        close_fd(child.in);
        continue;
      }
    }
    // poll skips negative descriptors and zeroes their revents, so finished streams can stay in
    // the array.
    pollfd fds[3] = {{child.in, POLLOUT, 0}, {child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    int ready = poll(fds, 3, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      timed_out = true;
      break;
    }
    if (fds[0].revents != 0) {
      ssize_t n = write(child.in, pending.data() + pending_at, pending_end - pending_at);
      if (n > 0) {
        pending_at += static_cast<std::size_t>(n);
        ended.written += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        close_fd(child.in);  // the program has stopped reading
      }
    }
    char buf[1 << 16];
    for (int i : {1, 2}) {
      int& fd = i == 1 ? child.out : child.err;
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
  close_fd(child.in);
  close_fd(child.out);
  close_fd(child.err);
  // After a timeout, a child still running is killed at once; one that has already ended keeps its
  // own status but is still marked timed_out.
  ended.reaped = child.wait(timed_out ? Clock::now() : deadline);
  ended.reaped.timed_out = ended.reaped.timed_out || timed_out;
  return ended;
}

}  // namespace harness
