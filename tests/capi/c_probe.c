/* c_probe: a C program on the C interface's blocking read, for the tests.
 * It reads lines with linenoise() until one gives NULL other than after
 * Ctrl-C, printing each line (or errno's name), adding it to the history,
 * and at the end saves the history. With --thread the reads run on a thread
 * the program starts itself; --fill N adds N long entries to the history
 * first (on that thread), enough for the heap to collect; with --hints, "he"
 * is hinted "llo" in bold yellow; --complete completes "he" to "hello" and
 * "help"; --mask masks. At the end it says whether the heap collected.
 *
 *   c_probe [--thread] [--fill N] [--hints] [--complete] [--mask] [--multiline]
 *           [HISTORY_FILE] */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "linenoise.h"

/* The collector's count of its collections (libgc comes with the editor). */
size_t GC_get_gc_no(void);

static const char* history;
static int lines_read;
static int fill;

static const char* errno_name(int e) {
  switch (e) {
    case EAGAIN:
      return "EAGAIN";
    case ENOENT:
      return "ENOENT";
    case EINVAL:
      return "EINVAL";
    default:
      return strerror(e);
  }
}

static void complete(const char* text, linenoiseCompletions* lc) {
  if (strncmp(text, "he", 2) == 0) {
    linenoiseAddCompletion(lc, "hello");
    linenoiseAddCompletion(lc, "help");
  }
}

static char* hint(const char* line, int* color, int* bold) {
  if (strcmp(line, "he") != 0) {
    return NULL;
  }
  *color = 33;
  *bold = 1;
  char* text = malloc(4);
  if (text != NULL) {
    strcpy(text, "llo");
  }
  return text;
}

static void* read_lines(void* unused) {
  (void)unused;
  static char entry[50001];
  for (int i = 0; i < fill; ++i) {
    memset(entry, 'a' + i % 26, sizeof entry - 1);
    linenoiseHistoryAdd(entry);
  }
  for (;;) {
    errno = 0;
    char* line = linenoise("probe> ");
    if (line == NULL) {
      int e = errno;
      printf("null: %s\n", errno_name(e));
      if (e == EAGAIN) {
        continue;
      }
      return NULL;
    }
    ++lines_read;
    if (strlen(line) > 60) {
      printf("line %d: %zu bytes, [%.20s...%s]\n", lines_read, strlen(line), line,
             line + strlen(line) - 20);
    } else {
      printf("line %d: [%s]\n", lines_read, line);
    }
    printf("added: %d\n", linenoiseHistoryAdd(line));
    linenoiseFree(line);
  }
}

int main(int argc, char** argv) {
  int on_thread = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--thread") == 0) {
      on_thread = 1;
    } else if (strcmp(argv[i], "--fill") == 0 && i + 1 < argc) {
      fill = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--hints") == 0) {
      linenoiseSetHintsCallback(hint);
      linenoiseSetFreeHintsCallback(free);
    } else if (strcmp(argv[i], "--complete") == 0) {
      linenoiseSetCompletionCallback(complete);
    } else if (strcmp(argv[i], "--mask") == 0) {
      linenoiseMaskModeEnable();
    } else if (strcmp(argv[i], "--multiline") == 0) {
      linenoiseSetMultiLine(1);
    } else {
      history = argv[i];
    }
  }
  if (history != NULL) {
    if (linenoiseHistoryLoad(history) == 0) {
      printf("loaded\n");
    } else {
      printf("load: %s\n", errno_name(errno));
    }
  }
  if (on_thread) {
    pthread_t reader;
    if (pthread_create(&reader, NULL, read_lines, NULL) != 0) {
      return 1;
    }
    pthread_join(reader, NULL);
  } else {
    read_lines(NULL);
  }
  if (history != NULL) {
    printf("saved: %d\n", linenoiseHistorySave(history));
  }
  printf("collections: %s\n", GC_get_gc_no() > 0 ? "some" : "none");
  return 0;
}
