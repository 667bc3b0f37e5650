// The state of a read under way, kept beside the record (whose fields are the
// editor's given ones): the layer's hooks, a key begun and not yet finished,
// a paste taken in without a redraw, what the last redraw drew, and the lock
// that keeps drawing from two threads apart, the one-shot read's line while
// it keeps its bytes. Shared by the read loop (read_loop.cpp), the redraw
// (render.cpp) and suspend (screen.cpp).
#pragma once

#include <cstdint>
#include <mutex>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "terminal/term.hpp"

namespace readline::detail {

// Where the last redraw left things, for what is drawn beside the line
// (a completion list below it) and for the next redraw.
struct Drawn {
  std::int32_t columns = 0;       // the width it drew on
  ScreenPosition line_end{0, 0};  // just after the line's last code point
  ScreenPosition end{0, 0};       // just after the last code point drawn (the hint's included)
  ScreenPosition caret{0, 0};     // the caret
  std::int32_t prompt_rows = 0;   // rows of the prompt's lines before its last
};

struct Session {
  Readline* r = nullptr;            // the record being read into
  ReadHooks* hooks = nullptr;       // the layer above the editor; null for none
  term::Utf8Decoder utf8;           // a character begun and not finished
  bool in_escape = false;           // an escape sequence begun and not decided
  EscapeDecoder escape;             // where that sequence stands
  Key key;                          // the key being assembled
  std::int32_t waiting = 0;         // bytes known to be waiting after the last one read
  bool undrawn = false;             // the line changed since it was last drawn (a paste)
  bool hidden = false;              // the program took the line off the screen (hide)
  Action acting = Action::nothing;  // the action of the key being carried out
  Drawn drawn;                      // what the last redraw drew
  std::recursive_mutex lock;        // held while the read or another thread draws
  PlainLine* plain = nullptr;       // the one-shot read's line kept as bytes; null for others
};

// The session of the read under way on r, or null when r is not reading.
Session* session_of(const Readline& r);

// The session of the read under way on r, locked for drawing for as long as
// this lives; none when r is not reading, also when its read ended while
// another thread held the lock.
class LockedSession {
 public:
  explicit LockedSession(const Readline& r) : s_(session_of(r)) {
    if (s_ != nullptr) {
      lock_ = std::unique_lock<std::recursive_mutex>(s_->lock);
      if (session_of(r) != s_) {
        lock_.unlock();
        s_ = nullptr;
      }
    }
  }
  Session* get() const { return s_; }

 private:
  Session* s_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// What the screen shows of the read under way on r: what the last redraw
// drew (the prompt alone, before the first redraw), the line drawn first if
// a paste went in without a redraw; nothing for a record that is not reading.
Drawn drawn_of(Readline& r);

// A whole read with hooks (null for none): the set-up, steps until the line
// or the input ends, and the end. The line is in r.text unless the input
// ended first (input_ended); with plain (the one-shot read's), input that is
// no terminal may leave it in plain as well (plain_line_string gives it).
ReadStep run_read(Readline& r, String prompt, ReadHooks* hooks, PlainLine* plain = nullptr);

}  // namespace readline::detail
