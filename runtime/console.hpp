// Console output and key-byte input over the C library's streams.
// print and println never flush; eprint and eprintln flush standard output
// first, so that a report on a shared terminal comes after what was printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/string.hpp"

namespace zem {

void print(String s);
void println(String s);
void eprint(String s);
void eprintln(String s);
void flush_stdout();
void flush_stderr();

// Flushes standard output and ends the program through the fatal-error report
// when any write to it failed ("write error on standard output: No space
// left on device"): output that was lost must not end as a success.
void finish_stdout();

// Writes all of bytes to the descriptor, making the write again when a signal
// interrupts it and waiting (poll) while a non-blocking descriptor is full;
// stops at any other error, which goes to *error when error is not null.
// Returns how many bytes were written; *progress, when given, follows that
// count as the writes succeed. Async-signal-safe.
std::size_t write_to_descriptor(int fd, const char* bytes, std::size_t size, int* error = nullptr,
                                volatile std::size_t* progress = nullptr);

// The writer beneath all output: descriptor 2 is standard error, any other
// number standard output.
void _write_buf_to_fd(int fd, const char* buf, int len);
void _writeln_to_fd(int fd, const char* buf, int len);

namespace console {

// Collects everything this thread prints to standard output for as long as
// the outermost batch lives, and hands it over in one write when that one
// ends, so that a terminal on a slow link never shows half a redraw. What the
// program's standard output stream holds goes first; the stream's lock is
// held for the hand-over, so that another thread's printf does not land in
// the middle. A batch hands over early only when it has grown past
// kBatchLimit bytes, or when flush_stdout is called. Batches made inside a
// batch join it. Lives on the stack, as it holds its first bytes in place.
class OutputBatch {
 public:
  OutputBatch();
  ~OutputBatch();
  OutputBatch(const OutputBatch&) = delete;
  OutputBatch& operator=(const OutputBatch&) = delete;

  // Adds bytes to the batch; for the console's writer.
  void add(const char* bytes, std::size_t size);
  // Room for size more bytes at the batch's end (at most kRoomLimit), for a
  // writer that builds its bytes in place; wrote then adds as many of them
  // as it wrote.
  char* room(std::size_t size) {
    if (outer_ == nullptr && more_.empty() && used_ + size <= kInPlace) {
      return in_place_ + used_;
    }
    return room_beyond(size);
  }
  void wrote(std::size_t size) {
    if (outer_ == nullptr && offered_ == 0) {
      used_ += size;
      return;
    }
    wrote_beyond(size);
  }
  // Hands over what the batch holds now, and goes on collecting.
  void hand_over();

  // The batch this thread collects its output in now; null for none.
  static OutputBatch* current();

  static constexpr std::size_t kBatchLimit = std::size_t{1} << 20;
  static constexpr std::size_t kRoomLimit = 4096;

 private:
  static constexpr std::size_t kInPlace = 8192;

  char* room_beyond(std::size_t size);
  void wrote_beyond(std::size_t size);

  OutputBatch* outer_;        // the batch this one joined; null for the outermost
  std::size_t used_ = 0;      // bytes in in_place_, while more_ is empty
  Array<char> more_;          // all the bytes, once they outgrew in_place_
  std::int32_t offered_ = 0;  // bytes of room at more_'s end not yet written
  char in_place_[kInPlace];   // the first bytes, without an allocation
};

// A control sequence is complete: it goes out at once, unless a batch is
// collecting it with the rest of a redraw.
void end_of_sequence();

// Makes the process's stdout (fully buffered in out_buffer) and stderr
// (unbuffered) streams over descriptors 1 and 2 whose writes hand over every
// byte: a write interrupted by a signal is made again, and one that finds a
// non-blocking descriptor full waits until it has room. Only a real error (a
// closed descriptor, a full disk, a reader that has gone) fails one. For the
// program's start, before anything is written; fileno of either stream is -1
// afterwards.
void use_patient_standard_streams(char* out_buffer, std::size_t out_size);

// Called when a read of standard input was interrupted by a signal, before
// the read is tried again: the editor redraws there after the process was
// stopped and continued. Set for as long as the guard lives.
using InterruptedReadHook = void (*)(void* context);
class OnInterruptedRead {
 public:
  OnInterruptedRead(InterruptedReadHook hook, void* context);
  ~OnInterruptedRead();
  OnInterruptedRead(const OnInterruptedRead&) = delete;
  OnInterruptedRead& operator=(const OnInterruptedRead&) = delete;

 private:
  InterruptedReadHook saved_hook_;
  void* saved_context_;
};

// Whether a read of descriptor fd that failed with error is to be tried
// again: after an interruption by a signal (once the hook above has run), and
// on a non-blocking descriptor with nothing to read yet (once poll says it is
// readable). False for a real read error. Every reader of standard input goes
// through this, so that no signal and no non-blocking descriptor passes for
// the end of the input.
bool retry_read(int fd, int error);

// When the input stream reads a terminal, makes it unbuffered (while nothing
// is buffered yet), so that each read takes one byte: whatever follows the
// key being decoded stays in the terminal's queue for the next reader.
void unbuffer_terminal_input();
// For a program that waits for standard input to be readable before each
// key (a wait cannot see what the stream has buffered): makes the input
// stream unbuffered also when it reads a pipe or a socket, anything but a
// regular file (which is always readable) or a terminal (see above), while
// nothing is buffered yet.
void unbuffer_waited_input();

// When fd is a pipe with a smaller buffer, asks the kernel for a buffer of a
// mebibyte (the most an unprivileged process may set): a long line then goes
// through it in a sixteenth as many rounds of the default buffer, each one
// waking the process at the other end. Refused, or not a pipe, nothing
// changes; the bytes are the same either way.
void enlarge_pipe(int fd);
// The same for standard input, for a reader that finds a long line coming.
void enlarge_input_pipe();

// Bytes waiting on the input's descriptor that a read would get at once (0
// when it cannot be told, for instance for a stream in memory).
std::int32_t input_waiting();

// Whether a read of the input stream would not block now: bytes it holds,
// or bytes (or its end) on its descriptor. A stream without a descriptor is
// always ready.
bool input_ready();
// The same, waiting up to the given time for it; false when none came (or a
// signal ended the wait).
bool input_within(int milliseconds);

// Waits until a read of the input stream would not block, or until the
// descriptor wake (-1 for none) is readable: true for the input. Bytes the
// stream holds already are input at once, and a stream without a descriptor
// never waits. A signal ends the wait early, with false. *found, when given,
// says whether the wait found its input there already (it did not have to
// wait for it), with no system call of its own: a hint that more may be
// waiting behind it.
bool wait_for_input(int wake, bool* found = nullptr);
// The same wait for at most timeout_ms: 1 for input, 0 when the time passed
// without any, -1 for wake or a signal.
std::int32_t wait_for_input_within(int wake, std::int32_t timeout_ms);

// When the input stream reads a regular file, moves the file's offset back to
// the first byte the program has not consumed, so that the next reader of
// the file starts there.
void return_unread_input();

// Writes what standard output holds unflushed straight to its descriptor,
// without the C library's stream functions: for the fatal-signal report,
// which may make async-signal-safe calls only. What a write under way has
// already handed over is not written again. Writes nothing while a test's
// stream stands in for standard output, or when the stream's state does not
// hold together (a fault inside the C library, or memory overwritten).
void write_unflushed_stdout();

}  // namespace console

// When standard input is a regular file: the bytes from the reading position
// to its end, buffered ones included. -1 for anything else (a pipe, a
// terminal, a stream with no descriptor).
std::int64_t input_bytes_left();

}  // namespace zem
