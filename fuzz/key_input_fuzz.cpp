// Fuzz target for the UTF-8 key decoder: arbitrary bytes as standard input,
// decoded one character at a time until the input ends. Every call is checked
// against a reference decoder written here from the decoding table: the value
// returned and the number of bytes taken from the stream.
#include <cstdint>
#include <cstdio>
#include <optional>

#include "runtime/console.hpp"
#include "runtime/heap.hpp"
#include "terminal/term.hpp"
#include "tests/support/test_environment.hpp"

namespace {

struct Expected {
  std::int32_t value;     // code point or marker
  std::int64_t consumed;  // bytes taken from the input
};

// The number of leading one bits of a byte, at most 7: 0xFF reads as a
// seven-byte form, like 0xFE.
std::int32_t leading_ones(std::uint8_t b) {
  std::int32_t n = 0;
  for (std::int32_t bit = 7; bit >= 0 && ((b >> bit) & 1) != 0; --bit) {
    ++n;
  }
  return n > 7 ? 7 : n;
}

// The decoding table, applied to the bytes from data[at] on (size > at).
//   0x00-0x7F  the byte itself, one byte;
//   0x80-0xBF  a stray continuation byte: -1, one byte;
//   a lead byte of length n: its payload bits, then n - 1 continuation bytes
//   of six bits each (value kept to 32 bits); a byte that is no continuation
//   byte gives -1 and is taken; the end of input inside the form gives 0.
Expected reference_decode(const std::uint8_t* data, std::size_t size, std::size_t at) {
  std::uint8_t lead = data[at];
  std::int32_t n = leading_ones(lead);
  if (n == 0) {
    return {lead, 1};
  }
  if (n == 1) {
    return {-1, 1};
  }
  // Wide arithmetic, cut to 32 bits at the end: the form has up to 1 + 36
  // payload bits and only the low 32 survive.
  std::uint64_t value = lead & ((1u << (7 - n)) - 1u);
  std::size_t pos = at + 1;
  for (std::int32_t i = 1; i < n; ++i) {
    if (pos >= size) {
      return {0, static_cast<std::int64_t>(pos - at)};
    }
    std::uint8_t b = data[pos++];
    if ((b & 0xC0) != 0x80) {
      return {-1, static_cast<std::int64_t>(pos - at)};
    }
    value = (value << 6) | (b & 0x3Fu);
  }
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFFu)),
          static_cast<std::int64_t>(pos - at)};
}

void check(bool ok) {
  if (!ok) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" const char* __asan_default_options() {
  // The collector does not scan ASan's fake stacks.
  return "detect_stack_use_after_return=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zem::heap_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // fmemopen refuses a buffer of size 0 on some C libraries; an empty input is
  // then a one-byte buffer read past its only byte.
  static std::uint8_t empty_byte = 0;
  std::FILE* in = size != 0 ? fmemopen(const_cast<std::uint8_t*>(data), size, "r")
                            : fmemopen(&empty_byte, 1, "r");
  if (in == nullptr) {
    __builtin_trap();
  }
  if (size == 0) {
    (void)std::fgetc(in);
  }
  std::size_t effective = size;
  {
    zem::test::TestEnvironment redirect;
    redirect.redirect_console(in, nullptr);
    std::size_t at = 0;
    for (;;) {
      long before = std::ftell(in);
      check(before >= 0 && static_cast<std::size_t>(before) == (size == 0 ? 1 : at));
      std::optional<std::int32_t> got = term::utf8_getchar();
      long after = std::ftell(in);
      if (!got.has_value()) {
        // No value only at the end of the input, with nothing taken.
        check(at == effective);
        check(after == before);
        break;
      }
      check(at < effective);
      Expected want = reference_decode(data, size, at);
      check(*got == want.value);
      check(after - before == want.consumed);
      at += static_cast<std::size_t>(want.consumed);
    }
  }
  std::fclose(in);
  return 0;
}
