// The history file's I/O: reading it within bounds under a shared lock (the
// collector held off while a load builds its entries), and the file under an
// exclusive one, where a session appends one whole line (cut back when the
// write fails) or reads it again for a rewrite; a file a rewrite replaced is
// closed apart.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "extras/internal.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The collector's interface, as the runtime includes it, for the heap's
// growth during a load.
#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc.h>

namespace readline::extras::detail {

namespace {

// How long a change waits for another session's lock before it gives up.
constexpr std::int64_t kLockWaitNs = std::int64_t{5} * 1000 * 1000 * 1000;

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The signals of signals_to_hold held back for the length of a scope.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set = signals_to_hold();
    (void)pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~HeldSignals() { (void)pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t saved_{};
};

}  // namespace

// ---- errors and descriptors ----

Array<char> c_path(String path) {
  Array<char> bytes = Array<char>::with_capacity(path.len() + 1);
  bytes.append(path.data(), path.len());
  bytes.push('\0');
  return bytes;
}

Error file_error(String path, String what, int code) {
  return Error{String("history file ") + path + String(": ") + what, code};
}

Error os_error(String path, String what, int err) {
  const char* reason = std::strerror(err);
  return file_error(path, what + String(": ") + String::copy_of(reason), err);
}

bool write_all(int fd, const char* bytes, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, bytes, len);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool pread_all(int fd, char* into, std::int64_t len, std::int64_t at) {
  while (len > 0) {
    ssize_t n = ::pread(fd, into, static_cast<std::size_t>(len), at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = EIO;  // the file shrank under a lock that should keep it whole
      }
      return false;
    }
    into += n;
    len -= n;
    at += n;
  }
  return true;
}

FileMark mark_of(int fd, const struct stat& st) {
  FileMark m;
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
    m.birth_ns = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
  }
  m.exists = true;
  m.device = static_cast<std::uint64_t>(st.st_dev);
  m.inode = static_cast<std::uint64_t>(st.st_ino);
  m.size = st.st_size;
  m.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  m.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return m;
}

sigset_t signals_to_hold() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXFSZ,
                SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT}) {
    sigaddset(&set, s);
  }
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
    sigaddset(&set, s);
  }
  return set;
}

// ---- the file under its lock ----

LockedFile::~LockedFile() {
  close();
}

void LockedFile::close() {
  if (fd_ >= 0) {
    // Closing lets the lock go. Only descriptors whose data no longer
    // matters are closed here: what was written was flushed and checked.
    (void)::close(fd_);
    fd_ = -1;
  }
}

void LockedFile::close_replaced() {
  if (fd_ < 0) {
    return;
  }
  int fd = fd_;
  fd_ = -1;
  // The thread takes no signal meant for the program and never touches the
  // collected heap. Where it cannot be had, the close is made here.
  pthread_attr_t attr;
  bool made = false;
  if (pthread_attr_init(&attr) == 0) {
    (void)pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    (void)pthread_attr_setstacksize(&attr, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &saved) == 0) {
      pthread_t closer;
      auto close_it = [](void* which) -> void* {
        (void)::close(static_cast<int>(reinterpret_cast<std::intptr_t>(which)));
        return nullptr;
      };
      // The descriptor itself is the thread's argument: nothing to keep alive.
      void* which = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
          static_cast<std::intptr_t>(fd));
      made = pthread_create(&closer, &attr, close_it, which) == 0;
      (void)pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    (void)pthread_attr_destroy(&attr);
  }
  if (!made) {
    (void)::close(fd);
  }
}

