// Preloaded into a program under test: once a handler the program installed
// for a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) has been
// entered, any allocation (malloc and its kin, the collector's allocators) or
// any output through the C library's streams ends the process at once with
// status 97 and a line on standard error naming the call. Such a handler may
// make async-signal-safe calls only; a report that breaks the rule would
// still work most of the time, so only a tripwire shows it.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

volatile sig_atomic_t g_armed = 0;

using Handler = void (*)(int, siginfo_t*, void*);
Handler g_handlers[NSIG];  // the program's own, for the fatal signals

[[noreturn]] void trip(const char* call) {
  constexpr char kHead[] = "\nTRIPWIRE: ";
  constexpr char kTail[] = " called in a fatal-signal handler\n";
  // Lost marks only make the test fail on the status instead.
  (void)!write(2, kHead, sizeof kHead - 1);
  (void)!write(2, call, std::strlen(call));
  (void)!write(2, kTail, sizeof kTail - 1);
  _exit(97);
}

void check(const char* call) {
  if (g_armed != 0) {
    trip(call);
  }
}

bool is_fatal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE ||
         signal == SIGABRT;
}

void armed_handler(int signal, siginfo_t* info, void* context) {
  g_armed = 1;
  g_handlers[signal](signal, info, context);
}

// The next definition of name, the C library's or the collector's.
template <typename F>
F next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    trip(name);  // not there: the program could not have called it either
  }
  return reinterpret_cast<F>(found);
}

}  // namespace

extern "C" {

// The program's handlers for the fatal signals are entered through
// armed_handler; a query sees the program's own handler.
int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
  static auto real = next<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction");
  if (signal <= 0 || signal >= NSIG || !is_fatal(signal)) {
    return real(signal, action, old);
  }
  Handler previous = g_handlers[signal];
  int result;
  if (action != nullptr && (action->sa_flags & SA_SIGINFO) != 0) {
    struct sigaction wrapped = *action;
    wrapped.sa_sigaction = armed_handler;
    g_handlers[signal] = action->sa_sigaction;
    result = real(signal, &wrapped, old);
  } else {
    result = real(signal, action, old);
  }
  if (result == 0 && old != nullptr && (old->sa_flags & SA_SIGINFO) != 0 &&
      old->sa_sigaction == armed_handler) {
    old->sa_sigaction = previous;
  }
  return result;
}

void* malloc(std::size_t size) {
  check("malloc");
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  check("calloc");
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  check("realloc");
  return __libc_realloc(block, size);
}
void* reallocarray(void* block, std::size_t count, std::size_t size) {
  check("reallocarray");
  std::size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(block, bytes);
}
void* memalign(std::size_t alignment, std::size_t size) {
  check("memalign");
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  check("aligned_alloc");
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  check("posix_memalign");
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void* got = __libc_memalign(alignment, size);
  if (got == nullptr) {
    return ENOMEM;
  }
  *block = got;
  return 0;
}
void* valloc(std::size_t size) {
  check("valloc");
  return __libc_valloc(size);
}
void* pvalloc(std::size_t size) {
  check("pvalloc");
  return __libc_pvalloc(size);
}

// The collector's allocators.
#define ZEM_TRIPWIRE_FORWARD(name, params, args)    \
  void* name params {                               \
    check(#name);                                   \
    static auto real = next<void*(*)params>(#name); \
    return real args;                               \
  }
ZEM_TRIPWIRE_FORWARD(GC_malloc, (std::size_t size), (size))
ZEM_TRIPWIRE_FORWARD(GC_malloc_atomic, (std::size_t size), (size))
ZEM_TRIPWIRE_FORWARD(GC_malloc_uncollectable, (std::size_t size), (size))
ZEM_TRIPWIRE_FORWARD(GC_malloc_ignore_off_page, (std::size_t size), (size))
ZEM_TRIPWIRE_FORWARD(GC_malloc_atomic_ignore_off_page, (std::size_t size), (size))
ZEM_TRIPWIRE_FORWARD(GC_realloc, (void* block, std::size_t size), (block, size))
#undef ZEM_TRIPWIRE_FORWARD

// The C library's stream output, as far as a report would use it.
std::size_t fwrite(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  check("fwrite");
  static auto real = next<decltype(&fwrite)>("fwrite");
  return real(data, size, count, stream);
}
std::size_t fwrite_unlocked(const void* data, std::size_t size, std::size_t count, FILE* stream) {
  check("fwrite_unlocked");
  static auto real = next<decltype(&fwrite_unlocked)>("fwrite_unlocked");
  return real(data, size, count, stream);
}
int fflush(FILE* stream) {
  check("fflush");
  static auto real = next<decltype(&fflush)>("fflush");
  return real(stream);
}
int fflush_unlocked(FILE* stream) {
  check("fflush_unlocked");
  static auto real = next<decltype(&fflush_unlocked)>("fflush_unlocked");
  return real(stream);
}
int fputs(const char* text, FILE* stream) {
  check("fputs");
  static auto real = next<decltype(&fputs)>("fputs");
  return real(text, stream);
}
int fputs_unlocked(const char* text, FILE* stream) {
  check("fputs_unlocked");
  static auto real = next<decltype(&fputs_unlocked)>("fputs_unlocked");
  return real(text, stream);
}
int puts(const char* text) {
  check("puts");
  static auto real = next<decltype(&puts)>("puts");
  return real(text);
}
int fputc(int c, FILE* stream) {
  check("fputc");
  static auto real = next<decltype(&fputc)>("fputc");
  return real(c, stream);
}
int putc(int c, FILE* stream) {
  check("putc");
  static auto real = next<decltype(&putc)>("putc");
  return real(c, stream);
}
// Where putc_unlocked goes when the stream's buffer is full.
int __overflow(FILE* stream, int c) {
  check("__overflow");
  static auto real = next<int (*)(FILE*, int)>("__overflow");
  return real(stream, c);
}
int vfprintf(FILE* stream, const char* format, va_list args) {
  check("vfprintf");
  static auto real = next<decltype(&vfprintf)>("vfprintf");
  return real(stream, format, args);
}
int fprintf(FILE* stream, const char* format, ...) {
  check("fprintf");
  va_list args;
  va_start(args, format);
  int n = vfprintf(stream, format, args);
  va_end(args);
  return n;
}
int dprintf(int fd, const char* format, ...) {
  check("dprintf");
  static auto real = next<int (*)(int, const char*, va_list)>("vdprintf");
  va_list args;
  va_start(args, format);
  int n = real(fd, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
