// A program that behaves like zemline on another line editor, for comparison:
// prints "asdf\n", reads one line and prints it followed by " \n". Built
// twice: on GNU readline, and with LIBEDIT_PEER on BSD libedit through its
// readline-compatible interface, which has the same calls.
#if defined(LIBEDIT_PEER)
#include <editline/readline.h>
#else
#include <readline/readline.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main() {
  // As a real program starts: the environment's locale (UTF-8 text is then
  // characters to the library, not bytes).
  std::setlocale(LC_ALL, "");
  std::fputs("asdf\n", stdout);
  std::fflush(stdout);
  char* line = readline("");
  if (line == nullptr) {
    return 1;
  }
  std::printf("%s \n", line);
  std::free(line);
  return 0;
}