std::optional<Error> LockedFile::open(String path, bool to_change) {
  close();
  mark_ = FileMark();
  Array<char> name = c_path(path);
  std::int64_t deadline = now_ns() + kLockWaitNs;
  for (int attempt = 0;; ++attempt) {
    // Not blocking on a FIFO put there by mistake: it is refused below. A
    // change creates the file, private, through a link that dangles.
    int flags =
        O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (to_change ? O_RDWR | O_APPEND | O_CREAT : O_RDONLY);
    int fd = ::open(name.data(), flags, 0600);
    if (fd < 0) {
      if (errno == ENOENT && !to_change) {
        return std::nullopt;  // no file: an empty history
      }
      return os_error(
          path, to_change ? String("cannot be opened to be changed") : String("cannot be opened"),
          errno);
    }
    fd_ = fd;
    struct stat st {};
    // A folder or a device is refused before this waits for its lock; when
    // the lock is had at once, the one look after it says the same.
    auto regular = [&]() -> std::optional<Error> {
      if (fstat(fd, &st) != 0) {
        return os_error(path, "cannot be examined", errno);
      }
      if (S_ISDIR(st.st_mode)) {
        return file_error(path, "is a folder");
      }
      if (!S_ISREG(st.st_mode)) {
        return file_error(path, "is not a regular file");
      }
      return std::nullopt;
    };
    // Sessions that share the file take turns: appends and rewrites alone,
    // loads beside each other. A file system without locks is used as it is.
    bool locked = false;
    bool waited = false;
    while (!locked) {
      if (flock(fd, (to_change ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
        locked = true;
      } else if (errno == EWOULDBLOCK) {
        if (!waited) {
          waited = true;
          if (std::optional<Error> refused = regular()) {
            return refused;
          }
        }
        if (now_ns() > deadline) {
          return file_error(path, "is kept locked by another program");
        }
        timespec pause{0, 2L * 1000 * 1000};
        (void)nanosleep(&pause, nullptr);
      } else if (errno != EINTR) {
        break;
      }
    }
    if (std::optional<Error> refused = regular()) {
      return refused;
    }
    // A rewrite renames a new file over this one while this waits for its
    // lock: what the name holds once the lock is had is the file.
    struct stat now {};
    bool replaced =
        stat(name.data(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino;
    if (!replaced || attempt >= 100) {
      mark_ = mark_of(fd_, st);
      return std::nullopt;
    }
    close();
  }
}

std::optional<Error> LockedFile::refresh(String path) {
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    return os_error(path, "cannot be examined", errno);
  }
  mark_ = mark_of(fd_, st);
  return std::nullopt;
}

std::optional<Error> LockedFile::make_private(String path) {
  if (mark_.mode != 0600) {
    if (fchmod(fd_, 0600) != 0) {
      return os_error(path, "cannot be made private", errno);
    }
    mark_.mode = 0600;
  }
  return std::nullopt;
}

std::optional<Error> LockedFile::read(String path, FileBytes& out) const {
  out = FileBytes();
  if (fd_ < 0) {
    return std::nullopt;
  }
  std::int64_t size = mark_.size;
  std::int64_t from = size > kHistoryFileMaxBytes ? size - kHistoryFileMaxBytes : 0;
  Array<char> bytes = Array<char>::with_capacity(static_cast<std::int32_t>(size - from));
  if (!pread_all(fd_, bytes.extend_uninitialized(static_cast<std::int32_t>(size - from)),
                 size - from, from)) {
    return os_error(path, "cannot be read", errno);
  }
  out.offset = from;
  if (from > 0) {
    // The first line read is cut unless a line ended just before it.
    char before = '\n';
    if (!pread_all(fd_, &before, 1, from - 1)) {
      return os_error(path, "cannot be read", errno);
    }
    std::int32_t skip = 0;
    if (before != '\n') {
      const void* nl = std::memchr(bytes.data(), '\n', static_cast<std::size_t>(bytes.len()));
      skip = nl == nullptr
                 ? bytes.len()
                 : static_cast<std::int32_t>(static_cast<const char*>(nl) - bytes.data()) + 1;
    }
    out.cut = true;
    out.offset = from + skip;
    if (skip > 0) {
      bytes.remove(0, skip);
    }
  }
  out.bytes = std::move(bytes);
  return std::nullopt;
}

std::int64_t LockedFile::count_lines(std::int64_t from, std::int64_t to) const {
  std::int64_t lines = 0;
  char buffer[1 << 16];
  while (from < to) {
    std::int64_t want = to - from < static_cast<std::int64_t>(sizeof buffer)
                            ? to - from
                            : static_cast<std::int64_t>(sizeof buffer);
    ssize_t n = ::pread(fd_, buffer, static_cast<std::size_t>(want), from);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    lines += count_newlines(buffer, n);
    from += n;
  }
  return lines;
}

std::optional<Error> LockedFile::append(String path, const Array<char>& line,
                                        std::int64_t& line_at) {
  // The last byte tells whether the last line is finished; an unfinished
  // one is finished first, so that the new line is a line of its own.
  std::int64_t size = mark_.size;
  char last = '\n';
  if (size > 0 && ::pread(fd_, &last, 1, size - 1) != 1) {
    last = '\n';
  }
  Array<char> bytes = Array<char>::with_capacity(line.len() + 2);
  if (last != '\n') {
    bytes.push('\n');
  }
  line_at = size + bytes.len();
  bytes.append(line.data(), line.len());
  bytes.push('\n');
  {
    HeldSignals held;
    // One write, so that the lines of programs that do not take the lock
    // do not interleave with it either.
    if (!write_all(fd_, bytes.data(), static_cast<std::size_t>(bytes.len()))) {
      int err = errno;
      // A full disk or a size limit took part of the line: the file goes
      // back to the size it had, and no torn line stays at its end.
      (void)ftruncate(fd_, size);  // a failure leaves a torn line, which load skips
      return os_error(path, "cannot be appended to", err);
    }
  }
  if (fsync(fd_) != 0) {
    return os_error(path, "cannot be flushed to disk", errno);
  }
  return refresh(path);
}

// ---- loading ----

LoadHeap::LoadHeap() {
  GC_disable();
}

LoadHeap::~LoadHeap() {
  GC_enable();
}

void LoadHeap::grow_for(std::int64_t bytes, std::int64_t lines) {
  // Four bytes a code point, at most one a byte; a line's slot, its place in
  // the file and the session's note of it, with the collector's rounding.
  std::int64_t want = 4 * bytes + 64 * lines;
  auto free_bytes = static_cast<std::int64_t>(GC_get_free_bytes());
  if (want > free_bytes) {
    // Address space until it is used. A heap that cannot grow now grows
    // later by steps, as it would have without this.
    (void)GC_expand_hp(static_cast<std::size_t>(want - free_bytes));
  }
}

namespace {

// A line a load skipped, for its report.
struct Skipped {
  std::int64_t from_newest;  // lines after it in the part read
  String why;                // what is wrong with it
};

// Where the line that ends at `end` (its "\n" or the end of the bytes)
// starts: just after the last "\n" before it, or at 0. Lines are short, so
// that a call of the C library's search for each of them cost more than the
// search itself: sixteen bytes at a time here.
inline std::int64_t line_start(const char* b, std::int64_t end) {
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  for (; end >= 16; end -= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + end - 16));
    auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl)));
    if (found != 0) {
      return end - 16 + (31 - __builtin_clz(found)) + 1;
    }
  }
