// Preloaded into a program under test: passes every tcsetattr call through
// and appends its optional-actions argument, as one digit, to the file named
// by ZEM_TCSETATTR_LOG. A pseudo-terminal drains at once, so how a program
// asked for its attributes to be set cannot be seen from the terminal itself.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using TcSetAttr = int (*)(int, int, const struct termios*);

TcSetAttr g_real = nullptr;
int g_log = -1;

// Everything is looked up before main, so that a call from a signal handler
// makes only async-signal-safe calls of its own.
__attribute__((constructor)) void open_log() {
  g_real = reinterpret_cast<TcSetAttr>(dlsym(RTLD_NEXT, "tcsetattr"));
  if (const char* path = std::getenv("ZEM_TCSETATTR_LOG")) {
    g_log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
}

}  // namespace

extern "C" int tcsetattr(int fd, int optional_actions, const struct termios* attrs) {
  if (g_log >= 0) {
    char digit = static_cast<char>('0' + optional_actions);
    (void)!write(g_log, &digit, 1);  // a lost mark only fails the test
  }
  return g_real(fd, optional_actions, attrs);
}
