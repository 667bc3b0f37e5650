// The history file: its format (one entry per line, oldest first, "\n" and
// "\\" inside entries escaped), reading it within bounds, and the changes every
// session makes of it under the file's lock: one whole line appended, cut back
// when the write fails, or the whole file written anew beside it and renamed
// over it, so that a crash, a full disk, a signal or a second writer never
// leaves a torn file or a stray one.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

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

namespace readline::extras::detail {

namespace {

// How long a change waits for another session's lock before it gives up.
constexpr std::int64_t kLockWaitNs = std::int64_t{5} * 1000 * 1000 * 1000;
// Temporaries of this name pattern older than this are a killed save's.
constexpr std::time_t kStaleTemporarySeconds = 60;

// ---- code points and bytes, sixteen at a time where the machine can ----

#if defined(__SSE2__)
// True when the 16 code points are all printable-or-control ASCII that is
// written as it is: 1 to 0x7F, but "\n" and "\\".
inline bool plain_runes16(const std::int32_t* c) {
  // v - 1 as unsigned is at most 0x7E; with the sign bit flipped, one signed
  // compare says it.
  const __m128i shift = _mm_set1_epi32(INT32_MAX);
  const __m128i limit = _mm_set1_epi32(INT32_MIN + 0x7E);
  const __m128i nl = _mm_set1_epi32('\n');
  const __m128i bs = _mm_set1_epi32('\\');
  __m128i bad = _mm_setzero_si128();
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c) + i);
    bad = _mm_or_si128(bad, _mm_cmpgt_epi32(_mm_add_epi32(v, shift), limit));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi32(v, nl), _mm_cmpeq_epi32(v, bs)));
  }
  return _mm_movemask_epi8(bad) == 0;
}

// The 16 code points of a plain block as 16 bytes.
inline void narrow16(const std::int32_t* c, char* out) {
  const auto* at = reinterpret_cast<const __m128i*>(c);
  __m128i ab = _mm_packs_epi32(_mm_loadu_si128(at), _mm_loadu_si128(at + 1));
  __m128i cd = _mm_packs_epi32(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(ab, cd));
}

// True when the 16 bytes are ASCII read as they are: 1 to 0x7F, but "\\".
inline bool plain_bytes16(const char* b) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  __m128i good = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                  _mm_cmpgt_epi8(v, _mm_setzero_si128()));
  return _mm_movemask_epi8(good) == 0xFFFF;
}

// The 16 bytes of a plain block as 16 code points.
inline void widen16(const char* b, std::int32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  __m128i lo = _mm_unpacklo_epi8(v, zero);
  __m128i hi = _mm_unpackhi_epi8(v, zero);
  auto* at = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(at, _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(lo, zero));
  _mm_storeu_si128(at + 2, _mm_unpacklo_epi16(hi, zero));
  _mm_storeu_si128(at + 3, _mm_unpackhi_epi16(hi, zero));
}

// The same for 4 code points: plain, and as 4 bytes.
inline bool plain_runes4(const std::int32_t* c) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  __m128i bad = _mm_cmpgt_epi32(_mm_add_epi32(v, _mm_set1_epi32(INT32_MAX)),
                                _mm_set1_epi32(INT32_MIN + 0x7E));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi32(v, _mm_set1_epi32('\n')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi32(v, _mm_set1_epi32('\\')));
  return _mm_movemask_epi8(bad) == 0;
}

inline void narrow4(const std::int32_t* c, char* out) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
  __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
  auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
  std::memcpy(out, &bytes, 4);
}

// The same for 8 bytes: plain, and as 8 code points.
inline bool plain_bytes8(const char* b) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
  __m128i good = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                  _mm_cmpgt_epi8(v, _mm_setzero_si128()));
  return (_mm_movemask_epi8(good) & 0xFF) == 0xFF;
}

inline void widen8(const char* b, std::int32_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), zero);
  auto* at = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(at, _mm_unpacklo_epi16(lo, zero));
  _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(lo, zero));
}
#endif

// The "\n" among n bytes.
std::int64_t count_newlines(const char* b, std::int64_t n) {
  std::int64_t count = 0;
  std::int64_t i = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  for (; n - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    count += __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, nl))));
  }
#endif
  for (; i < n; ++i) {
    count += b[i] == '\n' ? 1 : 0;
  }
  return count;
}

