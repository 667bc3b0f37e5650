/* The C interface of the zemline editor, in the shape of the common C
 * line-editor API: a C program written against these declarations builds
 * against this header unchanged and links against zemline::linenoise
 * (pkg-config zemline-linenoise). It writes nothing of its own besides what
 * the editor writes, but for linenoiseClearScreen (ESC [ 1 ; 1 H, then
 * ESC [ H ESC [ J) and the rows of linenoisePrintKeyCodes.
 *
 * One editor serves the whole process: its history, its callbacks and its
 * modes are shared by every thread, and one line is read at a time (a call
 * made meanwhile from another thread waits for it). Every function may be
 * called from any thread. The collected heap the editor runs on starts by
 * itself; the program frees only the lines it is given (linenoiseFree or
 * free) and the completion texts it never handed over.
 *
 * Lines are UTF-8 and come without their newline. Tab with a completion
 * callback shows each candidate in the line in turn, the line as typed after
 * the last, and Escape (read together with the key after it) goes back to the
 * line as typed; any other key takes the candidate shown. */
#ifndef ZEMLINE_LINENOISE_H
#define ZEMLINE_LINENOISE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Candidates a completion callback offers: each is a whole replacement for
 * the text before the caret. Filled by linenoiseAddCompletion only. */
typedef struct linenoiseCompletions {
  size_t len;  /* how many */
  char** cvec; /* their copies, malloc'd by linenoiseAddCompletion; the editor frees them */
} linenoiseCompletions;

/* Called on Tab with the text before the caret. */
typedef void(linenoiseCompletionCallback)(const char*, linenoiseCompletions*);
/* Called with the line while the caret is at its end: the text to show after
 * it, or NULL for none. *color (-1 on entry) may be set to the SGR colour
 * number (31 red ... 37 white, 90 ... 97 bright) and *bold (0 on entry) to 1;
 * with neither set the hint is drawn dim. */
typedef char*(linenoiseHintsCallback)(const char*, int* color, int* bold);
/* Called with each hint once it has been copied, when set. */
typedef void(linenoiseFreeHintsCallback)(void*);

void linenoiseSetCompletionCallback(linenoiseCompletionCallback* fn);
void linenoiseSetHintsCallback(linenoiseHintsCallback* fn);
void linenoiseSetFreeHintsCallback(linenoiseFreeHintsCallback* fn);
/* Adds a copy of str to the candidates; for completion callbacks. */
void linenoiseAddCompletion(linenoiseCompletions* lc, const char* str);

/* Reads a line: a malloc'd copy of it without its newline, or NULL with errno
 * EAGAIN after Ctrl-C, ENOENT after Ctrl-D on an empty line or at the end of
 * the input (EBUSY while a multiplexed edit is under way). Ctrl-D on a line
 * that is not empty ends it, and gives it. When standard input is no
 * terminal, a last line without a newline is given as well. After any ending
 * but Enter the cursor goes to a row of its own. */
char* linenoise(const char* prompt);
/* Frees a line given by linenoise or linenoiseEditFeed; free does the same. */
void linenoiseFree(void* ptr);

/* History, newest entry recalled first by Up. Lines are not added by
 * themselves: the program adds them. */
/* Adds a copy of line as the newest entry: 1, or 0 when it is the newest
 * already. The oldest entries go beyond the maximum (100 unless set). */
int linenoiseHistoryAdd(const char* line);
/* Keeps at most len entries, dropping the oldest: 1, or 0 when len < 1. */
int linenoiseHistorySetMaxLen(int len);
/* Writes the history to the file (replacing it whole, mode 0600; "\n" and "\\"
 * inside entries escaped): 0, or -1 with errno set. */
int linenoiseHistorySave(const char* filename);
/* Adds the file's entries, oldest first, as linenoiseHistoryAdd would: 0, or
 * -1 with errno set (ENOENT for a missing file) and the history unchanged. */
int linenoiseHistoryLoad(const char* filename);

/* Clears the screen, the cursor at the top left. */
void linenoiseClearScreen(void);
/* Accepted for programs that choose: long lines wrap over as many rows as
 * they need with either setting. */
void linenoiseSetMultiLine(int ml);
/* For debugging: prints the bytes each key sends, one row per key, until
 * "quit" is typed or the input ends. */
void linenoisePrintKeyCodes(void);
/* Every character of the line drawn as "*", and no hint, until disabled. */
void linenoiseMaskModeEnable(void);
void linenoiseMaskModeDisable(void);

/* The multiplexed form, for a program that waits on several inputs itself:
 * linenoiseEditStart, then linenoiseEditFeed each time ifd is readable until
 * it gives other than linenoiseEditMore, then linenoiseEditStop. The state
 * lives on the program's stack; the fields are the editor's to write. */
struct linenoiseState {
  int ifd;            /* descriptor the keys come from: standard input */
  int ofd;            /* descriptor the line is drawn on: standard output */
  char* buf;          /* the line's UTF-8 bytes and a NUL, cut to buflen - 1 bytes */
  size_t buflen;      /* size of buf, as given */
  const char* prompt; /* the prompt, as given */
  size_t plen;        /* its length in bytes */
  size_t pos;         /* the caret, in bytes from the start of buf */
  size_t len;         /* bytes of the line in buf */
  size_t cols;        /* columns of the terminal when the edit started */
  int history_index;  /* the history entry shown: 0 for the line typed, 1 for the newest */
};

/* What linenoiseEditFeed gives while the line goes on. */
extern char* linenoiseEditMore;

/* Starts editing a line: raw mode, the prompt. stdin_fd and stdout_fd must be
 * -1 or the standard descriptors (0 and 1), buf and buflen (at least 1) the
 * program's buffer. 0, or -1 with errno EINVAL. An edit still under way is
 * stopped first. */
int linenoiseEditStart(struct linenoiseState* l, int stdin_fd, int stdout_fd, char* buf,
                       size_t buflen, const char* prompt);
/* Reads one key and acts on it; call it when ifd is readable. Gives
 * linenoiseEditMore while editing goes on, the malloc'd line when it ends,
 * or NULL with errno EAGAIN after Ctrl-C, ENOENT after Ctrl-D on an empty line
 * or at the end of the input, EINVAL for a state that is not editing. */
char* linenoiseEditFeed(struct linenoiseState* l);
/* Ends the edit: the terminal back as it was, the cursor on a row of its own. */
void linenoiseEditStop(struct linenoiseState* l);
/* Takes the prompt and the line off the screen, for output of the program's
 * own; linenoiseShow draws them again. */
void linenoiseHide(struct linenoiseState* l);
void linenoiseShow(struct linenoiseState* l);

#ifdef __cplusplus
}
#endif

#endif /* ZEMLINE_LINENOISE_H */
