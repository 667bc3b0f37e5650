// The state of a read under way, kept beside the record (whose fields are the
// editor's given ones): the layer's hooks and the key grammar they chose, a
// key begun and not yet finished (a bracketed paste included), a paste taken
// in without a redraw, the screen's size and the terminal's kind, what the
// last redraw drew, the lock that keeps drawing from two threads apart, and
// the one-shot read's line while it keeps its bytes. Shared by the read loop
// (read_loop.cpp), the redraw (render.cpp) and suspend and resize
// (screen.cpp).
#pragma once

#include <sys/single_threaded.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "editor/drawn_line.hpp"
#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "editor/terminal_kind.hpp"
#include "runtime/threads.hpp"
#include "terminal/term.hpp"

namespace readline::detail {

// Where the last redraw left things, for what is drawn beside the line
// (a completion list below it) and for the next redraw. Rows count from the
// prompt's first row. A line taller than the screen is drawn from row top
// on, as many rows as the screen has.
struct Drawn {
  std::int32_t columns = 0;       // the width it drew on
  ScreenPosition line_end{0, 0};  // just after the line's last code point
  ScreenPosition end{0, 0};       // just after the last code point drawn (the hint's included)
  ScreenPosition caret{0, 0};     // the caret
  std::int32_t prompt_rows = 0;   // rows of the prompt's lines before its last
  std::int32_t rows = 0;          // the screen's rows it drew for (0: no limit)
  std::int32_t top = 0;           // the first row drawn (0 for a line that fits)
  std::int32_t caret_index = 0;   // code points of the view's text before the caret
  std::int32_t prompt_from = 0;   // the prompt's first byte drawn (its length: none)
  std::int32_t text_from = 0;     // the view's text's first code point drawn
  bool on_margin_row = false;     // the cursor is on the row a filled last row opened
};

// The prompt as a read's redraws last measured it: a prompt's String does
// not change, so the same one (its storage, which this keeps alive, and its
// length) at the same width measures the same, without a look at its bytes.
struct MeasuredPrompt {
  String prompt;                              // the prompt measured; empty for none yet
  std::int32_t columns = 0;                   // at this width
  Clusters clusters = Clusters::code_points;  // and this terminal's kind
  PromptMeasure measure{};                    // what it measured
};

struct Session {
  Readline* r = nullptr;            // the record being read into
  ReadHooks* hooks = nullptr;       // the layer above the editor; null for none
  term::Utf8Decoder utf8;           // a character begun and not finished
  bool in_escape = false;           // an escape sequence begun and not decided
  EscapeDecoder escape;             // where that sequence stands
  Key key;                          // the key being assembled
  std::int32_t waiting = 0;         // bytes known to be waiting after the last one read
  bool found_waiting = true;        // the key's first byte was there before the wait for it
  bool seen_quiet = false;          // the last count of waiting input found less than a paste
  bool undrawn = false;             // the line changed since it was last drawn (a paste)
  bool hidden = false;              // the program took the line off the screen (hide)
  Action acting = Action::nothing;  // the action of the key being carried out
  ScreenSize size;                  // asked at the start, after a resize or a continue
  TerminalKind kind;                // named by the environment at the start
  Drawn drawn;                      // what the last redraw drew
  KeyOptions keys;                  // the key grammar the layer chose for the read
  KeyDecoder full;                  // where a key of the fuller grammar stands
  bool in_paste = false;            // inside a bracketed paste (fuller grammar)
  Runes paste;                      // the code points pasted so far
  std::int32_t paste_closing = 0;   // code points of the paste's closing sequence seen so far
  bool input_over = false;          // the input ended inside a key that was then given whole
  zem::ReentrantLock lock;          // held while the read or another thread draws
  bool reader_holds = false;        // the reading thread holds lock, carrying out a key
  PlainLine* plain = nullptr;       // the one-shot read's line kept as bytes; null for others
  DrawnLine line;                   // the line as the last redraws drew it
  std::int32_t line_known = -1;     // code points of the line known to be as kept; -1: none
  MeasuredPrompt measured;          // the prompt as the last redraw measured it
  std::atomic<bool> closed{false};  // the read has ended (or was started again)
};

// The session of the read under way on r, or null when r is not reading.
Session* session_of(const Readline& r);
// The same when that read was opened by this thread, found without the lock
// over all the reads; null otherwise.
Session* own_session(const Readline& r);

// The lock of the reading thread's own session, held while it carries out a
// key: the redraws of the key then find it held without locking it again.
// While the process has one thread (the C library says so until it starts a
// second) and the read has no layer, no other thread can draw meanwhile, and
// none can start before the key is carried out (only the editor's own code
// runs in it): the lock is then not taken.
class ReaderHold {
 public:
  explicit ReaderHold(Session& s)
      : s_(s), locked_(s.hooks != nullptr || __libc_single_threaded == 0) {
    if (locked_) {
      s.lock.lock();
    }
    s_.reader_holds = true;
  }
  ~ReaderHold() {
    s_.reader_holds = false;
    if (locked_) {
      s_.lock.unlock();
    }
  }
  ReaderHold(const ReaderHold&) = delete;
  ReaderHold& operator=(const ReaderHold&) = delete;

