// Module term: the cursor-control sequences the editor writes, and the
// decoding of UTF-8 keys from standard input.
//
// Everything the program ever writes to the terminal besides text:
//   ESC [ n A        cursor up n rows (CUU)                 cursor_up
//   ESC [ n B        cursor down n rows (CUD)               cursor_down
//   ESC [ 0 J        erase from the cursor to the end (ED)  erase_toend
//   ESC [ 0 K        erase from the cursor to the row's end (EL)  erase_line_toend
//   ESC [ H ESC [ J  cursor home, then erase to the end     erase_clear
//   ESC [ y ; x H    cursor to row y, column x (CUP)        set_cursor_position
//   ESC [ x G        cursor to column x (CHA)               written by the editor's redraw
//   ESC [ ? 2004 h   bracket what is pasted from now on     bracketed_paste (a layer's choice)
//   ESC [ ? 2004 l   paste as typed again                   bracketed_paste, and the restore
// Numbers are signed decimal without leading zeros. Each sequence is built as
// one string, written with one print and flushed at once, unless an output
// batch (runtime/console.hpp) collects it with the rest of a redraw; the
// redraw also writes the moves and erases into a buffer of its own with the
// builders below, which make the same bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/string.hpp"

namespace term {

// The sequences above written at out, for a caller that builds its output
// itself; each gives the bytes it wrote, at most kMaxSequence.
inline constexpr std::int32_t kMaxSequence = 32;
// ESC [ n final: cursor up (A), down (B), to a column (G).
inline std::int32_t write_move(char* out, std::int64_t n, char final) {
  out[0] = '\x1b';
  out[1] = '[';
  std::int32_t len = 2;
  if (n >= 0 && n < 100) {
    // A move of a row or a few, a column of a row: the most written.
    auto u = static_cast<std::uint32_t>(n);
    if (u >= 10) {
      out[len++] = static_cast<char>('0' + u / 10);
    }
    out[len++] = static_cast<char>('0' + u % 10);
  } else {
    char digits[zem::kMaxNumberText];
    char* end = digits + zem::kMaxNumberText;
    for (const char* d = zem::format_number(n, end); d != end; ++d) {
      out[len++] = *d;
    }
  }
  out[len++] = final;
  return len;
}
// ESC [ 0 J and ESC [ 0 K.
inline std::int32_t write_erase(char* out, char final) {
  out[0] = '\x1b';
  out[1] = '[';
  out[2] = '0';
  out[3] = final;
  return 4;
}

// A screen position as the terminal counts it, from 1.
struct Coord {
  std::int32_t x;  // column
  std::int32_t y;  // row
};

// ESC [ n direction: the control that direction names.
void move(std::int32_t n, zem::String direction);
void cursor_up(std::int32_t n);
void cursor_down(std::int32_t n);
// ESC [ t J: erase in display.
void erase_display(zem::String t);
void erase_toend();
// ESC [ 0 K: erase in line, from the cursor to the row's end.
void erase_line_toend();
void erase_clear();
void set_cursor_position(Coord c);
// ESC [ ? 2004 h or l: whether the terminal brackets pastes with
// ESC [ 200 ~ and ESC [ 201 ~.
void bracketed_paste(bool on);
// The sequence that turns it off, for the restore on the way out.
inline constexpr char kBracketedPasteOff[] = "\x1b[?2004l";

// The number of zero bits above the highest one bit of c; 7 for 0 and 1.
std::int32_t utf8_len(std::uint8_t c);

// One UTF-8 character from standard input: its code point, -1 for a malformed
// sequence, 0 when the input ends inside a character (or for a NUL byte), and
// no value at end of input. Never reads beyond the character.
std::optional<std::int32_t> utf8_getchar();
// The same for a character whose first byte (0 to 255) has been read already.
std::int32_t utf8_finish(std::int32_t first);

// The decoding of utf8_getchar a byte at a time, for a reader that cannot
// wait for the rest of a character: each byte fed gives the character's code
// point (or the marker -1) once the character is complete, and no value while
// it still needs bytes. At the end of the input in the middle of a character,
// the code point is 0.
class Utf8Decoder {
 public:
  std::optional<std::int32_t> feed(std::int32_t byte) {
    if (need_ == 0 && static_cast<std::uint32_t>(byte) < 0x80) {
      return byte;  // ASCII, nearly every key: no call
    }
    return feed_longer(byte);
  }
  bool midway() const { return need_ > 0; }
  void reset() { need_ = 0; }

 private:
  std::optional<std::int32_t> feed_longer(std::int32_t byte);

  std::uint32_t value_ = 0;  // the bits of the character so far
  std::int32_t need_ = 0;    // continuation bytes still to come
};

}  // namespace term
