// The floor of a paste on a terminal for an editor that reads one byte per
// system call (so that nothing after the line's Enter is taken from the next
// program): behaves as zemline does on the outside, prompt "asdf\n", raw
// mode, the line printed followed by " \n", but does nothing per byte beyond
// the read and keeping it. No editing and no drawing: its wall time is what
// the terminal's reads alone cost.
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

bool write_all(const char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, bytes, size);
    if (n <= 0) {
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  termios saved{};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    cfmakeraw(&raw);
    raw.c_oflag |= OPOST | ONLCR;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  write_all("asdf\n", 5);
  std::string line;
  char byte = 0;
  while (read(STDIN_FILENO, &byte, 1) == 1 && byte != '\r' && byte != '\n') {
    line += byte;
  }
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  line += " \n";
  return write_all("\n", 1) && write_all(line.data(), line.size()) ? 0 : 1;
}
