#include "runtime/backtrace.hpp"

#include <backtrace.h>

#include <cstdint>
#include <cstring>

#include "runtime/string.hpp"

// libiberty's own header declares basename unlike the C library does; the
// declaration it would add is not needed here.
#define HAVE_DECL_BASENAME 1
#include <libiberty/demangle.h>

namespace zem::detail {

namespace {

constexpr int kMaxLines = 25;
// Frames looked at before the lines are chosen: the handler's own frames and
// the signal trampoline come before the first line.
constexpr int kMaxFrames = 64;

// The options of the C++ runtime's __cxa_demangle, so that names read as
// they always have.
constexpr int kDemangleOptions = DMGL_PARAMS | DMGL_TYPES;
// The demangler works on the stack alone, up to about 430 bytes of it for
// each byte of the name (a chain of pointer types, measured). Longer names
// than this are shown as they are, so that demangling stays within the
// fatal-signal report's stack (1 MiB) with room for the rest of the report.
constexpr std::size_t kMaxDemangledName = 2048;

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

// One line of the backtrace, gathered on the stack and handed to the writer
// whole (or in parts, when a long name fills the buffer): each line that is
// out stays out whatever happens to the rest of the walk.
class Line {
 public:
  explicit Line(ReportWriter out) : out_(out) {}
  ~Line() { flush(); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  void bytes(const char* text, std::size_t size) {
    while (size > 0) {
      if (len_ == sizeof buffer_) {
        flush();
      }
      std::size_t n = sizeof buffer_ - len_ < size ? sizeof buffer_ - len_ : size;
      std::memcpy(buffer_ + len_, text, n);
      len_ += n;
      text += n;
      size -= n;
    }
  }
  void text(const char* text) { bytes(text, std::strlen(text)); }
  void number(std::uint64_t n, std::uint32_t base) {
    char digits[kMaxNumberText];
    char* end = digits + kMaxNumberText;
    const char* start = format_digits(n, end, base);
    bytes(start, static_cast<std::size_t>(end - start));
  }
  void flush() {
    if (len_ > 0) {
      out_(buffer_, len_);
      len_ = 0;
    }
  }

 private:
  ReportWriter out_;
  char buffer_[256];
  std::size_t len_ = 0;
};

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

void count_bytes(const char* /*text*/, std::size_t size, void* data) {
  *static_cast<std::size_t*>(data) += size;
}

void append_to_line(const char* text, std::size_t size, void* data) {
  static_cast<Line*>(data)->bytes(text, size);
}

// The demangled name of a C++ function, else its name as it is, else "???".
// The demangler hands its text over in pieces and may fail after the first
// ones, so a first pass only checks that it succeeds.
void write_name(Line& line, const char* function) {
  if (function == nullptr) {
    line.text("???");
    return;
  }
  if (std::strncmp(function, "_Z", 2) == 0 && std::strlen(function) <= kMaxDemangledName) {
    std::size_t size = 0;
    if (cplus_demangle_v3_callback(function, kDemangleOptions, count_bytes, &size) != 0 &&
        size > 0) {
      cplus_demangle_v3_callback(function, kDemangleOptions, append_to_line, &line);
      return;
    }
  }
  line.text(function);
}

void write_line(const Frame& frame, bool first, const char* report, ReportWriter out) {
  Line line(out);
  if (frame.file != nullptr) {
    line.text(frame.file);
    line.text(":");
    line.number(static_cast<std::uint64_t>(frame.line), 10);
  } else {
    line.text("0x");
    line.number(frame.pc, 16);
  }
  line.text(first ? ": at " : ": by ");
  write_name(line, function_of(frame));
  if (first) {
    line.text(": ");
    line.text(report);
  }
  line.text("\n");
}

}  // namespace

void prepare_backtrace() {
  state();
}

void write_backtrace(const char* report, int skip, std::uintptr_t start_pc, ReportWriter out) {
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
    Line line(out);
    line.text(report);
    line.text("\n");
    return;
  }
  int lines = 0;
  for (int i = first; i < collected.count && lines < kMaxLines; ++i, ++lines) {
    const Frame& frame = collected.frames[i];
    write_line(frame, lines == 0, report, out);
    if (const char* function = function_of(frame);
        function != nullptr && std::strcmp(function, "main") == 0) {
      break;
    }
  }
}

}  // namespace zem::detail
