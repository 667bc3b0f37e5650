#include "runtime/backtrace.hpp"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/console.hpp"
#include "runtime/string.hpp"

namespace zem::detail {

namespace {

constexpr int kMaxLines = 25;
// Frames looked at before the lines are chosen: the handler's own frames and
// the signal trampoline come before the first line.
constexpr int kMaxFrames = 64;

struct Frame {
  std::uintptr_t pc;
  const char* file;  // owned by libbacktrace's state, lives as long as it
  int line;
  const char* function;
};

struct Collected {
  Frame frames[kMaxFrames];
  int count;
};

backtrace_state* g_state = nullptr;
// A malloc'd buffer for demangled names, grown by __cxa_demangle when needed;
// allocated ahead so that a report seldom allocates.
char* g_demangled = nullptr;
std::size_t g_demangled_size = 0;

void ignore_error(void* /*data*/, const char* /*message*/, int /*errnum*/) {
  // A program without debug information still gets addresses and "???".
}

backtrace_state* state() {
  if (g_state == nullptr) {
    g_state = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
  }
  return g_state;
}

int collect(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto* out = static_cast<Collected*>(data);
  // All ones marks the end of the stack in libbacktrace's walk.
  if (out->count == kMaxFrames || pc == UINTPTR_MAX) {
    return 1;
  }
  out->frames[out->count++] = Frame{pc, file, line, function};
  return 0;
}

void write_text(const char* text) {
  _write_buf_to_fd(2, text, static_cast<int>(std::strlen(text)));
}

void write_number(std::uint64_t n, std::uint32_t base) {
  char digits[kMaxNumberText];
  char* end = digits + kMaxNumberText;
  const char* start = format_digits(n, end, base);
  _write_buf_to_fd(2, start, static_cast<int>(end - start));
}

void take_symbol(void* data, std::uintptr_t /*pc*/, const char* symbol, std::uintptr_t /*value*/,
                 std::uintptr_t /*size*/) {
  *static_cast<const char**>(data) = symbol;
}

// The function's name from the debug information, else from the symbol
// table, else null.
const char* function_of(const Frame& frame) {
  if (frame.function != nullptr) {
    return frame.function;
  }
  const char* symbol = nullptr;
  if (backtrace_state* s = state(); s != nullptr) {
    backtrace_syminfo(s, frame.pc, take_symbol, ignore_error, &symbol);
  }
  return symbol;
}

const char* readable_name(const char* function) {
  if (function == nullptr) {
    return "???";
  }
  if (std::strncmp(function, "_Z", 2) != 0) {
    return function;
  }
  int status = -1;
  char* name = abi::__cxa_demangle(function, g_demangled, &g_demangled_size, &status);
  if (status != 0 || name == nullptr) {
    return function;
  }
  g_demangled = name;
  return name;
}

void write_line(const Frame& frame, bool first, const char* report) {
  if (frame.file != nullptr) {
    write_text(frame.file);
    write_text(":");
    write_number(static_cast<std::uint64_t>(frame.line), 10);
  } else {
    write_text("0x");
    write_number(frame.pc, 16);
  }
  write_text(first ? ": at " : ": by ");
  write_text(readable_name(function_of(frame)));
  if (first) {
    write_text(": ");
    write_text(report);
  }
  write_text("\n");
}

}  // namespace

void prepare_backtrace() {
  state();
  if (g_demangled == nullptr) {
    g_demangled_size = 1024;
    g_demangled = static_cast<char*>(std::malloc(g_demangled_size));
    if (g_demangled == nullptr) {
      g_demangled_size = 0;
    }
  }
}

void write_backtrace(const char* report, int skip, std::uintptr_t start_pc) {
  flush_stdout();
  Collected collected{};
  if (backtrace_state* s = state(); s != nullptr) {
    // Skip this function as well as the caller's own frames.
    backtrace_full(s, skip + 1, collect, ignore_error, &collected);
  }
  int first = 0;
  if (start_pc != 0) {
    // The frame of the interrupted code carries the context's program
    // counter, or the address just before it.
    for (int i = 0; i < collected.count; ++i) {
      std::uintptr_t pc = collected.frames[i].pc;
      if (pc == start_pc || pc + 1 == start_pc) {
        first = i;
        break;
      }
    }
  }
  if (first >= collected.count) {
    write_text(report);
    write_text("\n");
    flush_stderr();
    return;
  }
  int lines = 0;
  for (int i = first; i < collected.count && lines < kMaxLines; ++i, ++lines) {
    const Frame& frame = collected.frames[i];
    write_line(frame, lines == 0, report);
    if (const char* function = function_of(frame);
        function != nullptr && std::strcmp(function, "main") == 0) {
      break;
    }
  }
  flush_stderr();
}

}  // namespace zem::detail
