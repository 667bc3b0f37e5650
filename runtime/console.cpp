#include "runtime/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/single_threaded.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "runtime/fatal.hpp"
#include "runtime/seams.hpp"
#include "runtime/string.hpp"

namespace zem {

namespace {

// Writes to standard output from this size on (a long line) go through a pipe
// enlarged first.
constexpr std::size_t kLongWrite = std::size_t{256} << 10;

// The first error of a write to standard output, 0 while there was none.
int g_stdout_error = 0;

void note_stdout_error(int error) {
  if (g_stdout_error == 0) {
    g_stdout_error = error != 0 ? error : EIO;
  }
}

// A failed write to the process's standard output stream (one a test put in
// its place is the test's business).
void note_stream_error(std::FILE* stream) {
  if (stream == stdout && std::ferror(stream) != 0) {
    note_stdout_error(errno);
  }
}

// What a write of the patient standard output has handed over so far, while
// one is under way: a fatal-signal report that interrupts it must not write
// those bytes again.
const char* volatile g_stdout_writing = nullptr;
volatile std::size_t g_stdout_written = 0;

// The write beneath a patient stream: all of the bytes, or an error.
ssize_t write_fully(void* cookie, const char* buf, std::size_t size) {
  const int fd = *static_cast<const int*>(cookie);
  int error = 0;
  std::size_t done = 0;
  if (fd == 1) {
    g_stdout_written = 0;
    g_stdout_writing = buf;
    done = write_to_descriptor(fd, buf, size, &error, &g_stdout_written);
    g_stdout_writing = nullptr;
  } else {
    done = write_to_descriptor(fd, buf, size, &error);
  }
  if (error == 0) {
    return static_cast<ssize_t>(done);
  }
  if (fd == 1) {
    note_stdout_error(error);
  }
  return done > 0 ? static_cast<ssize_t>(done) : -1;
}

// The descriptors of the patient streams, which their cookies point to.
int g_stdout_fd = 1;
int g_stderr_fd = 2;
// The patient standard output, once it is in place.
std::FILE* g_patient_stdout = nullptr;

// A stream over *fd whose writes hand over every byte (write_fully); fully
// buffered in buffer, or unbuffered when buffer is null.
std::FILE* open_patient_stream(int* fd, char* buffer, std::size_t size) {
  std::FILE* stream =
      fopencookie(fd, "w", cookie_io_functions_t{nullptr, write_fully, nullptr, nullptr});
  if (stream != nullptr) {
    if (buffer != nullptr) {
      std::setvbuf(stream, buffer, _IOFBF, size);
    } else {
      std::setvbuf(stream, nullptr, _IONBF, 0);
    }
  }
  return stream;
}

}  // namespace

// A signal that interrupts the write, and a non-blocking descriptor that is
// full, only delay it: the C library's own writer would give up on either and
// drop the rest of its buffer.
std::size_t write_to_descriptor(int fd, const char* bytes, std::size_t size, int* error,
                                volatile std::size_t* progress) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      if (progress != nullptr) {
        *progress = done;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      // Woken by room, by an error (which the next write reports) or by a
      // signal; each is followed by another write.
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) {
        continue;
      }
    }
    // A real error (or a write of nothing, which no descriptor should give).
    if (error != nullptr) {
      *error = n < 0 ? errno : EIO;
    }
    break;
  }
  return done;
}

