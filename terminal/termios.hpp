// Module term::termios: the terminal attribute record, laid out exactly as the
// C library's struct termios so that it is handed over as is, thin wrappers
// over tcgetattr and tcsetattr, and the safety net that puts the attributes
// back when the process dies while the terminal is raw.
#pragma once

#include <termios.h>

#include <cstdint>

namespace term::termios {

using TcFlag = std::int32_t;  // a flag word
using Cc = std::uint8_t;      // one control character
using Speed = std::int32_t;   // a line speed code

struct Termios {
  TcFlag c_iflag;  // input modes
  TcFlag c_oflag;  // output modes
  TcFlag c_cflag;  // control modes
  TcFlag c_lflag;  // local modes
  Cc c_line;       // line discipline
  Cc c_cc[32];     // control characters, indexed by VMIN, VTIME, ...
  Speed c_ispeed;  // input speed
  Speed c_ospeed;  // output speed
};

// The flag and index constants are the C library's own (BRKINT, INPCK,
// ISTRIP, ICRNL, IXON, CS8, ISIG, ICANON, ECHO, IEXTEN, VTIME, VMIN,
// TCSADRAIN), macros that no declaration of ours could stand beside; their
// values are checked here.
static_assert(BRKINT == 0x2 && INPCK == 0x10 && ISTRIP == 0x20 && ICRNL == 0x100 && IXON == 0x400);
static_assert(CS8 == 0x30);
static_assert(ISIG == 0x1 && ICANON == 0x2 && ECHO == 0x8 && IEXTEN == 0x8000);
static_assert(VTIME == 5 && VMIN == 6 && TCSADRAIN == 1);

constexpr TcFlag flag(std::int32_t value) {
  return value;
}
constexpr TcFlag invert(TcFlag value) {
  return ~value;
}

// 0 on success, -1 on failure, as the C library reports it.
std::int32_t tcgetattr(std::int32_t fd, Termios& termios_p);
std::int32_t tcsetattr(std::int32_t fd, std::int32_t optional_actions, const Termios& termios_p);

// While the terminal is raw, the attributes to put back if the process ends
// through a fatal report or a signal whose default action ends it. Arming
// installs a handler for each such signal that still has its default
// disposition: it restores the terminal and then lets the signal take its
// default course. Signals the program handles or ignores, and the collector's
// own, are left alone. Disarming puts the default dispositions back.
void arm_restore(const Termios& saved);
void disarm_restore();
// Writes the armed attributes back, with async-signal-safe calls only.
void restore_now();
// Bytes the restore above writes to descriptor 1 after the attributes (a
// terminal mode to turn off, such as bracketed paste), also when a stop from
// outside gives the terminal back; at most 15 bytes, none when null.
void set_restore_sequence(const char* bytes);

}  // namespace term::termios