#endif
  for (; end > 0; --end) {
    if (b[end - 1] == '\n') {
      return end;
    }
  }
  return 0;
}

Error skipped_report(String path, const Array<Skipped>& skipped, std::int64_t lines, bool cut) {
  constexpr std::int32_t kNamed = 5;
  String text = zem::int_to_string(skipped.len()) +
                (skipped.len() == 1 ? String(" line skipped: ") : String(" lines skipped: "));
  // Oldest first, as a reader of the file meets them.
  for (std::int32_t k = 0; k < skipped.len() && k < kNamed; ++k) {
    const Skipped& s = skipped[skipped.len() - 1 - k];
    text = text + (k == 0 ? String() : String(", ")) + String("line ") +
           zem::int_to_string(lines - s.from_newest) + String(" ") + s.why;
  }
  if (skipped.len() > kNamed) {
    text = text + String(", and ") + zem::int_to_string(skipped.len() - kNamed) + String(" more");
  }
  if (cut) {
    text = text + String(" (lines counted from the first one read)");
  }
  return file_error(path, text);
}

}  // namespace

Result<LoadedHistory> read_history_file(String path, std::int32_t max_entries) {
  LockedFile file;
  if (std::optional<Error> failed = file.open(path, false)) {
    return *failed;
  }
  FileBytes read;
  if (std::optional<Error> failed = file.read(path, read)) {
    return *failed;
  }
  LoadedHistory loaded;
  loaded.mark = file.mark();
  const char* b = read.bytes.data();
  std::int64_t n = read.bytes.len();
  Array<Skipped> skipped;
  Array<RawLine> raw_newest_first;
  Array<std::int32_t> raw_newer;
  // Room for the entries at once: growing by steps would copy (and clear)
  // the slots again and again.
  std::int64_t in_file = count_newlines(b, n) + 1;
  std::int64_t expected = in_file < max_entries ? in_file : max_entries;
  LoadHeap::grow_for(n / in_file * expected, expected);
  loaded.slots.reserve(static_cast<std::int32_t>(expected) + 2);
  // The places go in from the end, so that they are in the file's order
  // already, as the session keeps them.
  std::int64_t* line_at = loaded.line_at.extend_uninitialized(static_cast<std::int32_t>(expected));
  loaded.slots.push(Runes());
  std::int32_t entries = 0;
  // From the end: only the newest max_entries lines that are entries are
  // decoded, and the loop ends at the line before them.
  bool unfinished = n > 0 && b[n - 1] != '\n';
  std::int64_t end = n;
  std::int64_t from_newest = 0;
  while (end > 0 && entries < max_entries) {
    bool last_unfinished = from_newest == 0 && unfinished;
    std::int64_t line_end = last_unfinished ? end : end - 1;
    std::int64_t start = line_start(b, line_end);
    std::int64_t len = line_end - start;
    loaded.blank_lines = loaded.blank_lines || len == 0;
    if (len > 0) {
      Result<Runes> entry = last_unfinished ? Result<Runes>(Error{"is unfinished", 0})
                                            : entry_of_line(b + start, len);
      if (entry.ok()) {
        loaded.slots.push(entry.value());
        line_at[expected - 1 - entries] = read.offset + start;
        ++entries;
      } else {
        skipped.push(Skipped{from_newest, entry.error().message});
        raw_newest_first.push(
            RawLine{String::copy_of(b + start, static_cast<std::int32_t>(len)), 0});
        raw_newer.push(entries);
      }
    }
    end = start;
    ++from_newest;
  }
  loaded.line_at.remove(0, static_cast<std::int32_t>(expected) - entries);
  loaded.first_line_at = read.offset + end;
  loaded.slots.push(Runes());
  for (std::int32_t k = raw_newest_first.len() - 1; k >= 0; --k) {
    RawLine line = raw_newest_first[k];
    line.older = entries - raw_newer[k];
    loaded.raw.push(line);
  }
  // The lines before those read from the end, for the count.
  loaded.lines = count_newlines(b, end) + from_newest;
  if (!skipped.empty()) {
    loaded.warning = skipped_report(path, skipped, loaded.lines, read.cut);
  } else if (read.cut) {
    loaded.warning = file_error(path, String("is larger than ") +
                                          zem::int_to_string(kHistoryFileMaxBytes >> 20) +
                                          String(" MiB: only its last lines were read"));
  }
  if (read.cut && !skipped.empty()) {
    loaded.warning->message = loaded.warning->message + String("; the file is larger than ") +
                              zem::int_to_string(kHistoryFileMaxBytes >> 20) +
                              String(" MiB: only its last lines were read");
  }
  return loaded;
}

Result<std::int32_t> write_history_file(String path, const Array<Runes>& newest_first,
                                        std::int32_t max_entries) {
  std::int32_t take = max_entries < newest_first.len() ? max_entries : newest_first.len();
  std::int64_t most = 0;
  std::int64_t least = 0;
  for (std::int32_t i = 0; i < take; ++i) {
    most += 4 * std::int64_t{newest_first[i].len()} + 1;
    least += newest_first[i].len() + 1;
  }
  LockedFile file;
  if (std::optional<Error> failed = file.open(path, true)) {
    return *failed;
  }
  NewFile out(path, most, least);
  Array<std::int64_t> at = Array<std::int64_t>::with_capacity(take);
  out.entries(newest_first, take - 1, 0, at);  // one the file cannot hold stays in memory only
  std::int32_t lines = 0;
  std::int32_t dropped = 0;
  Result<FileMark> written = out.commit(lines, dropped);
  if (!written.ok()) {
    return written.error();
  }
  file.close_replaced();
  return lines;
}

}  // namespace readline::extras::detail
