// The read: its set-up and its end, and the input loop as a sequence of
// steps of one key each, so that the blocking reads and the read in steps
// are the same code. A step assembles a key from its bytes (keeping a key
// whose rest has not arrived yet for the next step), lets a layer above the
// editor look at it, takes the keys of a paste into the line without a
// redraw, and makes good a stop from outside and a resize of the window.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "editor/internal.hpp"
#include "editor/layout.hpp"
#include "editor/readline.hpp"
#include "editor/session.hpp"
#include "editor/terminal_kind.hpp"
#include "runtime/console.hpp"
#include "runtime/fatal.hpp"
#include "runtime/input_buffer.hpp"
#include "runtime/threads.hpp"
#include "terminal/job_control.hpp"
#include "terminal/term.hpp"
#include "terminal/termios.hpp"

namespace readline {

namespace {

using detail::Session;

// A paste is drawn once: when a printable key comes while at least this many
// bytes of further input are already waiting, it and the printable keys after
// it go into the line without a redraw for as long as input keeps waiting.
// Typing, and short scripted bursts, are drawn key by key.
constexpr std::int32_t kPasteWaiting = 1024;

// How long a paste may pause and still be one paste.
constexpr int kPasteGapMs = 20;

// What next_byte gives when no byte is there yet and it may not wait.
constexpr std::int32_t kNotYet = -2;

// The sessions of the reads under way, on any thread. In static storage, so
// that the collector sees the sessions through it.
struct Open {
  Session* session;
};
std::mutex g_sessions_lock;
zem::Array<Open> g_sessions;

// The session of the read this thread opened last, while it is open: the
// lookups of that read's own keys and redraws find it without the lock.
thread_local Session* t_reading = nullptr;

Session* open_session(Readline& r, ReadHooks* hooks) {
  auto* s = new (zem::ScannedHeap::allocate(sizeof(Session))) Session();
  s->r = &r;
  s->hooks = hooks;
  // Asked once for the read; again only after a resize or a continue.
  s->size = detail::ask_screen_size();
  s->kind = detail::terminal_now();
  t_reading = s;
  std::lock_guard<std::mutex> guard(g_sessions_lock);
  for (Open& open : g_sessions) {
    if (open.session->r == &r) {
      open.session->closed = true;
      open.session = s;  // a read started again without its end
      return s;
    }
  }
  g_sessions.push(Open{s});
  return s;
}

void close_session(const Readline& r) {
  std::lock_guard<std::mutex> guard(g_sessions_lock);
  for (std::int32_t i = 0; i < g_sessions.len(); ++i) {
    Session* s = g_sessions[i].session;
    if (s->r == &r) {
      s->closed = true;
      if (t_reading == s) {
        t_reading = nullptr;
      }
      g_sessions.remove(i, 1);
      return;
    }
  }
}

// Through refresh_line, which compares the whole line with what was drawn:
// the paste put its characters in where no redraw heard of them.
void redraw_paste(Session& s) {
  s.undrawn = false;
  s.r->refresh_line();
}

// After a stop from outside and the continue: raw mode again, and the line
// drawn again on a fresh row, at the size the window has now (it may have
// changed while the process was stopped, when the signal went to the shell).
// After a resize: the line drawn again at once at the new size. woken: a
// wait was woken by the note or cut short by a signal; otherwise this is the
// look before a key, which costs nothing while nothing was noted.
void make_good_notes(Session& s, bool woken) {
  if (!woken && term::termios::nothing_noted()) {
    return;
  }
  term::termios::Notes notes = term::termios::take_notes(woken);
  if (!notes.continued && !notes.resized) {
    return;
  }
  std::lock_guard<zem::ReentrantLock> guard(s.lock);
  detail::ScreenSize now = detail::ask_screen_size();
  if (notes.continued) {
    s.size = now;
    detail::resume_after_stop(*s.r);
    s.waiting = 0;  // the terminal may have dropped its input queue
  } else {
    detail::redraw_after_resize(*s.r, now);
  }
  s.undrawn = false;
}

// For a key read cut short by a signal.
void on_interrupted_read(void* session) {
  make_good_notes(*static_cast<Session*>(session), true);
}

// Waits for input on a terminal, making good every stop from outside and
// every resize that comes meanwhile: the note wakes the wait, so none is
// missed between the look at the notes and the read. found: the input was
// there when the wait began.
void wait_for_input(Session& s, bool* found = nullptr) {
  while (!zem::console::wait_for_input(term::termios::continue_note(), found)) {
    make_good_notes(s, true);
    zem::flush_stdout();
  }
}

// The next byte of standard input: -1 at its end, kNotYet when none is there
// yet and the step may not wait for one.
std::int32_t next_byte(Session& s, bool may_wait) {
  if (s.waiting <= 0) {
    if (!may_wait) {
      if (!zem::console::input_ready()) {
        return kNotYet;
      }
      s.found_waiting = true;  // not known: the program waited itself
    } else if (s.r->interactive && s.key.bytes == 0) {
      wait_for_input(s, &s.found_waiting);
    } else if (s.r->interactive && !s.utf8.midway() && !s.in_escape) {
      wait_for_input(s);
    }
    // The rest of a character, and of an escape sequence, is read without a
    // wait of its own: a terminal sends a key's bytes together. A continue
    // while the read blocks interrupts it (and is made good at once); a
    // resize then is made good with the key.
  } else if (s.key.bytes == 0) {
    s.found_waiting = true;  // known to be there
  }
  std::int32_t b = zem::input_character();
  if (s.waiting > 0) {
    --s.waiting;
  }
  return b;
}

enum class Got : std::uint8_t {
  key,        // a whole key is in s.key
  not_yet,    // a key begun, its next byte not there yet
  input_end,  // the input ended before a key began
};

// A byte of the key, through the UTF-8 decoder: the code point once it is
// whole.
std::optional<std::int32_t> take_byte(Session& s, std::int32_t b) {
  ++s.key.bytes;
  return s.utf8.feed(b);
}

// A code point of the key, kept among its first ones.
void keep_code(Session& s, std::int32_t c) {
  if (s.key.count < kKeyCodes) {
    s.key.codes[s.key.count] = c;
  }
  ++s.key.count;
}

// Assembles the next key, or goes on with the one begun in an earlier step.
// Within a key, the step waits for the next byte only when it may_wait; the
// first byte of a key is always waited for. first holds the bytes read
// already (those after a run of plain text), taken before any other.
Got assemble_key(Session& s, bool may_wait, const detail::KeyBytes& first) {
  if (!s.in_escape && !s.utf8.midway()) {
    std::construct_at(&s.key);  // made in place: no fresh key copied over
  }
  std::int32_t taken = 0;
  for (;;) {
    std::int32_t b = taken < first.count ? first.bytes[taken++] : kNotYet;
    if (b == kNotYet) {
      b = next_byte(s, may_wait || s.key.bytes == 0);
    }
    if (b == kNotYet) {
      return Got::not_yet;
    }
    std::int32_t c;
    if (b == -1) {
      if (s.utf8.midway()) {
        s.utf8.reset();
        c = 0;  // the input ended inside a character
      } else if (s.in_escape) {
        s.in_escape = false;
        zem::panic("Control sequence incomplete");
      } else {
        return Got::input_end;
      }
    } else {
      std::optional<std::int32_t> decoded = take_byte(s, b);
      if (!decoded.has_value()) {
        continue;
      }
      c = *decoded;
    }
    keep_code(s, c);
    if (!s.in_escape) {
      s.key.c = c;
      if (c == 27) {
        s.in_escape = true;
        s.escape = detail::EscapeDecoder();
        continue;
      }
      s.key.action = s.r->analyse(c);
      return Got::key;
    }
    if (std::optional<Action> a = s.escape.feed(c)) {
      s.in_escape = false;
      s.key.action = *a;
      return Got::key;
    }
  }
}

// ---- the fuller grammar, for a read whose layer chose it (KeyOptions) ----

// The end of a bracketed paste, in code points.
constexpr std::int32_t kPasteClose[] = {27, '[', '2', '0', '1', '~'};
constexpr std::int32_t kPasteCloseLength = 6;
constexpr std::int32_t kReplacement = 0xFFFD;

// Whether a byte of input comes within ms milliseconds: the rest of a key,
// which a terminal sends at once. A continue or a resize meanwhile is made
// good, and the wait goes on for the time left.
bool byte_within(Session& s, std::int32_t ms) {
  if (s.waiting > 0) {
    return true;
  }
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  std::int32_t left = ms;
  for (;;) {
    std::int32_t got = zem::console::wait_for_input_within(term::termios::continue_note(), left);
    if (got >= 0) {
      return got > 0;
    }
    make_good_notes(s, true);
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t spent =
        (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= ms) {
      return false;
    }
    left = ms - static_cast<std::int32_t>(spent);
  }
}

// Takes code point c of a paste: true once it ended the paste. The code
// points of a closing sequence are held back until it is whole; one that
// breaks off was text after all.
bool paste_feed(Session& s, std::int32_t c) {
  if (c < 0 || c > 0x10FFFF) {
    c = kReplacement;  // malformed input, as a terminal would draw it
  }
  for (;;) {
    if (c == kPasteClose[s.paste_closing]) {
      if (++s.paste_closing == kPasteCloseLength) {
        s.paste_closing = 0;
        return true;
      }
      return false;
    }
    if (s.paste_closing == 0) {
      s.paste.push(c);
      return false;
    }
    s.paste.append(kPasteClose, s.paste_closing);
    s.paste_closing = 0;
  }
}

void give_paste(Session& s) {
  s.in_paste = false;
  s.key.form = KeyForm::paste;
  s.key.c = 27;
  s.key.action = Action::nothing;
  s.key.text = s.paste.begin();
  s.key.text_len = s.paste.len();
}

void give_decoded(Session& s, const detail::DecodedKey& d) {
  s.in_escape = false;
  s.key.form = d.form;
  s.key.alt = d.alt;
  s.key.code = d.code;
  std::copy(d.params, d.params + kKeyParams, s.key.params);
  s.key.param_count = d.param_count;
  s.key.odd_params = d.odd_params;
  s.key.action = d.action;
}

// assemble_key under the fuller grammar: whole sequences, Alt keys, the
// Escape key once the rest of a key has not come in time (when the layer
// asked for it), and a bracketed paste as one key. The input's end inside a
// key gives what came of it (a paste whole), and ends the read at the next
// step.
Got assemble_full_key(Session& s, bool may_wait, const detail::KeyBytes& first) {
  if (!s.in_escape && !s.utf8.midway() && !s.in_paste) {
    s.key = Key();
    if (s.input_over) {
      return Got::input_end;
    }
  }
  std::int32_t taken = 0;
  for (;;) {
    std::int32_t b = taken < first.count ? first.bytes[taken++] : kNotYet;
    if (b == kNotYet) {
      bool timed = s.in_escape && s.keys.escape_key;
      if (timed && !byte_within(s, s.keys.escape_timeout_ms)) {
        s.utf8.reset();
        give_decoded(s, s.full.cut_short());
        return Got::key;
      }
      b = next_byte(s, may_wait || timed || s.key.bytes == 0);
    }
    if (b == kNotYet) {
      return Got::not_yet;
    }
    std::int32_t c;
    if (b == -1) {
      if (s.in_paste) {
        s.input_over = true;
        s.utf8.reset();
        s.paste.append(kPasteClose, s.paste_closing);
        give_paste(s);
        s.key.cut = true;
        return Got::key;
      }
      if (s.in_escape) {
        s.input_over = true;
        s.utf8.reset();
        give_decoded(s, s.full.cut_short());
        s.key.cut = true;
        return Got::key;
      }
      if (!s.utf8.midway()) {
        return Got::input_end;
      }
      s.utf8.reset();
      c = 0;  // the input ended inside a character
    } else {
      std::optional<std::int32_t> decoded = take_byte(s, b);
      if (!decoded.has_value()) {
        continue;
      }
      c = *decoded;
    }
    keep_code(s, c);
    if (s.in_paste) {
      if (paste_feed(s, c)) {
        give_paste(s);
        return Got::key;
      }
      continue;
    }
    if (!s.in_escape) {
      s.key.c = c;
      s.key.code = c;
      if (c == 27) {
        s.in_escape = true;
        s.full = detail::KeyDecoder();
        continue;
      }
      s.key.action = s.r->analyse(c);
      return Got::key;
    }
    if (std::optional<detail::DecodedKey> d = s.full.feed(c)) {
      if (detail::opens_paste(*d)) {
        s.in_escape = false;
        s.in_paste = true;
        s.paste = Runes();
        s.paste_closing = 0;
        continue;
      }
      give_decoded(s, *d);
      return Got::key;
    }
  }
}

// Takes a key that belongs to a paste: true when it has been put into the
// line without a redraw. Before any other key that acts, a paste is drawn,
// so that the action starts from the screen that key-by-key drawing would
// have left.
bool take_pasted(Session& s, const Key& key) {
  if (key.action != Action::insert_character) {
    if (key.action != Action::nothing && s.undrawn) {
      redraw_paste(s);
    }
    return false;
  }
  if (!s.undrawn) {
    // Not asked for a key typed while the editor waited, once the input has
    // been seen quiet in this read: such a key has no paste behind it, as
    // far as the editor can tell without a system call of its own for the
    // key. A paste that comes while the editor waits is then seen from its
    // second key on. Input that was there before the read began (typed
    // ahead, or a test's) is asked about at its first printable key.
    if (s.waiting <= 0 && (s.found_waiting || !s.seen_quiet)) {
      s.waiting = zem::console::input_waiting();
      s.seen_quiet = s.waiting < kPasteWaiting;
    }
    if (s.waiting < kPasteWaiting) {
      return false;
    }
  }
  detail::place_character(*s.r, key.c);
  s.undrawn = true;
  return true;
}

// The characters of a paste's run read and not yet in the line: put in
// together (one insertion at the end of the line instead of one a
// character) once the buffer holds as many as the line has room for, when
// the run ends, and before a read cut short by a signal is made good, which
// may draw the line. A character the line has no room for is put in as soon
// as it is read, so that the report of the line too long comes after the
// same byte as for one key at a time, with nothing after it read. The run
// keeps its count of characters, and the count of waiting input, in its own
// variables while it reads straight from the terminal, and hands both over
// here and to the session around every other read.
struct PastedRun {
  static constexpr std::int32_t kCodes = 512;