// Writes the line of one code point at out; the bytes written, or -1 for a
// value the file cannot hold.
inline std::int32_t escape_one(std::int32_t c, char* out) {
  if (c > 0 && c < 0x80 && c != '\n' && c != '\\') {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c == '\n' || c == '\\') {
    out[0] = '\\';
    out[1] = c == '\n' ? 'n' : '\\';
    return 2;
  }
  if (c <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return -1;
  }
  return utf32_decode_to_buffer(c, out);
}

// ---- errors and descriptors ----

// A NUL-terminated copy of a path, for the system calls.
Array<char> c_path(String path) {
  Array<char> bytes = Array<char>::with_capacity(path.len() + 1);
  bytes.append(path.data(), path.len());
  bytes.push('\0');
  return bytes;
}

Error file_error(String path, String what, int code = 0) {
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

FileMark mark_of(const struct stat& st) {
  FileMark m;
  m.exists = true;
  m.device = static_cast<std::uint64_t>(st.st_dev);
  m.inode = static_cast<std::uint64_t>(st.st_ino);
  m.size = st.st_size;
  m.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  m.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return m;
}

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The signals that end a process and may come from outside, held back while
// a temporary file exists or an append is under way, so that neither is left
// behind half done; what came meanwhile is delivered when they are let
// through again. The collector's own (SIGPWR, SIGXCPU) are never held: a
// collection on another thread would wait for this one forever.
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXFSZ,
                  SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT}) {
      sigaddset(&set, s);
    }
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
      sigaddset(&set, s);
    }
    (void)pthread_sigmask(SIG_BLOCK, &set, &saved_);
  }
  ~HeldSignals() { (void)pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t saved_{};
};

// The folder and the name of a path.
void split_path(String path, String& dir, String& base) {
  std::int32_t slash = path.len() - 1;
  while (slash >= 0 && path[slash] != '/') {
    --slash;
  }
  dir = slash < 0 ? String(".") : slash == 0 ? String("/") : path.substr(0, slash);
  base = path.substr(slash + 1, path.len());
}

// The file a path names at the end of its chain of symbolic links, whether
// that file exists or not (a dangling link names the file it would create).
String follow_links(String path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    Array<char> name = c_path(path);
    if (lstat(name.data(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return path;
    }
    char target[PATH_MAX];
    ssize_t n = readlink(name.data(), target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) {
      return path;
    }
    String next = String::copy_of(target, static_cast<std::int32_t>(n));
    if (next[0] != '/') {
      String dir;
      String base;
      split_path(path, dir, base);
      next = dir + String("/") + next;
    }
    path = next;
  }
  return path;
}

// A name for the new file beside the old one that no other writer picks:
// the process, a counter and the clock; O_EXCL catches what is left.
String temp_name(String dir, String base) {
  static std::uint32_t counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return dir + String("/.") + base + String(".tmp.") + zem::int_to_string(getpid()) + String(".") +
         zem::int_to_string(++counter) + String(".") + zem::int_to_string(now.tv_nsec);
}

// Removes this file's temporaries (".NAME.tmp.*", regular files of this
// user) that have not changed for a minute: a save killed before it could
// take its own away left them. Younger ones may be another save's, under
// way. Reads the folder with getdents64 into a buffer on the stack.
void remove_stale_temporaries(String dir, String base) {
  int dir_fd = ::open(c_path(dir).data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    return;
  }
  String prefix = String(".") + base + String(".tmp.");
  std::time_t now = std::time(nullptr);
  alignas(8) char buffer[16384];
  for (;;) {
    ssize_t n = getdents64(dir_fd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += d->d_reclen;
      if (std::strncmp(d->d_name, prefix.data(), static_cast<std::size_t>(prefix.len())) != 0) {
        continue;
      }
      struct stat st {};
      if (fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          st.st_uid == geteuid() && now - st.st_mtime > kStaleTemporarySeconds) {
        (void)unlinkat(dir_fd, d->d_name, 0);  // gone already is as good
      }
    }
  }
  (void)::close(dir_fd);
}

}  // namespace

// ---- the format ----

namespace {

// Writes the entry's line at out, which has room for four bytes a code
// point (an escape takes two); the bytes written, or -1 for an entry the
// file cannot hold.
std::int32_t escape_into(const Runes& entry, char* out) {
  const std::int32_t* c = entry.begin();
  const std::int32_t* end = entry.end();
  char* o = out;
#if defined(__SSE2__)
  while (end - c >= 4) {
    if (end - c >= 16 && plain_runes16(c)) {
      narrow16(c, o);
      c += 16;
      o += 16;
    } else if (plain_runes4(c)) {
      narrow4(c, o);
      c += 4;
      o += 4;
    } else {
      for (int i = 0; i < 4; ++i) {
        std::int32_t k = escape_one(c[i], o);
        if (k < 0) {
          return -1;
        }
        o += k;
      }
      c += 4;
    }
  }
#endif
  for (; c < end; ++c) {
    std::int32_t k = escape_one(*c, o);
    if (k < 0) {
      return -1;
    }
    o += k;
  }
  auto used = static_cast<std::int32_t>(o - out);
  return used > kHistoryLineMaxBytes ? -1 : used;
}

}  // namespace

