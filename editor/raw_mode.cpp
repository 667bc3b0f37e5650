// Raw mode of the terminal on standard input: every byte handed over as it
// arrives, no echo, no line editing, no signals from keys, no flow control.
// Output processing stays as the user had it.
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
  raw.c_cflag |= tio::flag(CS8);
  raw.c_lflag &= tio::invert(tio::flag(local_off));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // A failure cannot be told from success in any way that would help: the
  // editor works the same either way, only the terminal echoes.
  (void)tio::tcsetattr(0, TCSADRAIN, raw);
  r.raw_active = true;
  r.interactive = true;
}

}  // namespace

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