  explicit PastedRun(Session& session) : s(&session) {}

  Session* s;                  // the read's session
  std::int32_t count = 0;      // code points in codes
  std::int32_t codes[kCodes];  // what is not in the line yet

  // The characters to hold before they go in: as many as the line has room
  // for (all of them, when they replace others in overwrite mode: at worst
  // they go in earlier), at least one, at most the buffer's.
  std::int32_t limit() const {
    std::int64_t room = detail::room_left(*s->r);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(room, 1, kCodes));
  }

  void put() {
    if (count > 0) {
      detail::place_text(*s->r, codes, count);
      count = 0;
      // Owed also when a resize or a continue was made good during the
      // run, with the line as it stood then.
      s->undrawn = true;
    }
  }
};

void put_before_interruption(void* run) {
  auto* p = static_cast<PastedRun*>(run);
  p->put();
  make_good_notes(*p->s, true);
}

// The byte of a read(2) of descriptor fd that did not give one (got: what it
// returned), as input_character_refill would go on from there: -1 at the
// input's end or on an error, the byte of a retried read otherwise.
std::int32_t after_short_read(int fd, ssize_t got) {
  for (;;) {
    if (got == 0 || !zem::console::retry_read(fd, errno)) {
      return -1;
    }
    unsigned char byte = 0;
    got = read(fd, &byte, 1);
    if (got == 1) {
      return byte;
    }
  }
}

// The loop of take_pasted_text, reading straight from descriptor fd when
// kDirect, through input_character otherwise; what it read goes into run,
// and the count into the session, when it ends.
template <bool kDirect>
[[gnu::noinline]] detail::KeyBytes take_pasted_run(Session& s, PastedRun& run, int fd) {
  detail::KeyBytes other;
  std::int32_t waiting = s.waiting;
  std::int32_t count = 0;  // run's, while it reads straight
  std::int32_t limit = run.limit();
  // Whether the next byte may be read: it is known to be waiting, and no
  // continue or resize is to be made good first.
  auto more = [&waiting] { return waiting > 0 && term::termios::nothing_noted(); };
  auto next_byte = [&]() -> std::int32_t {
    std::int32_t b;
    unsigned char byte;
    ssize_t got = 0;
    if constexpr (kDirect) {
      got = read(fd, &byte, 1);
    }
    if (got == 1) [[likely]] {
      b = byte;
    } else {
      // A signal that cuts the read short may draw the line and change the
      // count.
      run.count = count;
      s.waiting = waiting;
      b = kDirect ? after_short_read(fd, got) : zem::input_character();
      count = run.count;
      limit = run.limit();
      waiting = s.waiting;
    }
    --waiting;
    return b;
  };
  auto add = [&](std::int32_t c) {
    run.codes[count++] = c;
    if (count == limit) [[unlikely]] {
      run.count = count;
      run.put();
      count = 0;
      limit = run.limit();
    }
  };
  while (more()) {
    std::int32_t b = next_byte();
    auto u = static_cast<std::uint32_t>(b);
    if (detail::printable_byte(u)) [[likely]] {
      add(b);
      continue;
    }
    other.bytes[0] = b;
    other.count = 1;
    std::int32_t need = detail::text_sequence_length(u) - 1;  // bytes still to come
    if (need <= 0) {
      break;
    }
    std::uint32_t lead = u;
    std::uint32_t code = u & (0x3FU >> need);  // the bits so far
    while (need > 0 && more()) {
      b = next_byte();
      other.bytes[other.count++] = b;
      u = static_cast<std::uint32_t>(b);
      if (other.count == 2 ? !detail::second_of_text(lead, u) : (u & 0xC0U) != 0x80U) {
        break;  // the byte ends the character it broke, in the key decoder
      }
      code = code << 6 | (u & 0x3FU);
      --need;
    }
    if (need > 0) {
      break;
    }
    add(static_cast<std::int32_t>(code));
    other.count = 0;
  }
  s.waiting = waiting;
  run.count = count;
  return other;
}

// The text of a paste already going into the line without a redraw, taken
// while the count says more of it is waiting: a read a byte and nothing
// else, with none of the work of a key (no layer looks at it, no redraw is
// owed for it), under the session's lock for the whole run. Printable ASCII
// and the shortest forms of other characters go into the line together.
// Each byte is read as input_character would read it, but where standard
// input is a terminal read a byte at a time, straight with read(2), without
// its steps on the way. Gives the bytes of the key that is not such text,
// as read so far (its first byte, or the start of a character and the byte
// that broke it off, or the start of a character when the count ran out or
// a continue or a resize was noted inside it; -1 for the input's end): the
// key decoder takes them as it would have read them. None once the count
// runs out or a continue or a resize is noted between characters, which the
// next key makes good.
detail::KeyBytes take_pasted_text(Session& s) {
  detail::ReaderHold hold(s);
  PastedRun run(s);
  zem::console::OnInterruptedRead on_interrupt(&put_before_interruption, &run);
  int fd = zem::console::input_direct_descriptor();
  detail::KeyBytes other =
      fd >= 0 ? take_pasted_run<true>(s, run, fd) : take_pasted_run<false>(s, run, fd);
  run.put();
  if (other.count > 0) {
    s.found_waiting = true;  // known to be there
  }
  return other;
}

// How the line ended, from the key that ended it.
ReadStep ending_of(const Key& key) {
  if (key.action == Action::commit_line) {
    return ReadStep::line_ended;
  }
  return key.c == 3 ? ReadStep::interrupted : ReadStep::end_of_file;
}

// Carries out a whole key: a resize or a continue noted meanwhile first, then
// the layer's look, then the paste, then the record's own action. Everything
// it draws goes out in one write.
ReadStep act(Session& s) {
  detail::ReaderHold hold(s);
  zem::console::OutputBatch batch;
  // A resize that came with the key (the window changed, then a key was
  // typed) is made good first: the key's redraw is then for the new size,
  // from where the terminal has put the line.
  make_good_notes(s, false);
  Readline& r = *s.r;
  const Key& key = s.key;
  if (!r.interactive) {
    // Runs of text went into the line without a redraw.
    s.line_known = -1;
  }
  if (s.hooks != nullptr && s.hooks->passes_typing() && key.action == Action::insert_character &&
      key.form == KeyForm::plain && !key.alt) {
    s.hooks->typing_passed();  // the layer would let it through untouched
  } else if (s.hooks != nullptr) {
    // As below for the record's own keys; a key the layer acts on draws the
    // line whole, or asks for what was drawn (drawing it first).
    if (s.undrawn && key.action != Action::insert_character && key.action != Action::nothing) {
      redraw_paste(s);
    }
    ReadStep step = ReadStep::editing;
    bool taken = s.hooks->on_key(r, key, step);
    if (taken) {
      // The layer may have changed the line as it liked: the next redraw
      // compares it.
      s.line_known = -1;
      return step;
    }
    if (!s.hooks->left_line_alone()) {
      s.line_known = -1;
    }
  }
  if (r.interactive && take_pasted(s, key)) {
    return ReadStep::editing;
  }
  s.acting = key.action;
  bool ended = r.execute(key.action, key.c);
  s.acting = Action::nothing;
  return ended ? ending_of(key) : ReadStep::editing;
}

// Before the step waits for a key: the redraw owed after a continue or a
// resize, or the one owed to a paste once no more input waits; then everything drawn so far
// goes out, whatever buffering the program gave standard output.
void before_wait(Session& s) {
  make_good_notes(s, false);
  if (s.undrawn && s.waiting <= 0) {
    std::lock_guard<zem::ReentrantLock> guard(s.lock);
    s.waiting = zem::console::input_waiting();
    s.seen_quiet = s.waiting < kPasteWaiting;
    // A paste comes in pieces as the terminal passes it on, and a busy
    // machine lets the editor catch up with it between them: the paste is
    // over only once no more of it comes for a moment. Drawing at every gap
    // drew the growing line again for every piece.
    if (s.waiting <= 0 && !zem::console::input_within(kPasteGapMs)) {
      redraw_paste(s);
    }
  }
  zem::flush_stdout();
}

// One step of the read: one key read and carried out. A blocking step waits
// for the whole key; a step of the read in steps returns editing when the
// rest of a key begun is not there yet.
ReadStep step(Session& s, bool blocking) {
  Readline& r = *s.r;
  zem::console::OnInterruptedRead on_interrupt(&on_interrupted_read, &s);
  bool midway = s.in_escape || s.utf8.midway() || s.in_paste;
  if (!midway) {
    before_wait(s);
  }
  detail::KeyBytes first;
  if (!midway && !r.interactive && r.caret == r.text.len() &&
      (s.hooks == nullptr || s.hooks->passes_text())) {
    first = detail::take_plain_text(r, s.plain, s.hooks == nullptr);
    if (first.ended) {
      return ReadStep::input_ended;
    }
  } else if (!midway && s.undrawn && s.waiting > 0 && s.hooks == nullptr && !s.keys.full_grammar) {
    first = take_pasted_text(s);
    if (first.count == 0) {
      return ReadStep::editing;  // the next step looks again before it waits
    }
  }
  Got got = s.keys.full_grammar ? assemble_full_key(s, blocking, first)
                                : assemble_key(s, blocking, first);
  switch (got) {
    case Got::key:
      return act(s);
    case Got::not_yet:
      return ReadStep::editing;
    case Got::input_end:
      break;
  }
  // What a paste put in without a redraw is shown as it stands.
  if (s.undrawn) {
    std::lock_guard<zem::ReentrantLock> guard(s.lock);
    zem::console::OutputBatch batch;
    redraw_paste(s);
  }
  return ReadStep::input_ended;
}

}  // namespace

