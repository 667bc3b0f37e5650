// A program that behaves like zemline on BSD libedit (through its
// readline-compatible interface), for comparison: prints "asdf\n", reads one
// line and prints it followed by " \n".
#include <editline/readline.h>

#include <cstdio>
#include <cstdlib>

int main() {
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
