// Raw mode of the terminal on standard input: every byte handed over as it
// arrives, no echo, no line editing, no signals from keys, no flow control.
// Output processing stays as the user had it, but for the one translation the
// redraw relies on: a line feed written goes to the start of the next row.
#include <cstring>

#include "editor/internal.hpp"
#include "editor/readline.hpp"

namespace readline {

namespace {

namespace tio = term::termios;

// Input: no break interrupt, parity check, stripping, CR-to-NL or XON/XOFF.
constexpr tio::TcFlag kRawInputOff = BRKINT | INPCK | ISTRIP | ICRNL | IXON;
// Local: no canonical mode, echo or extended input processing.
constexpr tio::TcFlag kRawLocalOffKeepSignals = ICANON | ECHO | IEXTEN;
constexpr tio::TcFlag kRawLocalOff = kRawLocalOffKeepSignals | ISIG;
static_assert(kRawInputOff == 0x532 && kRawLocalOff == 0x800B && kRawLocalOffKeepSignals == 0x800A);
// Output: processed, with NL written as CR NL. The prompt's "\n" and the
// redraw's own (after a row filled to the margin, after a committed line)
// must start their row at its first column; with `stty -onlcr` the line
// would start under the prompt's end and the cursor would be off.
constexpr tio::TcFlag kRawOutputOn = OPOST | ONLCR;

// The raw mode last applied, and which of the two it was, so that raw mode can
// be entered again the same way after a stop from outside.
tio::Termios g_raw_applied{};
tio::TcFlag g_local_off = kRawLocalOff;

bool same_modes(const tio::Termios& a, const tio::Termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void enter_raw_mode(Readline& r, tio::TcFlag local_off) {
  if (tio::tcgetattr(0, r.saved_attrs) != 0) {
    r.interactive = false;
    r.raw_active = false;
    return;
  }
  // Armed before the change, so that no signal finds the terminal raw with
  // nothing to put back.
  tio::arm_restore(r.saved_attrs);
  tio::Termios raw = r.saved_attrs;
  raw.c_iflag &= tio::invert(tio::flag(kRawInputOff));
  raw.c_oflag |= tio::flag(kRawOutputOn);
  raw.c_cflag |= tio::flag(CS8);
  raw.c_lflag &= tio::invert(tio::flag(local_off));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // A failure cannot be told from success in any way that would help: the
  // editor works the same either way, only the terminal echoes.
  (void)tio::tcsetattr(0, TCSADRAIN, raw);
  g_raw_applied = raw;
  g_local_off = local_off;
  r.raw_active = true;
  r.interactive = true;
}

}  // namespace

void detail::reenter_raw_mode(Readline& r) {
  if (!r.raw_active) {
    return;  // not raw before the stop: nothing to enter again
  }
  tio::Termios now{};
  if (tio::tcgetattr(0, now) == 0 && same_modes(now, g_raw_applied)) {
    // Still raw (a SIGSTOP, which cannot be caught, and nobody changed the
    // terminal meanwhile): the saved attributes are still the ones to restore.
    return;
  }
  // Given back, or changed by the shell: what the terminal holds now is what
  // leaving raw mode restores, as after Ctrl-Z.
  r.raw_active = false;
  enter_raw_mode(r, g_local_off);
}

void Readline::enable_raw_mode() {
  enter_raw_mode(*this, kRawLocalOff);
}

void Readline::enable_raw_mode_nosig() {
  enter_raw_mode(*this, kRawLocalOffKeepSignals);
}

void Readline::disable_raw_mode() {
  if (!raw_active) {
    return;
  }
  (void)tio::tcsetattr(0, TCSADRAIN, saved_attrs);
  raw_active = false;
  tio::disarm_restore();
}

}  // namespace readline
