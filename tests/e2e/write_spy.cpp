// Preloaded into a program under test: passes every write through and, for
// each one to descriptor 1, appends to the file named by ZEM_WRITE_LOG the
// number of bytes written as eight hexadecimal digits, a colon, those bytes
// and a line feed. A pseudo-terminal hands its reader whatever has arrived,
// so how the output was cut into writes cannot be seen from the terminal.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using Write = ssize_t (*)(int, const void*, size_t);

Write g_real = nullptr;
int g_log = -1;

// Looked up before main, so that a write from a signal handler makes only
// async-signal-safe calls of its own.
__attribute__((constructor)) void open_log() {
  g_real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  if (const char* path = std::getenv("ZEM_WRITE_LOG")) {
    g_log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
}

void log_write(const void* bytes, size_t n) {
  char head[9];
  for (int i = 7; i >= 0; --i) {
    head[7 - i] = "0123456789abcdef"[(n >> (4 * i)) & 0xF];
  }
  head[8] = ':';
  char tail = '\n';
  iovec parts[3] = {{head, sizeof head}, {const_cast<void*>(bytes), n}, {&tail, 1}};
  // One writev, so that the record of one write is never cut by another's.
  (void)!writev(g_log, parts, 3);  // a lost record only fails the test
}

}  // namespace

extern "C" ssize_t write(int fd, const void* bytes, size_t n) {
  ssize_t done = g_real(fd, bytes, n);
  if (fd == 1 && g_log >= 0 && done > 0) {
    log_write(bytes, static_cast<size_t>(done));
  }
  return done;
}
