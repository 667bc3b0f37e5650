// The cursor-control sequences of module term.
#include "runtime/console.hpp"
#include "terminal/term.hpp"

namespace term {

namespace {

// The longest sequence: ESC [ -2147483648 ; -2147483648 H.
using Sequence = zem::StackText<32>;

// Writes a whole sequence with one print and flushes, so that it reaches the
// terminal at once; inside a redraw, it goes out with the rest of the redraw.
void emit(const Sequence& sequence) {
  zem::print(sequence.str());
  zem::console::end_of_sequence();
}

// The same for a sequence of a builder of term.hpp.
void emit(const char* bytes, std::int32_t len) {
  zem::print(zem::String::borrow(bytes, len));
  zem::console::end_of_sequence();
}

}  // namespace

void move(std::int32_t n, zem::String direction) {
  Sequence s;
  s << "\x1b[" << n << direction;
  emit(s);
}

void cursor_up(std::int32_t n) {
  char bytes[kMaxSequence];
  emit(bytes, write_move(bytes, n, 'A'));
}

void cursor_down(std::int32_t n) {
  char bytes[kMaxSequence];
  emit(bytes, write_move(bytes, n, 'B'));
}

void erase_display(zem::String t) {
  Sequence s;
  s << "\x1b[" << t << "J";
  emit(s);
}

void erase_toend() {
  char bytes[kMaxSequence];
  emit(bytes, write_erase(bytes, 'J'));
}

void erase_line_toend() {
  char bytes[kMaxSequence];
  emit(bytes, write_erase(bytes, 'K'));
}

void erase_clear() {
  Sequence s;
  s << "\x1b[H\x1b[J";
  emit(s);
}

void set_cursor_position(Coord c) {
  Sequence s;
  s << "\x1b[" << c.y << ";" << c.x << "H";
  emit(s);
}

void bracketed_paste(bool on) {
  Sequence s;
  s << (on ? "\x1b[?2004h" : kBracketedPasteOff);
  emit(s);
}

}  // namespace term