bool escape_entry(const Runes& entry, Array<char>& out) {
  if (entry.len() > kHistoryLineMaxBytes) {
    return false;  // every code point takes a byte at least
  }
  std::int32_t start = out.len();
  char* room = out.extend_uninitialized(4 * entry.len());
  std::int32_t used = escape_into(entry, room);
  out.remove(start + (used < 0 ? 0 : used), out.len() - start - (used < 0 ? 0 : used));
  return used >= 0;
}

Result<Runes> unescape_line(const char* bytes, std::int32_t len) {
  // As many code points as bytes at most; the rest is given back below.
  Runes entry = Runes::with_capacity(len);
  std::int32_t* o = entry.extend_uninitialized(len);
  std::int32_t count = 0;
  std::int32_t i = 0;
  while (i < len) {
#if defined(__SSE2__)
    if (len - i >= 16 && plain_bytes16(bytes + i)) {
      widen16(bytes + i, o + count);
      count += 16;
      i += 16;
      continue;
    }
    if (len - i >= 8 && plain_bytes8(bytes + i)) {
      widen8(bytes + i, o + count);
      count += 8;
      i += 8;
      continue;
    }
#endif
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b == '\\') {
      if (i + 1 >= len) {
        return Error{"ends inside an escape", 0};
      }
      char e = bytes[i + 1];
      if (e != 'n' && e != '\\') {
        return Error{"holds an unknown escape", 0};
      }
      o[count++] = e == 'n' ? std::int32_t{'\n'} : std::int32_t{'\\'};
      i += 2;
      continue;
    }
    if (b == 0) {
      return Error{"holds a NUL byte", 0};
    }
    if (b < 0x80) {
      o[count++] = b;
      ++i;
      continue;
    }
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes + i), len - i, &c);
    if (n < 1) {
      return Error{"is not UTF-8", 0};
    }
    o[count++] = c;
    i += static_cast<std::int32_t>(n);
  }
  entry.remove(count, len - count);
  return entry;
}