namespace {

// Streams a test writes the console's output to in place of the process's;
// null for the process's own. (Standard input itself is replaced instead: a
// test framework reports on standard output, and reads nothing.)
std::FILE* g_test_out = nullptr;
std::FILE* g_test_err = nullptr;
// The process's standard input while a test's stream stands in for it.
std::FILE* g_process_stdin = nullptr;

std::FILE* out_stream() {
  return g_test_out != nullptr ? g_test_out : stdout;
}

std::FILE* err_stream() {
  return g_test_err != nullptr ? g_test_err : stderr;
}

// The batch this thread collects its output in, if any.
thread_local console::OutputBatch* t_batch = nullptr;

// Writes bytes into the stream. A stream that takes nothing (closed
// descriptor, full disk) will take nothing on a retry either: the output is
// lost there, and the program is told at its end (finish_stdout).
void write_to_stream(std::FILE* stream, const char* bytes, std::size_t size) {
  while (size > 0) {
    std::size_t written = std::fwrite(bytes, 1, size, stream);
    // The C library may drop what a failed write left in its buffer and
    // still count it as written.
    if (std::ferror(stream) != 0) {
      note_stream_error(stream);
    }
    if (written == 0) {
      return;
    }
    bytes += written;
    size -= written;
  }
}

// The descriptor beneath the process's standard output stream, for a batch
// written past it in one piece: the patient stream's own, or the C library
// stream's. -1 for a stream without one (a test's, or a program's own
// cookie stream), which then gets the batch through the stream.
int stdout_descriptor(std::FILE* stream) {
  if (stream == g_test_out) {
    return -1;
  }
  if (stream == g_patient_stdout) {
    return g_stdout_fd;
  }
  // What fileno_unlocked would read, without the call into the C library
  // (made for every key's redraw).
  return stream->_fileno;
}

// Whether the stream holds bytes not yet written: a flush of one that holds
// none does nothing, and costs a call into the C library's flush (taken for
// every key, which writes its redraw past the stream).
bool holds_output(std::FILE* stream) {
#if defined(__GLIBC__)
  return stream->_IO_write_ptr > stream->_IO_write_base;
#else
  (void)stream;
  return true;
#endif
}

// Hands a batch to standard output: after what its stream holds, with the
// stream's lock held, in one write where the stream has a descriptor.
void hand_over_bytes(const char* bytes, std::size_t size) {
  std::FILE* stream = out_stream();
  // While the process has one thread (the C library says so until it starts
  // a second), no other thread can write into the stream meanwhile, and
  // none can start before this returns: the lock is then not needed.
  const bool shared = __libc_single_threaded == 0;
  if (shared) {
    flockfile(stream);
  }
  int fd = stdout_descriptor(stream);
  if (fd >= 0 && (!holds_output(stream) || fflush_unlocked(stream) == 0)) {
    int error = 0;
    // Past the stream: what a fatal report writes of the stream's buffer
    // is not these bytes.
    write_to_descriptor(fd, bytes, size, &error);
    if (error != 0 && stream == stdout) {
      note_stdout_error(error);
    }
  } else {
    if (fd >= 0) {
      note_stream_error(stream);
    }
    write_to_stream(stream, bytes, size);
    if (fflush_unlocked(stream) != 0) {
      note_stream_error(stream);
    }
  }
  if (shared) {
    funlockfile(stream);
  }
}

}  // namespace

namespace console {

OutputBatch::OutputBatch() : outer_(t_batch) {
  if (outer_ == nullptr) {
    t_batch = this;
  }
}

OutputBatch::~OutputBatch() {
  if (outer_ == nullptr) {
    t_batch = nullptr;
    hand_over();
  }
}

void OutputBatch::add(const char* bytes, std::size_t size) {
  if (more_.empty() && used_ + size <= kInPlace) {
    std::memcpy(in_place_ + used_, bytes, size);
    used_ += size;
    return;
  }
  if (more_.empty()) {
    more_.append(in_place_, static_cast<std::int32_t>(used_));
    used_ = 0;
  }
  if (static_cast<std::size_t>(more_.len()) + size > kBatchLimit) {
    hand_over();
    if (size > kBatchLimit) {
      hand_over_bytes(bytes, size);
      return;
    }
  }
  more_.append(bytes, static_cast<std::int32_t>(size));
}

char* OutputBatch::room_beyond(std::size_t size) {
  if (outer_ != nullptr) {
    return outer_->room(size);
  }
  if (more_.empty() && used_ + size <= kInPlace) {
    return in_place_ + used_;
  }
  if (more_.empty()) {
    more_.append(in_place_, static_cast<std::int32_t>(used_));
    used_ = 0;
  }
  if (static_cast<std::size_t>(more_.len()) + size > kBatchLimit) {
    hand_over();
  }
  offered_ = static_cast<std::int32_t>(size);
  return more_.extend_uninitialized(offered_);
}

void OutputBatch::wrote_beyond(std::size_t size) {
  if (outer_ != nullptr) {
    outer_->wrote(size);
    return;
  }
  if (offered_ == 0) {
    used_ += size;
    return;
  }
  std::int32_t unused = offered_ - static_cast<std::int32_t>(size);
  more_.remove(more_.len() - unused, unused);
  offered_ = 0;
}

OutputBatch* OutputBatch::current() {
  return t_batch;
}

void OutputBatch::hand_over() {
  if (outer_ != nullptr) {
    outer_->hand_over();
    return;
  }
  if (!more_.empty()) {
    hand_over_bytes(more_.data(), static_cast<std::size_t>(more_.len()));
    more_ = Array<char>();
  } else if (used_ > 0) {
    hand_over_bytes(in_place_, used_);
  }
  used_ = 0;
}

void end_of_sequence() {
  if (t_batch == nullptr) {
    flush_stdout();
  }
}

}  // namespace console