namespace detail {

Session* own_session(const Readline& r) {
  Session* s = t_reading;
  return s != nullptr && s->r == &r && !s->closed ? s : nullptr;
}

Session* session_of(const Readline& r) {
  if (Session* s = own_session(r)) {
    return s;
  }
  std::lock_guard<std::mutex> guard(g_sessions_lock);
  for (const Open& open : g_sessions) {
    if (open.session->r == &r) {
      return open.session;
    }
  }
  return nullptr;
}

Drawn drawn_of(Readline& r) {
  Session* s = session_of(r);
  if (s == nullptr) {
    return Drawn{};
  }
  std::lock_guard<zem::ReentrantLock> guard(s->lock);
  if (s->undrawn) {
    redraw_paste(*s);
  }
  return s->drawn;
}

ReadStep run_read(Readline& r, String prompt, ReadHooks* hooks, PlainLine* plain) {
  ScopedRead read(r, prompt, hooks);
  Session* s = session_of(r);
  s->plain = plain;
  for (;;) {
    ReadStep st = step(*s, true);
    if (st != ReadStep::editing) {
      return st;
    }
  }
}

}  // namespace detail

void Readline::start_read(String new_prompt, ReadHooks* hooks) {
  // A long line makes the collector run on the reading thread.
  zem::join_collector();
  text = Runes();
  caret = 0;
  prompt = new_prompt;
  history_pos = 0;
  prompt_offset = get_prompt_offset(new_prompt);
  if (history.len() > 1) {
    history[0] = Runes();
  } else {
    history.push(Runes());
    history.push(Runes());
  }
  if (!raw_active) {
    enable_raw_mode();
  }
  if (interactive) {
    zem::console::unbuffer_terminal_input();
  }
  detail::Session* s = open_session(*this, hooks);
  std::int32_t columns = s->size.columns;
  detail::PromptMeasure measure = detail::measure_prompt(new_prompt, columns, s->kind.clusters);
  // A terminal that wraps late keeps the cursor on a row the prompt filled
  // to the margin.
  caret_row = measure.end.y;
  ScreenPosition start = detail::settle(measure.end, columns);
  s->drawn = detail::Drawn{columns, start, start, start, measure.rows_above};
  s->drawn.rows = s->size.rows;
  if (hooks != nullptr) {
    s->keys = hooks->key_options();
    KeyOptions& keys = s->keys;
    keys.escape_key = keys.escape_key && keys.full_grammar;
    keys.escape_timeout_ms = std::max(keys.escape_timeout_ms, 0);
    keys.bracketed_paste = keys.bracketed_paste && keys.full_grammar && interactive;
    if (keys.bracketed_paste) {
      // Turned off again on every way out: the end of the read, a stop, the
      // fatal paths.
      term::termios::set_restore_sequence(term::kBracketedPasteOff);
      term::bracketed_paste(true);
    }
  }
  zem::print(new_prompt);
  // A read started in the background is stopped by its change of the
  // terminal and continued by `fg` with the terminal still cooked: made good
  // here, as the blocking read would before its first wait. A program that
  // waits for input itself would otherwise see no key until Enter.
  make_good_notes(*s, false);
  // A program that waits for input itself (the read in steps) shows the
  // prompt before its first key.
  zem::flush_stdout();
}

