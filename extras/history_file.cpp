// The history file: its format (one entry per line, oldest first, "\n" and
// "\\" inside entries escaped), reading it within bounds, appending one entry,
// and rewriting it whole through a new file renamed over the old one, so that
// a crash, a full disk or a second writer never leaves a torn file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "extras/internal.hpp"

namespace readline::extras::detail {

namespace {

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

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      // Only descriptors whose data no longer matters are closed here;
      // those that were written are closed, and checked, by close().
      (void)::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd);
  }

 private:
  int fd_;
};

bool write_all(int fd, const char* bytes, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, bytes, len);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

bool storable(std::int32_t c) {
  return c > 0 && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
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

}  // namespace

bool escape_entry(const Runes& entry, Array<char>& out) {
  std::int64_t len = 0;
  for (std::int32_t c : entry) {
    if (!storable(c)) {
      return false;
    }
    len += c == '\n' || c == '\\' ? 2 : c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  if (len > kHistoryLineMaxBytes) {
    return false;
  }
  for (std::int32_t c : entry) {
    if (c == '\n') {
      out.push('\\');
      out.push('n');
    } else if (c == '\\') {
      out.push('\\');
      out.push('\\');
    } else {
      char bytes[4];
      out.append(bytes, utf32_decode_to_buffer(c, bytes));
    }
  }
  return true;
}

Result<Runes> unescape_line(const char* bytes, std::int32_t len) {
  Runes entry;
  const auto* at = reinterpret_cast<const utf8proc_uint8_t*>(bytes);
  std::int32_t i = 0;
  while (i < len) {
    if (bytes[i] == '\\') {
      if (i + 1 >= len) {
        return Error{"ends inside an escape", 0};
      }
      char e = bytes[i + 1];
      if (e != 'n' && e != '\\') {
        return Error{"holds an unknown escape", 0};
      }
      entry.push(e == 'n' ? '\n' : '\\');
      i += 2;
      continue;
    }
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(at + i, len - i, &c);
    if (n < 1) {
      return Error{"is not UTF-8", 0};
    }
    if (c == 0) {
      return Error{"holds a NUL byte", 0};
    }
    entry.push(c);
    i += static_cast<std::int32_t>(n);
  }
  return entry;
}

Result<Array<Runes>> read_history_file(String path, std::int32_t max_entries) {
  Array<char> name = c_path(path);
  // Not blocking on a FIFO put there by mistake: it is refused below.
  int fd = ::open(name.data(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      return Array<Runes>();
    }
    return os_error(path, "cannot be opened", errno);
  }
  Fd file(fd);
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
  String too_large =
      String("is larger than ") + zem::int_to_string(kHistoryFileMaxBytes >> 20) + String(" MiB");
  if (st.st_size > kHistoryFileMaxBytes) {
    return file_error(
        path, too_large + String(" (") + zem::int_to_string(st.st_size) + String(" bytes)"));
  }
  // Read up to the bound and one byte more, should the file have grown since.
  Array<char> bytes = Array<char>::with_capacity(static_cast<std::int32_t>(st.st_size) + 1);
  for (;;) {
    constexpr std::int32_t kChunk = 1 << 16;
    char* into = bytes.extend_uninitialized(kChunk);
    ssize_t n = ::read(fd, into, kChunk);
    if (n < 0 && errno == EINTR) {
      bytes.remove(bytes.len() - kChunk, kChunk);
      continue;
    }
    if (n < 0) {
      return os_error(path, "cannot be read", errno);
    }
    bytes.remove(bytes.len() - kChunk + static_cast<std::int32_t>(n),
                 kChunk - static_cast<std::int32_t>(n));
    if (n == 0) {
      break;
    }
    if (bytes.len() > kHistoryFileMaxBytes) {
      return file_error(path, too_large);
    }
  }
  Array<Runes> oldest_first;
  std::int32_t line_number = 0;
  std::int32_t start = 0;
  while (start < bytes.len()) {
    ++line_number;
    const char* line = bytes.data() + start;
    const void* nl = std::memchr(line, '\n', static_cast<std::size_t>(bytes.len() - start));
    std::int32_t len = nl == nullptr
                           ? bytes.len() - start
                           : static_cast<std::int32_t>(static_cast<const char*>(nl) - line);
    start += len + 1;
    if (len == 0) {
      continue;
    }
    String where = String("line ") + zem::int_to_string(line_number) + String(" ");
    if (len > kHistoryLineMaxBytes) {
      return file_error(path, where + String("is longer than ") +
                                  zem::int_to_string(kHistoryLineMaxBytes >> 20) + String(" MiB"));
    }
    Result<Runes> entry = unescape_line(line, len);
    if (!entry.ok()) {
      return file_error(path, where + entry.error().message);
    }
    oldest_first.push(entry.value());
  }
  Array<Runes> newest_first;
  std::int32_t keep = max_entries < oldest_first.len() ? max_entries : oldest_first.len();
  for (std::int32_t i = 0; i < keep; ++i) {
    newest_first.push(oldest_first[oldest_first.len() - 1 - i]);
  }
  return newest_first;
}

Result<std::int32_t> write_history_file(String path, const Array<Runes>& newest_first,
                                        std::int32_t max_entries) {
  // The newest entries that the file can hold, written oldest first.
  Array<std::int32_t> chosen;
  for (std::int32_t i = 0; i < newest_first.len() && chosen.len() < max_entries; ++i) {
    Array<char> probe;
    if (!newest_first[i].empty() && escape_entry(newest_first[i], probe)) {
      chosen.push(i);
    }
  }
  Array<char> body;
  for (std::int32_t k = chosen.len() - 1; k >= 0; --k) {
    (void)escape_entry(newest_first[chosen[k]], body);  // known to fit
    body.push('\n');
  }

  // A link to the file (a managed dot file) stays a link: its target is
  // replaced.
  String target = path;
  Array<char> name = c_path(path);
  struct stat lst {};
  if (lstat(name.data(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(name.data(), resolved) != nullptr) {
      target = String::copy_of(resolved, static_cast<std::int32_t>(std::strlen(resolved)));
    }
  }
  std::int32_t slash = target.len() - 1;
  while (slash >= 0 && target[slash] != '/') {
    --slash;
  }
  String dir = slash < 0 ? String(".") : slash == 0 ? String("/") : target.substr(0, slash);
  String base = target.substr(slash + 1, target.len());

  String temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = temp_name(dir, base);
    fd = ::open(c_path(temp).data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    return os_error(path, String("cannot be saved (new file in ") + dir + String(")"), errno);
  }
  Fd file(fd);
  Array<char> temp_c = c_path(temp);
  auto fail = [&](String what, int err) -> Result<std::int32_t> {
    (void)::unlink(temp_c.data());  // the old file stays as it was either way
    return os_error(path, what, err);
  };
  // The umask could have taken bits away from 0600, and the mode is set on
  // the descriptor itself: there is no path to trade for another file.
  if (fchmod(fd, 0600) != 0) {
    return fail("cannot be saved (mode)", errno);
  }
  if (!write_all(fd, body.data(), static_cast<std::size_t>(body.len()))) {
    return fail("cannot be saved (write)", errno);
  }
  if (fsync(fd) != 0) {
    return fail("cannot be saved (flush to disk)", errno);
  }
  if (file.close() != 0) {
    return fail("cannot be saved (close)", errno);
  }
  if (rename(temp_c.data(), c_path(target).data()) != 0) {
    return fail("cannot be saved (rename)", errno);
  }
  // The rename itself reaches the disk with the folder. A folder that cannot
  // be flushed (some file systems refuse) still holds the new file.
  int dir_fd = ::open(c_path(dir).data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)fsync(dir_fd);
    (void)::close(dir_fd);
  }
  return chosen.len();
}

std::optional<Error> append_history_entry(String path, const Runes& entry) {
  Array<char> line;
  line.push('\n');  // dropped below unless the file's last line is unfinished
  if (!escape_entry(entry, line)) {
    return std::nullopt;  // an entry the file cannot hold stays in memory only
  }
  line.push('\n');
  int fd = ::open(c_path(path).data(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    return os_error(path, "cannot be appended to", errno);
  }
  Fd file(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return os_error(path, "cannot be examined", errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return file_error(path, "is not a regular file");
  }
  if (fchmod(fd, 0600) != 0) {
    return os_error(path, "cannot be made private", errno);
  }
  // Read and write: the last byte tells whether the last line is finished.
  char last = '\n';
  if (st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) != 1) {
    last = '\n';
  }
  const char* from = line.data() + (last == '\n' ? 1 : 0);
  std::size_t len = static_cast<std::size_t>(line.end() - from);
  // One write, so that lines appended by two programs do not interleave.
  if (!write_all(fd, from, len)) {
    return os_error(path, "cannot be appended to", errno);
  }
  if (fsync(fd) != 0) {
    return os_error(path, "cannot be flushed to disk", errno);
  }
  if (file.close() != 0) {
    return os_error(path, "cannot be closed", errno);
  }
  return std::nullopt;
}

}  // namespace readline::extras::detail