 private:
  Session& s_;
  bool locked_;  // s's lock is taken
};

// The session of the read under way on r, locked for drawing for as long as
// this lives; none when r is not reading, also when its read ended while
// another thread held the lock. The reading thread's own read cannot end
// while it waits for the lock.
class LockedSession {
 public:
  explicit LockedSession(const Readline& r) : s_(own_session(r)) {
    if (s_ != nullptr) {
      if (s_->reader_holds) {
        return;  // held by this thread already, for the key it carries out
      }
      lock_ = std::unique_lock<zem::ReentrantLock>(s_->lock);
      return;
    }
    s_ = session_of(r);
    if (s_ != nullptr) {
      lock_ = std::unique_lock<zem::ReentrantLock>(s_->lock);
      if (session_of(r) != s_) {
        lock_.unlock();
        s_ = nullptr;
      }
    }
  }
  Session* get() const { return s_; }

 private:
  Session* s_;
  std::unique_lock<zem::ReentrantLock> lock_;
};

// What the screen shows of the read under way on r: what the last redraw
// drew (the prompt alone, before the first redraw), the line drawn first if
// a paste went in without a redraw; nothing for a record that is not reading.
Drawn drawn_of(Readline& r);

// Goes up from_row rows to the start of the row a redraw starts on and
// erases from there to the end of the screen; from_top: that row is the
// screen's top row.
void go_up_and_erase(std::int32_t from_row, bool from_top);

// Whether the row the next redraw of r starts on is the screen's top row:
// the last redraw filled the screen, and the cursor is still on its caret.
bool starts_on_top_row(const Readline& r, const Session& s);

// What a redraw of r shows now: the record's prompt and line, as the layer
// above the editor (s's hooks, when s is not null) changes them.
View view_of(const Readline& r, Session* s);

// The row, counted from the row the last redraw started on, where a
// terminal that rewraps its rows has put the cursor once its width changed
// to columns: what that redraw drew from its first row up to the caret (v as
// drawn, d), laid out again at that width. The cursor on the row a filled
// last row opened stays on a row of its own, below the others.
std::int32_t rewrapped_caret_row(const View& v, const Drawn& d, std::int32_t columns,
                                 Clusters clusters);

// A whole read with hooks (null for none): the set-up, steps until the line
// or the input ends, and the end. The line is in r.text unless the input
// ended first (input_ended); with plain (the one-shot read's), input that is
// no terminal may leave it in plain as well (plain_line_string gives it).
ReadStep run_read(Readline& r, String prompt, ReadHooks* hooks, PlainLine* plain = nullptr);

}  // namespace readline::detail