ReadStep Readline::read_key() {
  Session* s = detail::session_of(*this);
  if (s == nullptr) {
    s = open_session(*this, nullptr);  // a read in steps begun without start_read
  }
  {
    // The program may have changed the line since the last step.
    std::lock_guard<zem::ReentrantLock> guard(s->lock);
    s->line_known = -1;
  }
  return step(*s, false);
}

void Readline::end_read() {
  Session* s = detail::session_of(*this);
  bool pasting = s != nullptr && s->keys.bracketed_paste;
  close_session(*this);
  if (pasting) {
    term::bracketed_paste(false);
    term::termios::set_restore_sequence(nullptr);
  }
  if (raw_active) {
    // Hand the terminal back with everything drawn on it.
    zem::flush_stdout();
  }
  disable_raw_mode();
}

Result<Runes> Readline::read_line_utf8(String new_prompt) {
  if (detail::run_read(*this, new_prompt, nullptr) == ReadStep::input_ended) {
    return zem::none;
  }
  return text;
}

Result<String> Readline::read_line(String new_prompt) {
  if (detail::run_read(*this, new_prompt, nullptr) == ReadStep::input_ended) {
    return zem::none;
  }
  return Array_rune_string(text);
}

Reading Readline::read(String new_prompt) {
  ReadStep ending = detail::run_read(*this, new_prompt, nullptr);
  if (ending == ReadStep::input_ended) {
    return Reading{String(), ending};
  }
  return Reading{Array_rune_string(text), ending};
}

Result<Runes> read_line_utf8(String prompt) {
  Readline r;
  return r.read_line_utf8(prompt);
}

Result<String> read_line(String prompt) {
  Readline r;
  // What the record's read_line does; but the record ends with this call,
  // and with it the line and the history entry that shares its storage, so
  // the line may stay in the bytes it came in, and the conversion is its last
  // read.
  detail::PlainLine plain;
  if (detail::run_read(r, prompt, nullptr, &plain) == ReadStep::input_ended) {
    return zem::none;
  }
  return detail::plain_line_string(r, plain);
}

}  // namespace readline
