// A test program that adopts its grandchild, as a service manager or a
// container's init does:
//
//   subreaper PROGRAM [ARG...]
//
// Becomes a child subreaper and starts PROGRAM through a child of its own
// that puts PROGRAM in a process group of its own, given the terminal (as a
// shell starts a job), and then waits for it. When that child is killed,
// PROGRAM is orphaned and handed to this process. Exits once every child has
// ended, with the status of the last (128 + the signal that ended it).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

int main(int argc, char** argv) {
  if (argc < 2 || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    return 2;
  }
  pid_t middle = fork();
  if (middle == 0) {
    pid_t program = fork();
    if (program == 0) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpid());
      signal(SIGTTOU, SIG_DFL);
      execvp(argv[1], argv + 1);
      _exit(127);
    }
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  int status = 0;
  int last = 0;
  for (;;) {
    pid_t w = wait(&status);
    if (w > 0) {
      last = status;
    } else if (errno != EINTR) {
      break;
    }
  }
  if (WIFSIGNALED(last)) {
    return 128 + WTERMSIG(last);
  }
  return WEXITSTATUS(last);
}