Result<Runes> entry_of_line(const char* bytes, std::int64_t len) {
  if (len > kHistoryLineMaxBytes) {
    return Error{
        String("is longer than ") + zem::int_to_string(kHistoryLineMaxBytes >> 20) + String(" MiB"),
        0};
  }
  return unescape_line(bytes, static_cast<std::int32_t>(len));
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
    if (fstat(fd, &st) != 0) {
      return os_error(path, "cannot be examined", errno);
    }
    if (S_ISDIR(st.st_mode)) {
      return file_error(path, "is a folder");
    }
    if (!S_ISREG(st.st_mode)) {
      return file_error(path, "is not a regular file");
    }
    // Sessions that share the file take turns: appends and rewrites alone,
    // loads beside each other. A file system without locks is used as it is.
    bool locked = false;
    while (!locked) {
      if (flock(fd, (to_change ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
        locked = true;
      } else if (errno == EWOULDBLOCK) {
        if (now_ns() > deadline) {
          return file_error(path, "is kept locked by another program");
        }
        timespec pause{0, 2L * 1000 * 1000};
        (void)nanosleep(&pause, nullptr);
      } else if (errno != EINTR) {
        break;
      }
    }
    if (fstat(fd, &st) != 0) {
      return os_error(path, "cannot be examined", errno);
    }
    // A rewrite renames a new file over this one while this waits for its
    // lock: what the name holds once the lock is had is the file.
    struct stat now {};
    bool replaced =
        stat(name.data(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino;
    if (!replaced || attempt >= 100) {
      mark_ = mark_of(st);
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
  mark_ = mark_of(st);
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
    for (const char* p = buffer;
         (p = static_cast<const char*>(
              std::memchr(p, '\n', static_cast<std::size_t>(buffer + n - p)))) != nullptr;
         ++p) {
      ++lines;
    }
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

NewFile::NewFile(String path, std::int64_t most)
    : path_(path), stream_(most <= kHistoryFileMaxBytes) {
  // Streamed, the lines go out a chunk at a time, and the file's writeback
  // starts while the next chunk is made; gathered, they wait for commit.
  std::int64_t room = stream_ ? kChunk : most < kChunk ? kChunk : most;
  room_ = static_cast<std::int32_t>(room < INT32_MAX / 2 ? room : INT32_MAX / 2);
  base_ = bytes_.extend_uninitialized(room_);
  if (stream_) {
    error_ = create();
  }
}

NewFile::~NewFile() {
  if (fd_ >= 0) {
    (void)::close(fd_);
    (void)::unlink(c_path(temp_).data());  // the old file stays as it was
  }
  if (holding_) {
    (void)pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
}

std::optional<Error> NewFile::create() {
  // A link to the file (a managed dot file) stays a link, dangling or not:
  // the file it names is the one replaced.
  target_ = follow_links(path_);
  split_path(target_, dir_, base_name_);
  remove_stale_temporaries(dir_, base_name_);
  // The signals that end a process and may come from outside are held
  // back from here until the temporary is renamed or removed, so that none
  // leaves it behind; what came meanwhile is delivered then. The
  // collector's own (SIGPWR, SIGXCPU) are never held: a collection on
  // another thread would wait for this one forever.
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXFSZ,
                  SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT}) {
    sigaddset(&set, sig);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    sigaddset(&set, sig);
  }
  holding_ = pthread_sigmask(SIG_BLOCK, &set, &saved_mask_) == 0;
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    temp_ = temp_name(dir_, base_name_);
    fd_ = ::open(c_path(temp_).data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) {
    return os_error(path_, String("cannot be saved (new file in ") + dir_ + String(")"), errno);
  }
  // The umask could have taken bits away from 0600, and the mode is set on
  // the descriptor itself: there is no path to trade for another file.
  if (fchmod(fd_, 0600) != 0) {
    return os_error(path_, "cannot be saved (mode)", errno);
  }
  return std::nullopt;
}

void NewFile::flush() {
  if (!error_.has_value() && used_ > 0) {
    if (!write_all(fd_, base_, static_cast<std::size_t>(used_))) {
      error_ = os_error(path_, "cannot be saved (write)", errno);
    } else {
      // Only a head start for the disk; fsync at the end is what counts.
      (void)sync_file_range(fd_, written_, used_, SYNC_FILE_RANGE_WRITE);
      written_ += used_;
    }
  }
  used_ = 0;
}

char* NewFile::room_for(std::int32_t bytes) {
  if (stream_ && room_ - used_ < bytes) {
    flush();
  }
  if (room_ - used_ < bytes) {
    std::int32_t more = bytes > room_ / 2 ? bytes : room_ / 2;
    char* added = bytes_.extend_uninitialized(more);
    room_ += more;
    base_ = added - (room_ - more);
  }
  return base_ + used_;
}

bool NewFile::entry(const Runes& e) {
  if (e.empty() || e.len() > kHistoryLineMaxBytes) {
    return false;
  }
  char* at = room_for(4 * e.len() + 1);
  std::int32_t used = escape_into(e, at);
  if (used < 0) {
    return false;
  }
  at[used] = '\n';
  used_ += used + 1;
  ++lines_;
  return true;
}

bool NewFile::copy(int fd, std::int64_t from, std::int64_t to, std::int32_t lines) {
  if (!stream_) {
    return false;
  }
  flush();
  auto in = static_cast<off64_t>(from);
  std::int64_t start = written_;
  while (!error_.has_value() && static_cast<std::int64_t>(in) < to) {
    // In the kernel, from page cache to page cache; where the file systems
    // do not have it, through this process.
    ssize_t n = copy_file_range(fd, &in, fd_, nullptr, static_cast<std::size_t>(to - in), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      std::int64_t chunk = to - in < room_ ? to - in : room_;
      if (!pread_all(fd, base_, chunk, in)) {
        error_ = os_error(path_, "cannot be saved (read)", errno);
        break;
      }
      if (!write_all(fd_, base_, static_cast<std::size_t>(chunk))) {
        error_ = os_error(path_, "cannot be saved (write)", errno);
        break;
      }
      n = static_cast<ssize_t>(chunk);
      in += n;
    }
    written_ += n;
  }
  (void)sync_file_range(fd_, start, written_ - start, SYNC_FILE_RANGE_WRITE);
  lines_ += lines;
  return !error_.has_value();
}

void NewFile::raw(String line) {
  char* at = room_for(line.len() + 1);
  std::memcpy(at, line.data(), static_cast<std::size_t>(line.len()));
  at[line.len()] = '\n';
  used_ += line.len() + 1;
  ++lines_;
}

Result<FileMark> NewFile::commit(std::int32_t& lines, std::int32_t& dropped) {
  lines = lines_;
  dropped = 0;
  if (!stream_) {
    // Gathered: the newest lines within half the bound when all of them
    // would pass it, so that appends have room again before the next
    // rewrite.
    std::int32_t from = 0;
    if (used_ > kHistoryFileMaxBytes) {
      from = used_ - static_cast<std::int32_t>(kHistoryFileMaxBytes / 2);
      while (from > 0 && base_[from - 1] != '\n') {
        ++from;
      }
      for (std::int32_t i = 0; i < from; ++i) {
        dropped += base_[i] == '\n' ? 1 : 0;
      }
      lines -= dropped;
    }
    error_ = create();
    if (!error_.has_value() &&
        !write_all(fd_, base_ + from, static_cast<std::size_t>(used_ - from))) {
      error_ = os_error(path_, "cannot be saved (write)", errno);
    }
    used_ = 0;
  } else {
    flush();
  }
  if (error_.has_value()) {
    return *error_;
  }
  if (fsync(fd_) != 0) {
    return os_error(path_, "cannot be saved (flush to disk)", errno);
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    return os_error(path_, "cannot be saved (examine)", errno);
  }
  FileMark mark = mark_of(st);
  int fd = fd_;
  fd_ = -1;
  Array<char> temp_c = c_path(temp_);
  if (::close(fd) != 0) {
    int err = errno;
    (void)::unlink(temp_c.data());
    return os_error(path_, "cannot be saved (close)", err);
  }
  if (rename(temp_c.data(), c_path(target_).data()) != 0) {
    int err = errno;
    (void)::unlink(temp_c.data());
    return os_error(path_, "cannot be saved (rename)", err);
  }
  if (holding_) {
    holding_ = false;
    (void)pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  // The rename itself reaches the disk with the folder. A folder that cannot
  // be flushed (some file systems refuse) still holds the new file.
  int dir_fd = ::open(c_path(dir_).data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)fsync(dir_fd);
    (void)::close(dir_fd);
  }
  return mark;
}

// ---- loading ----

namespace {

// A line a load skipped, for its report.
struct Skipped {
  std::int64_t from_newest;  // lines after it in the part read
  String why;                // what is wrong with it
};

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
  std::int64_t expected = count_newlines(b, n) + 1;
  expected = expected < max_entries ? expected : max_entries;
  loaded.slots.reserve(static_cast<std::int32_t>(expected) + 2);
  loaded.line_at.reserve(static_cast<std::int32_t>(expected));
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
    const void* nl = memrchr(b, '\n', static_cast<std::size_t>(line_end));
    std::int64_t start = nl == nullptr ? 0 : static_cast<const char*>(nl) - b + 1;
    std::int64_t len = line_end - start;
    loaded.blank_lines = loaded.blank_lines || len == 0;
    if (len > 0) {
      Result<Runes> entry = last_unfinished ? Result<Runes>(Error{"is unfinished", 0})
                                            : entry_of_line(b + start, len);
      if (entry.ok()) {
        loaded.slots.push(entry.value());
        loaded.line_at.push(read.offset + start);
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
  loaded.first_line_at = read.offset + end;
  loaded.slots.push(Runes());
  for (std::int32_t k = raw_newest_first.len() - 1; k >= 0; --k) {
    RawLine line = raw_newest_first[k];
    line.older = entries - raw_newer[k];
    loaded.raw.push(line);
  }
  // The lines before those read from the end, for the count.
  std::int64_t head = 0;
  for (std::int64_t at = 0; at < end;) {
    const void* nl = std::memchr(b + at, '\n', static_cast<std::size_t>(end - at));
    if (nl == nullptr) {
      break;
    }
    ++head;
    at = static_cast<const char*>(nl) - b + 1;
  }
  loaded.lines = head + from_newest;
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
  for (std::int32_t i = 0; i < take; ++i) {
    most += 4 * std::int64_t{newest_first[i].len()} + 1;
  }
  LockedFile file;
  if (std::optional<Error> failed = file.open(path, true)) {
    return *failed;
  }
  NewFile out(path, most);
  for (std::int32_t i = take - 1; i >= 0; --i) {
    (void)out.entry(newest_first[i]);  // one the file cannot hold stays in memory only
  }
  std::int32_t lines = 0;
  std::int32_t dropped = 0;
  Result<FileMark> written = out.commit(lines, dropped);
  if (!written.ok()) {
    return written.error();
  }
  return lines;
}

}  // namespace readline::extras::detail
