// The input side of the console: what a failed read of standard input means
// (a signal, a non-blocking descriptor, or the real end), the unbuffered
// reading of a terminal, and the hand-over of unread input at exit.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "runtime/console.hpp"
#include "runtime/input_buffer.hpp"

namespace zem::console {

namespace {

// The stream's descriptor, read from the stream itself where the C library
// lets it be: a call for it on every key's read and wait costs more than
// the look.
int descriptor_of(std::FILE* stream) {
#if defined(__GLIBC__)
  return stream->_fileno;
#else
  return fileno_unlocked(stream);
#endif
}

// Per thread: a read may run on any thread, and its hook is its own.
thread_local InterruptedReadHook g_interrupted_hook = nullptr;
thread_local void* g_interrupted_context = nullptr;

// The stream made unbuffered last, so that later reads do not ask again.
std::FILE* g_unbuffered = nullptr;

}  // namespace

OnInterruptedRead::OnInterruptedRead(InterruptedReadHook hook, void* context)
    : saved_hook_(g_interrupted_hook), saved_context_(g_interrupted_context) {
  g_interrupted_hook = hook;
  g_interrupted_context = context;
}

OnInterruptedRead::~OnInterruptedRead() {
  g_interrupted_hook = saved_hook_;
  g_interrupted_context = saved_context_;
}

bool retry_read(int fd, int error) {
  if (error == EINTR) {
    if (g_interrupted_hook != nullptr) {
      g_interrupted_hook(g_interrupted_context);
    }
    return true;
  }
  if ((error == EAGAIN || error == EWOULDBLOCK) && fd >= 0) {
    // A descriptor some earlier program left non-blocking: wait for input as
    // a blocking read would have. A signal during the wait is an
    // interruption like any other.
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (poll(&p, 1, -1) < 0 && errno == EINTR && g_interrupted_hook != nullptr) {
      g_interrupted_hook(g_interrupted_context);
    }
    return true;
  }
  return false;
}

std::int32_t input_character_after_eof(std::FILE* stream) {
  for (;;) {
    // The end of the file is final; only a failed read may be tried again.
    if (feof_unlocked(stream) != 0 || ferror_unlocked(stream) == 0) {
      return -1;
    }
    if (!retry_read(fileno(stream), errno)) {
      return -1;
    }
    clearerr_unlocked(stream);
    std::int32_t c = getc_unlocked(stream);
    if (c != EOF) {
      return c;
    }
  }
}

std::int32_t input_character_refill(std::FILE* stream) {
  if (stream == g_unbuffered) {
    int fd = descriptor_of(stream);
    for (;;) {
      unsigned char byte = 0;
      ssize_t n = read(fd, &byte, 1);
      if (n == 1) {
        return byte;
      }
      if (n == 0 || !retry_read(fd, errno)) {
        return -1;
      }
    }
  }
  std::int32_t c = getc_unlocked(stream);
  return c != EOF ? c : input_character_after_eof(stream);
}

int input_direct_descriptor() {
  std::FILE* stream = stdin;
  if (stream != g_unbuffered || stream->_IO_read_ptr < stream->_IO_read_end) {
    return -1;
  }
  return descriptor_of(stream);
}

void unbuffer_terminal_input() {
  std::FILE* stream = stdin;
  if (stream == g_unbuffered) {
    return;
  }
  // Bytes the stream holds already would be lost by the change (the C
  // library cannot put them back into a terminal), so a stream that holds
  // some keeps its buffer.
  bool holds_bytes = stream->_IO_read_ptr < stream->_IO_read_end;
  int fd = fileno_unlocked(stream);
  if (fd < 0 || holds_bytes || isatty(fd) == 0) {
    return;
  }
  if (std::setvbuf(stream, nullptr, _IONBF, 0) == 0) {
    g_unbuffered = stream;
  }
}

void unbuffer_waited_input() {
  std::FILE* stream = stdin;
  int fd = fileno_unlocked(stream);
  struct stat st {};
  if (stream == g_unbuffered || fd < 0 || stream->_IO_read_ptr < stream->_IO_read_end ||
      fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || isatty(fd) != 0) {
    return;
  }
  (void)std::setvbuf(stream, nullptr, _IONBF, 0);
}

void enlarge_input_pipe() {
  enlarge_pipe(fileno_unlocked(stdin));
}

std::int32_t input_waiting() {
  int fd = fileno_unlocked(stdin);
  int n = 0;
  if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0 || n < 0) {
    return 0;
  }
  return n;
}

bool input_within(int milliseconds) {
  std::FILE* stream = stdin;
  int fd = fileno_unlocked(stream);
  if (fd < 0 || stream->_IO_read_ptr < stream->_IO_read_end) {
    return true;
  }
  struct pollfd p {
    fd, POLLIN, 0
  };
  return poll(&p, 1, milliseconds) > 0;
}

bool input_ready() {
  return input_within(0);
}

namespace {

// A wait that ends sooner than this found input there already. One that
// finds it takes a microsecond or two in the kernel; a wait for a key typed,
// or sent by a program once the editor is idle, takes far longer.
constexpr std::int64_t kFoundWithinNs = 50'000;

// poll with no timeout, saying whether it returned without waiting. Linux's
// ppoll writes back what is left of its timeout: what the wait took in the
// kernel, without the time a tracer or the scheduler takes around the call
// (a clock read around it counts those, and took every wait under strace
// for one that waited). Elsewhere every wait counts as one that found input.
int poll_at_length(struct pollfd* p, nfds_t n, bool* found) {
#if defined(__linux__) && defined(SYS_ppoll)
  constexpr long kDay = 86400;
  for (;;) {
    struct timespec left {
      kDay, 0
    };
    // A null signal mask: the size of the kernel's mask is not looked at.
    long got = syscall(SYS_ppoll, p, n, &left, nullptr, std::size_t{8});
    if (got == 0) {
      continue;  // a day without input: wait on
    }
    std::int64_t taken = (kDay - left.tv_sec) * 1'000'000'000 - left.tv_nsec;
    *found = taken < kFoundWithinNs;
    return static_cast<int>(got);
  }
#else
  *found = true;
  return poll(p, n, -1);
#endif
}

}  // namespace

bool wait_for_input(int wake, bool* found) {
  std::FILE* stream = stdin;
  int fd = descriptor_of(stream);
  bool ignored = true;
  found = found != nullptr ? found : &ignored;
  *found = true;
  if (fd < 0 || stream->_IO_read_ptr < stream->_IO_read_end) {
    return true;
  }
  struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  if (poll_at_length(p, wake >= 0 ? 2 : 1, found) < 0) {
    return false;
  }
  // The input first: a key that came with the note is read after the
  // redraw the note asks for, which the caller makes when this says false.
  return p[1].revents == 0 || wake < 0;
}

std::int32_t wait_for_input_within(int wake, std::int32_t timeout_ms) {
  std::FILE* stream = stdin;
  int fd = fileno_unlocked(stream);
  if (fd < 0 || stream->_IO_read_ptr < stream->_IO_read_end) {
    return 1;
  }
  struct pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  int n = poll(p, wake >= 0 ? 2 : 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (n < 0) {
    return -1;
  }
  if (n == 0) {
    return 0;
  }
  return p[0].revents != 0 ? 1 : -1;
}

void return_unread_input() {
  std::FILE* stream = stdin;
  int fd = fileno_unlocked(stream);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return;
  }
  // Flushing a stream that reads a seekable file sets the file's offset to
  // the stream's position; a failure leaves the offset where it was, which
  // is all the program could do anyway.
  (void)fflush_unlocked(stream);
}

}  // namespace zem::console
