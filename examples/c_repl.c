/* c_repl: a small C program on the editor's C interface alone. Tab cycles
 * through the words that complete the last one, the rest of a word is hinted
 * in magenta, the history is kept in a file, and lines are read in the
 * multiplexed form from a select loop, which prints a tick above the line
 * every MS milliseconds of quiet when asked to.
 *
 *   c_repl [--multiline] [--ticks MS] [HISTORY_FILE]
 *
 * HISTORY_FILE defaults to $HOME/.c_repl_history. Lines starting with "/" are
 * commands: /mask and /unmask, /historylen N, /clear, /keycodes. Ctrl-C drops
 * the line, Ctrl-D on an empty line ends. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include "linenoise.h"

static const char* const words[] = {"hello", "help", "history", "hint", "quit", "select", "中文"};
static const size_t word_count = sizeof words / sizeof words[0];

/* Where the last word of the text starts. */
static size_t last_word(const char* text) {
  const char* space = strrchr(text, ' ');
  return space == NULL ? 0 : (size_t)(space - text) + 1;
}

/* Each word the last word starts, as the whole text with that word in its
 * place. */
static void complete(const char* text, linenoiseCompletions* lc) {
  size_t start = last_word(text);
  size_t typed = strlen(text + start);
  for (size_t i = 0; i < word_count; ++i) {
    if (strncmp(words[i], text + start, typed) == 0) {
      size_t size = start + strlen(words[i]) + 1;
      char* candidate = malloc(size);
      if (candidate == NULL) {
        return;
      }
      memcpy(candidate, text, start);
      strcpy(candidate + start, words[i]);
      linenoiseAddCompletion(lc, candidate);
      free(candidate);
    }
  }
}

/* The rest of the first word that the last word starts, in magenta. */
static char* hint(const char* line, int* color, int* bold) {
  size_t start = last_word(line);
  size_t typed = strlen(line + start);
  if (typed == 0) {
    return NULL;
  }
  for (size_t i = 0; i < word_count; ++i) {
    if (strlen(words[i]) > typed && strncmp(words[i], line + start, typed) == 0) {
      *color = 35;
      *bold = 0;
      return (char*)words[i] + typed;
    }
  }
  return NULL;
}

/* A command line's effect; 0 when the line is no command. */
static int command(const char* line) {
  if (strcmp(line, "/mask") == 0) {
    linenoiseMaskModeEnable();
  } else if (strcmp(line, "/unmask") == 0) {
    linenoiseMaskModeDisable();
  } else if (strncmp(line, "/historylen ", 12) == 0) {
    if (!linenoiseHistorySetMaxLen(atoi(line + 12))) {
      printf("history length must be at least 1\n");
    }
  } else if (strcmp(line, "/clear") == 0) {
    linenoiseClearScreen();
  } else if (strcmp(line, "/keycodes") == 0) {
    linenoisePrintKeyCodes();
  } else {
    return 0;
  }
  return 1;
}

/* Reads one line in the multiplexed form: NULL with errno as
 * linenoiseEditFeed leaves it when no line came. */
static char* read_line(long ticks_ms) {
  static int ticks = 0;
  char buf[1024];
  struct linenoiseState ls;
  if (linenoiseEditStart(&ls, -1, -1, buf, sizeof buf, "c> ") != 0) {
    return NULL;
  }
  char* line = linenoiseEditMore;
  while (line == linenoiseEditMore) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ls.ifd, &readable);
    struct timeval wait = {ticks_ms / 1000, (ticks_ms % 1000) * 1000};
    int ready = select(ls.ifd + 1, &readable, NULL, NULL, ticks_ms > 0 ? &wait : NULL);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready < 0) {
      perror("select");
      line = NULL;
      break;
    }
    if (ready == 0) {
      /* Output of the program's own, above the line being typed. */
      linenoiseHide(&ls);
      printf("tick %d\n", ++ticks);
      linenoiseShow(&ls);
      continue;
    }
    line = linenoiseEditFeed(&ls);
  }
  linenoiseEditStop(&ls); /* keeps errno */
  return line;
}

int main(int argc, char** argv) {
  const char* history = NULL;
  long ticks_ms = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--multiline") == 0) {
      linenoiseSetMultiLine(1);
    } else if (strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      ticks_ms = atol(argv[++i]);
    } else if (argv[i][0] == '-') {
      fprintf(stderr, "usage: c_repl [--multiline] [--ticks MS] [HISTORY_FILE]\n");
      return 2;
    } else {
      history = argv[i];
    }
  }
  char fallback[4096];
  if (history == NULL) {
    const char* home = getenv("HOME");
    snprintf(fallback, sizeof fallback, "%s/.c_repl_history", home != NULL ? home : ".");
    history = fallback;
  }

  linenoiseSetCompletionCallback(complete);
  linenoiseSetHintsCallback(hint);
  if (linenoiseHistoryLoad(history) != 0 && errno != ENOENT) {
    perror(history);
  }

  for (;;) {
    char* line = read_line(ticks_ms);
    if (line == NULL) {
      if (errno == EAGAIN) {
        continue; /* Ctrl-C: the line is dropped */
      }
      break;
    }
    if (line[0] != '\0' && !command(line)) {
      printf("echo: '%s'\n", line);
      linenoiseHistoryAdd(line);
      if (linenoiseHistorySave(history) != 0) {
        perror(history);
      }
    }
    linenoiseFree(line);
  }
  return 0;
}
