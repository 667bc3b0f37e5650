// A program that behaves like zemline on GNU readline, for comparison: prints
// "asdf\n", reads one line and prints it followed by " \n".
#include <readline/readline.h>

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