namespace console {

void use_patient_standard_streams(char* out_buffer, std::size_t out_size) {
  std::FILE* out = open_patient_stream(&g_stdout_fd, out_buffer, out_size);
  std::FILE* err = open_patient_stream(&g_stderr_fd, nullptr, 0);
  if (out == nullptr || err == nullptr) {
    return;  // the C library's own streams stay, and work as they can
  }
  std::fflush(stdout);
  std::fflush(stderr);
  stdout = out;
  stderr = err;
  g_patient_stdout = out;
}

void enlarge_pipe(int fd) {
  constexpr int kPipeBuffer = 1 << 20;
  if (fd < 0) {
    return;
  }
  // Fails on anything but a pipe. Only ever larger: the other end may have
  // chosen more.
  int now = fcntl(fd, F_GETPIPE_SZ);
  if (now >= 0 && now < kPipeBuffer) {
    (void)fcntl(fd, F_SETPIPE_SZ, kPipeBuffer);
  }
}

void write_unflushed_stdout() {
#if defined(__GLIBC__)
  // A test's stream in place of standard output is the test's business.
  if (g_test_out != nullptr) {
    return;
  }
  std::FILE* stream = stdout;
  if (stream == nullptr) {
    return;
  }
  // A patient stream has no descriptor of its own; the C library's stream
  // names its own.
  const int fd = stream == g_patient_stdout ? g_stdout_fd : stream->_fileno;
  const char* start = stream->_IO_write_base;
  const char* end = stream->_IO_write_ptr;
  // Pointers out of order mean a stream the fault interrupted while it
  // changed them, or memory the fault overwrote: nothing is written then.
  if (fd < 0 || start == nullptr || end == nullptr || end <= start ||
      start < stream->_IO_buf_base || end > stream->_IO_buf_end) {
    return;
  }
  if (stream == g_patient_stdout && g_stdout_writing == start) {
    // The fault interrupted the write of this very buffer.
    start += g_stdout_written < static_cast<std::size_t>(end - start)
                 ? g_stdout_written
                 : static_cast<std::size_t>(end - start);
  }
  write_to_descriptor(fd, start, static_cast<std::size_t>(end - start));
#endif
}

}  // namespace console

void _write_buf_to_fd(int fd, const char* buf, int len) {
  if (len <= 0) {
    return;
  }
  if (fd != 2 && t_batch != nullptr) {
    t_batch->add(buf, static_cast<std::size_t>(len));
    return;
  }
  std::FILE* stream = fd == 2 ? err_stream() : out_stream();
  if (fd != 2 && static_cast<std::size_t>(len) >= kLongWrite && stream == stdout) {
    // Once, whichever thread writes first: a pipe only grows. (A test's
    // stream in place of standard output is not the process's.)
    static const bool enlarged = [stream] {
      console::enlarge_pipe(stream == g_patient_stdout ? g_stdout_fd : fileno_unlocked(stream));
      return true;
    }();
    (void)enlarged;
  }
  write_to_stream(stream, buf, static_cast<std::size_t>(len));
}

void _writeln_to_fd(int fd, const char* buf, int len) {
  _write_buf_to_fd(fd, buf, len);
  _write_buf_to_fd(fd, "\n", 1);
}

void print(String s) {
  _write_buf_to_fd(1, s.data(), s.len());
}

void println(String s) {
  _writeln_to_fd(1, s.data(), s.len());
}

void eprint(String s) {
  flush_stdout();
  flush_stderr();
  _write_buf_to_fd(2, s.data(), s.len());
  flush_stderr();
}

void eprintln(String s) {
  flush_stdout();
  flush_stderr();
  _writeln_to_fd(2, s.data(), s.len());
  flush_stderr();
}

void flush_stdout() {
  if (t_batch != nullptr) {
    t_batch->hand_over();
  }
  std::FILE* stream = out_stream();
  if (holds_output(stream) && std::fflush(stream) != 0) {
    note_stream_error(stream);
  }
}

void finish_stdout() {
  flush_stdout();
  if (std::ferror(stdout) != 0) {
    note_stdout_error(EIO);  // a failure whose error was not seen when it happened
  }
  if (g_stdout_error != 0) {
    panic(String("write error on standard output: ") +
          String::copy_of(std::string_view(std::strerror(g_stdout_error))));
  }
}

void flush_stderr() {
  std::fflush(err_stream());
}

std::int64_t input_bytes_left() {
  std::FILE* in = stdin;
  int fd = fileno(in);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  // The stream's position counts what it buffered and has not handed out.
  long at = ftell(in);
  if (at < 0 || at > st.st_size) {
    return -1;
  }
  return static_cast<std::int64_t>(st.st_size - at);
}

}  // namespace zem

namespace zem::seams {

console::Streams console_streams() {
  return {g_process_stdin != nullptr && stdin != g_process_stdin ? stdin : nullptr, g_test_out,
          g_test_err};
}

void set_console_streams(console::Streams streams) {
  if (g_process_stdin == nullptr) {
    g_process_stdin = stdin;
  }
  stdin = streams.in != nullptr ? streams.in : g_process_stdin;
  g_test_out = streams.out;
  g_test_err = streams.err;
}

}  // namespace zem::seams
