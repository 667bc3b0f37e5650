// A new history file: written line by line (or copied) beside the old one,
// a chunk at a time on a thread of its own while the next chunk is made,
// private and flushed to disk, then renamed over it, so that a crash, a full
// disk or a signal never leaves a torn file or a stray one behind; and the
// stray ones of saves killed earlier, removed.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "extras/internal.hpp"
#include "runtime/heap.hpp"

namespace readline::extras::detail {

namespace {

// Temporaries of this name pattern older than this are a killed save's.
constexpr std::time_t kStaleTemporarySeconds = 60;

// The page of the page cache.
constexpr std::int32_t kPage = 4096;

// How many entries ahead a save asks for the code points it will write:
// with entries scattered over a heap that served other allocations between
// them, 16 left a save waiting on memory where 32 did not (64 did no better).
constexpr std::int32_t kAhead = 32;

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
String temp_name(String base) {
  static std::uint32_t counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return String(".") + base + String(".tmp.") + zem::int_to_string(getpid()) + String(".") +
         zem::int_to_string(++counter) + String(".") + zem::int_to_string(now.tv_nsec);
}

// Removes this file's temporaries (".NAME.tmp.*", regular files of this
// user) that have not changed for a minute at `now`: a save killed before
// it could take its own away left them. Younger ones may be another save's,
// under way. Reads the folder open on dir_fd with getdents64 into a buffer
// on the stack; true when the whole folder was read and no temporary of
// the name is left in it.
bool remove_stale_temporaries(int dir_fd, String base, std::time_t now) {
  String prefix = String(".") + base + String(".tmp.");
  bool clean = true;
  alignas(8) char buffer[16384];
  for (;;) {
    ssize_t n = getdents64(dir_fd, buffer, sizeof buffer);
    if (n <= 0) {
      return clean && n == 0;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += d->d_reclen;
      if (std::strncmp(d->d_name, prefix.data(), static_cast<std::size_t>(prefix.len())) != 0) {
        continue;
      }
      struct stat st {};
      bool stale = fstatat(dir_fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                   now - st.st_mtime > kStaleTemporarySeconds;
      // Gone already is as good.
      bool removed = stale && (unlinkat(dir_fd, d->d_name, 0) == 0 || errno == ENOENT);
      clean = clean && removed;
    }
  }
}

// A sweep needs to read the whole folder (a home folder, often): it is left
// out while this process swept the folder less than a minute ago and left
// no temporary of the name in it, since one made after that sweep began
// has not been unchanged for a minute yet.
void sweep_when_needed(int dir_fd, String dir, String base) {
  // This process's last sweep: for which file, when it began, and whether
  // it left nothing of the name.
  struct Sweep {
    String dir;      // the folder swept
    String base;     // the name whose temporaries were looked for
    std::time_t at;  // when the sweep began
    bool clean;      // nothing of the name was left
  };
  static Sweep last{String(), String(), 0, false};
  std::time_t now = std::time(nullptr);
  if (last.clean && now >= last.at && now - last.at < kStaleTemporarySeconds && last.dir == dir &&
      last.base == base) {
    return;
  }
  bool clean = remove_stale_temporaries(dir_fd, base, now);
  last = Sweep{dir, base, now, clean};
}
}  // namespace

NewFile::NewFile(String path, std::int64_t most, std::int64_t least)
    : path_(path), stream_(most <= kHistoryFileMaxBytes), least_(least) {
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
  stop_writer();
  if (fd_ >= 0) {
    (void)::close(fd_);
    (void)unlinkat(dir_fd_, c_path(temp_).data(), 0);  // the old file stays as it was
  }
  if (dir_fd_ >= 0) {
    (void)::close(dir_fd_);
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
  // The folder is opened once: it is read for stale temporaries, the new
  // file is made and renamed in it, and it is flushed to disk at the end.
  // A folder this user may write in but not read is still used, by a path
  // descriptor: nothing is swept then, and the folder is not flushed.
  Array<char> dir_c = c_path(dir_);
  dir_fd_ = ::open(dir_c.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    dir_fd_ = ::open(dir_c.data(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  if (dir_fd_ < 0) {
    return os_error(path_, String("cannot be saved (new file in ") + dir_ + String(")"), errno);
  }
  sweep_when_needed(dir_fd_, dir_, base_name_);
  // Held back from here until the temporary is renamed or removed, so that
  // no signal leaves it behind.
  sigset_t set = signals_to_hold();
  holding_ = pthread_sigmask(SIG_BLOCK, &set, &saved_mask_) == 0;
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    temp_ = temp_name(base_name_);
    fd_ = openat(dir_fd_, c_path(temp_).data(),
                 O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) {
    return os_error(path_, String("cannot be saved (new file in ") + dir_ + String(")"), errno);
  }
  // The blocks for what the file will hold at least, in one step: the
  // writes then only fill them, instead of each reserving room for its
  // pages. Within the size, so that a guess too large leaves no zeros at the
  // end; a file system without it just writes.
  if (least_ > 0) {
    (void)fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(least_));
  }
  return std::nullopt;
}

// One chunk at a time, handed over under the lock; the thread ends when
// told to, after the chunk it was given. It takes no signal and allocates
// nothing: it only writes what the file gave it, from storage the file keeps.
struct NewFile::Writer {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;   // over all below
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;  // a chunk given, taken, or the end
  pthread_t thread{};                                 // the thread
  int fd = -1;                                        // the new file
  const char* bytes = nullptr;                        // the chunk given
  std::int32_t len = 0;                               // its bytes
  std::int64_t at = 0;                                // where in the file it goes
  bool given = false;                                 // a chunk waits or is being written
  bool done = false;                                  // no more chunks come
  int err = 0;                                        // errno of the first failure

  static void* run(void* self) {
    auto* w = static_cast<Writer*>(self);
    pthread_mutex_lock(&w->lock);
    for (;;) {
      while (!w->given && !w->done) {
        pthread_cond_wait(&w->changed, &w->lock);
      }
      if (!w->given) {
        break;
      }
      const char* bytes = w->bytes;
      std::int32_t len = w->len;
      std::int64_t at = w->at;
      bool failed = w->err != 0;
      pthread_mutex_unlock(&w->lock);
      int err = 0;
      if (!failed) {
        if (write_all(w->fd, bytes, static_cast<std::size_t>(len))) {
          // Only a head start for the disk; fsync at the end is what counts.
          (void)sync_file_range(w->fd, at, len, SYNC_FILE_RANGE_WRITE);
        } else {
          err = errno;
        }
      }
      pthread_mutex_lock(&w->lock);
      w->err = w->err != 0 ? w->err : err;
      w->given = false;
      pthread_cond_broadcast(&w->changed);
    }
    pthread_mutex_unlock(&w->lock);
    return nullptr;
  }
};

void NewFile::hand_over() {
  if (writer_ == nullptr && !error_.has_value()) {
    // The first chunk of a file of more than one: the thread starts, with
    // every signal held, and room for the next chunk beside this one.
    void* at = zem::ScannedHeap::allocate(sizeof(Writer));
    auto* w = new (at) Writer;
    w->fd = fd_;
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    if (pthread_sigmask(SIG_SETMASK, &all, &saved) == 0) {
      if (pthread_create(&w->thread, nullptr, &Writer::run, w) == 0) {
        writer_ = w;
        spare_room_ = room_;
        spare_base_ = spare_.extend_uninitialized(spare_room_);
      }
      (void)pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
  }
  if (writer_ == nullptr) {
    flush();  // no thread to be had: written here
    return;
  }
  wait_for_writer();
  if (!error_.has_value() && used_ > 0) {
    pthread_mutex_lock(&writer_->lock);
    writer_->bytes = base_;
    writer_->len = used_;
    writer_->at = written_;
    writer_->given = true;
    pthread_cond_broadcast(&writer_->changed);
    pthread_mutex_unlock(&writer_->lock);
    written_ += used_;
    // The next chunk is made in the other room.
    std::swap(bytes_, spare_);
    std::swap(base_, spare_base_);
    std::swap(room_, spare_room_);
  }
  used_ = 0;
}

void NewFile::wait_for_writer() {
  if (writer_ == nullptr) {
    return;
  }
  pthread_mutex_lock(&writer_->lock);
  while (writer_->given) {
    pthread_cond_wait(&writer_->changed, &writer_->lock);
  }
  int err = writer_->err;
  pthread_mutex_unlock(&writer_->lock);
  if (err != 0 && !error_.has_value()) {
    error_ = os_error(path_, "cannot be saved (write)", err);
  }
}

void NewFile::stop_writer() {
  if (writer_ == nullptr) {
    return;
  }
  wait_for_writer();
  pthread_mutex_lock(&writer_->lock);
  writer_->done = true;
  pthread_cond_broadcast(&writer_->changed);
  pthread_mutex_unlock(&writer_->lock);
  (void)pthread_join(writer_->thread, nullptr);
  writer_ = nullptr;
}

void NewFile::flush() {
  wait_for_writer();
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
    // Whole pages of the file go out and the rest waits for the next chunk:
    // a page written in two parts would make the second write wait for the
    // writeback the first one started.
    std::int64_t end = written_ + used_;
    auto whole = static_cast<std::int32_t>((end & ~std::int64_t{kPage - 1}) - written_);
    std::int32_t rest = used_ - whole;
    const char* made = base_;
    if (whole > 0 && rest > 0) {
      used_ = whole;
      hand_over();
      if (!error_.has_value()) {
        // Into the other room, or to the start of this one when it is
        // written here.
        std::memmove(base_, made + whole, static_cast<std::size_t>(rest));
        used_ = rest;
      }
    } else {
      hand_over();
    }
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

void NewFile::entries(const Array<Runes>& list, std::int32_t first, std::int32_t last,
                      Array<std::int64_t>& at) {
  // What entry does, for each of them in one loop: a save writes them all.
  if (first < last) {
    return;
  }
  std::int64_t* places = at.extend_uninitialized(first - last + 1);
  for (std::int32_t i = first; i >= last; --i) {
    // The entries lie all over the heap, and a save is mostly waiting for
    // their code points: those of the entry kAhead on are asked for, both
    // cache lines of a usual one, while this one is written.
    if (i - kAhead >= last) {
      const char* ahead = reinterpret_cast<const char*>(list[i - kAhead].data());
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
    const Runes& e = list[i];
    std::int32_t len = e.len();
    if (len == 0 || len > kHistoryLineMaxBytes) {
      places[first - i] = -1;
      continue;
    }
    // Room is there but for one entry a chunk.
    char* line = room_ - used_ > 4 * len ? base_ + used_ : room_for(4 * len + 1);
    std::int32_t used = escape_into(e.data(), len, line);
    if (used < 0) {
      places[first - i] = -1;
      continue;
    }
    line[used] = '\n';
    places[first - i] = written_ + used_;
    used_ += used + 1;
    ++lines_;
  }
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
    least_ = used_ - from;
    error_ = create();
    if (!error_.has_value() &&
        !write_all(fd_, base_ + from, static_cast<std::size_t>(used_ - from))) {
      error_ = os_error(path_, "cannot be saved (write)", errno);
    }
    used_ = 0;
  } else {
    flush();
    stop_writer();
  }
  if (error_.has_value()) {
    return *error_;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    return os_error(path_, "cannot be saved (examine)", errno);
  }
  // The file was made 0600, and the umask can only have taken bits away:
  // they are put back on the descriptor itself (there is no path to trade
  // for another file), before the flush that makes them last.
  if ((st.st_mode & 07777) != 0600) {
    if (fchmod(fd_, 0600) != 0) {
      return os_error(path_, "cannot be saved (mode)", errno);
    }
    st.st_mode = (st.st_mode & ~07777U) | 0600;
  }
  if (fsync(fd_) != 0) {
    return os_error(path_, "cannot be saved (flush to disk)", errno);
  }
  FileMark mark = mark_of(fd_, st);
  int fd = fd_;
  fd_ = -1;
  Array<char> temp_c = c_path(temp_);
  if (::close(fd) != 0) {
    int err = errno;
    (void)unlinkat(dir_fd_, temp_c.data(), 0);
    return os_error(path_, "cannot be saved (close)", err);
  }
  if (renameat(dir_fd_, temp_c.data(), dir_fd_, c_path(base_name_).data()) != 0) {
    int err = errno;
    (void)unlinkat(dir_fd_, temp_c.data(), 0);
    return os_error(path_, "cannot be saved (rename)", err);
  }
  if (holding_) {
    holding_ = false;
    (void)pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  // The rename itself reaches the disk with the folder. A folder that cannot
  // be flushed (some file systems refuse, and a path descriptor cannot) still
  // holds the new file.
  (void)fsync(dir_fd_);
  return mark;
}

}  // namespace readline::extras::detail
