// In-process benchmarks of the editor's per-key work: decoding key bytes,
// classifying and dispatching a key, the wrap arithmetic and a whole redraw
// into memory. The console streams are swapped for in-memory ones, and the
// screen is fixed at 80 columns, so no terminal is involved.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/heap.hpp"
#include "terminal/term.hpp"
#include "terminal/termios.hpp"
#include "tests/support/test_environment.hpp"

namespace {

using readline::Readline;
using readline::Runes;

// Text that mixes one-, two-, three- and four-byte characters, mostly ASCII
// as typed text is.
std::string mixed_utf8(std::size_t bytes) {
  static const char* const kPieces[] = {"hello ",
                                        "world ",
                                        "gr\xc3\xbc\xc3\x9f ",
                                        "\xe2\x82\xac"
                                        "5 ",
                                        "na\xc3\xafve ",
                                        "\xf0\x9f\x99\x82 ",
                                        "line ",
                                        "\xe6\x97\xa5\xe6\x9c\xac "};
  std::string s;
  for (std::size_t i = 0; s.size() < bytes; ++i) {
    s += kPieces[i % (sizeof kPieces / sizeof kPieces[0])];
  }
  return s;
}

// An output stream that copies what is flushed into a reused block of memory
// and counts bytes and flushes.
struct MemorySink {
  std::vector<char> memory = std::vector<char>(1 << 20);
  std::size_t bytes = 0;
  std::size_t writes = 0;
  std::vector<char> buffer = std::vector<char>(1 << 16);

  static ssize_t write(void* cookie, const char* buf, std::size_t size) {
    auto* sink = static_cast<MemorySink*>(cookie);
    std::size_t at = sink->bytes % sink->memory.size();
    std::size_t room = sink->memory.size() - at;
    std::memcpy(sink->memory.data() + at, buf, size < room ? size : room);
    sink->bytes += size;
    ++sink->writes;
    return static_cast<ssize_t>(size);
  }

  std::FILE* open() {
    cookie_io_functions_t io{};
    io.write = &MemorySink::write;
    std::FILE* f = fopencookie(this, "w", io);
    // The same buffering zemline gives standard output.
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    return f;
  }
};

// Key decoding: bytes per second through utf8_getchar over an in-memory
// standard input.
void BM_DecodeKeys(benchmark::State& state) {
  std::string input = mixed_utf8(1 << 20);
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  zem::test::TestEnvironment redirect;
  redirect.redirect_console(in, nullptr);
  std::int64_t keys = 0;
  for (auto _ : state) {
    std::rewind(in);
    while (std::optional<std::int32_t> c = term::utf8_getchar()) {
      benchmark::DoNotOptimize(*c);
      ++keys;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(keys), benchmark::Counter::kIsRate);
  std::fclose(in);
}
BENCHMARK(BM_DecodeKeys);

// Classification and dispatch of printable keys on a record that is not
// interactive, so that insertion draws nothing. The line is emptied (keeping
// its storage) every 80 keys.
void BM_AnalyseExecuteInsert(benchmark::State& state) {
  std::string text = mixed_utf8(4096);
  std::vector<std::int32_t> keys;
  {
    std::FILE* in = fmemopen(text.data(), text.size(), "r");
    zem::test::TestEnvironment redirect;
    redirect.redirect_console(in, nullptr);
    while (std::optional<std::int32_t> c = term::utf8_getchar()) {
      keys.push_back(*c);
    }
    std::fclose(in);
  }
  Readline r;
  r.interactive = false;
  std::size_t next = 0;
  for (auto _ : state) {
    std::int32_t c = keys[next];
    next = next + 1 == keys.size() ? 0 : next + 1;
    benchmark::DoNotOptimize(r.execute(r.analyse(c), c));
    if (r.text.len() == 80) {
      r.text.remove(0, r.text.len());
      r.caret = 0;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AnalyseExecuteInsert);

// Classification and dispatch of the keys of an editing session, escape
// sequences included, read from an in-memory standard input; the redraws of
// the editing keys go into memory. Each pass types 40 characters and edits
// them with arrows, Home, End, Backspace, Ctrl-W and Ctrl-U.
void BM_AnalyseExecuteEditing(benchmark::State& state) {
  std::string session = "the quick brown fox jumps over the lazy d";
  session += "\x1b[D\x1b[D\x1b[H\x1b[C\x1b[C\x7f\x1b[F\x17\x1b[D\x1b[D\x7f\x15";
  std::string input;
  while (input.size() < (1 << 16)) {
    input += session;
  }
  std::int64_t keys_per_pass = 0;
  {
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    zem::test::TestEnvironment redirect;
    redirect.redirect_console(in, nullptr);
    Readline counter;
    while (std::optional<std::int32_t> c = term::utf8_getchar()) {
      counter.analyse(*c);  // consumes the rest of an escape sequence
      ++keys_per_pass;
    }
    std::fclose(in);
  }
  MemorySink sink;
  std::FILE* out = sink.open();
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  zem::test::TestEnvironment redirect;
  redirect.redirect_console(in, out);
  zem::test::TestEnvironment columns;
  columns.set_screen_columns(80);
  Readline r;
  r.interactive = false;
  r.prompt = "asdf\n";
  r.caret_row = 1;
  for (auto _ : state) {
    std::rewind(in);
    while (std::optional<std::int32_t> c = term::utf8_getchar()) {
      benchmark::DoNotOptimize(r.execute(r.analyse(*c), *c));
    }
  }
  std::fflush(out);
  state.SetItemsProcessed(state.iterations() * keys_per_pass);
  state.counters["bytes/key"] =
      static_cast<double>(sink.bytes) / static_cast<double>(state.iterations() * keys_per_pass);
  std::fclose(in);
  std::fclose(out);
}
BENCHMARK(BM_AnalyseExecuteEditing);

// The wrap arithmetic for a line of the given length after a five-column
// prompt on an 80-column screen.
void BM_CalculateScreenPosition(benchmark::State& state) {
  auto chars = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(chars);
    readline::ScreenPosition p = readline::calculate_screen_position(5, 1, 80, chars, {0, 0});
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_CalculateScreenPosition)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// A whole redraw of a line of the given length, caret in the middle, with the
// prompt "asdf\n" on an 80-column screen, written into memory.
void BM_RefreshLine(benchmark::State& state) {
  auto length = static_cast<std::int32_t>(state.range(0));
  std::string text = mixed_utf8(static_cast<std::size_t>(length) * 2);
  Readline r;
  {
    std::FILE* in = fmemopen(text.data(), text.size(), "r");
    zem::test::TestEnvironment redirect;
    redirect.redirect_console(in, nullptr);
    while (r.text.len() < length) {
      r.text.push(*term::utf8_getchar());
    }
    std::fclose(in);
  }
  r.prompt = "asdf\n";
  r.caret = length / 2;
  r.caret_row = 1;
  MemorySink sink;
  std::FILE* out = sink.open();
  zem::test::TestEnvironment redirect;
  redirect.redirect_console(nullptr, out);
  zem::test::TestEnvironment columns;
  columns.set_screen_columns(80);
  for (auto _ : state) {
    r.refresh_line();
    // What zemline's wait for the next key does.
    std::fflush(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes));
  state.counters["bytes/redraw"] =
      static_cast<double>(sink.bytes) / static_cast<double>(state.iterations());
  state.counters["flushes/redraw"] =
      static_cast<double>(sink.writes) / static_cast<double>(state.iterations());
  std::fclose(out);
}
BENCHMARK(BM_RefreshLine)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

int main(int argc, char** argv) {
  // Collected memory must exist before the first line buffer is made.
  zem::heap_init();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
