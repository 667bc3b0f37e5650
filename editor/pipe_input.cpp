// Input that is no terminal, taken a run at a time. While the caret stands at
// the end of a line that draws nothing, each byte of printable ASCII and each
// whole UTF-8 sequence of another character would be inserted as one key, so
// a run of them goes into the line at once, straight from standard input's
// buffer; a line that goes on past one buffer gets room for the rest of its
// input at once. The one-shot read keeps such a line as the bytes it came in.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "editor/internal.hpp"
#include "editor/readline.hpp"
#include "runtime/console.hpp"
#include "runtime/heap.hpp"
#include "runtime/input_buffer.hpp"
#include "terminal/term.hpp"

namespace readline::detail {

namespace {

constexpr std::int32_t kEscape = 27;

// Printable ASCII: each such byte is a key that the loop inserts as it is.
bool printable(unsigned b) {
  return b - 0x20U <= 0x7EU - 0x20U;
}

// Whether key c is text the loop inserts and the conversion to UTF-8 gives
// back: printable ASCII, or a code point from U+0080 to U+10FFFF (whatever
// form it came in: the line holds the code point, and its shortest form is
// what the conversion writes). Values beyond have no UTF-8 form.
bool text_with_utf8_form(std::int32_t c) {
  return printable(static_cast<unsigned>(c)) || (c >= 0x80 && c <= 0x10FFFF);
}

// Room a long line from a pipe gets at once, once it has passed kPipeRoomFrom
// elements: its length is not known, and each growth is a move of its pages
// and a new block for the collector to set up. Address space only, until
// written. Shorter lines grow as usual: the collector's note of a block (8
// KiB for each 4 MiB of it) would be a good part of a short line's memory.
constexpr std::int64_t kPipeRoom = std::int64_t{64} << 20;
constexpr std::int32_t kPipeRoomFrom = 2 << 20;

// Where the input of a line that goes on past one read's worth stands.
enum class Rest {
  unknown,  // not asked yet
  pipe,     // no regular file: room once the line is long enough
  settled,  // nothing more to do for this line
};

// Takes the runs of text of one call of take_plain_text into the line: the
// record's, or plain's bytes while the one-shot read keeps them.
class TextTaker {
 public:
  TextTaker(Readline& r, PlainLine* plain, bool pass_idle_keys)
      : r_(r), plain_(plain), pass_idle_keys_(pass_idle_keys) {}

  KeyBytes take() {
    for (;;) {
      std::string_view buffered = zem::input_buffered();
      TextRun run = text_run(buffered);
      if (run.bytes > 0) {
        append(buffered.data(), run);
        zem::input_consume(run.bytes);
        if (run.bytes == buffered.size() && rest_ != Rest::settled) {
          make_room();
        }
      }
      // The next byte, buffered unless the run used up the buffer.
      KeyBytes key;
      std::int32_t b = zem::input_character();
      if (b == -1) {
        key.ended = true;
        return key;
      }
      key.bytes[key.count++] = b;
      if (b < 0x80) {
        if (printable(static_cast<unsigned>(b))) {
          char byte = static_cast<char>(b);
          append(&byte, {1, 1});
          continue;
        }
        if (b != kEscape) {
          Action a = r_.analyse(b);
          if (a == Action::nothing && pass_idle_keys_) {
            continue;
          }
          // A line that ends is whole in either form.
          if (a == Action::eof || a == Action::commit_line) {
            return key;
          }
        }
      } else if (as_bytes()) {
        char text[4];
        std::size_t len = rest_of_text(key, text);
        if (len > 0) {
          append(text, {len, 1});
          continue;
        }
      }
      widen();
      return key;
    }
  }

 private:
  bool as_bytes() const { return plain_ != nullptr && !plain_->widened; }

  // For a line kept as bytes, whose read waits for each key: the rest of a
  // character of more than one byte that the run did not take (cut off by
  // the end of the buffer, or no text), read into key as the key decoder
  // reads it. When it is text with a UTF-8 form, writes that form to text
  // and gives its length; 0 otherwise (key then holds what was read, for the
  // key decoder). A lead byte of five bytes or more is no text, and nothing
  // after it is read.
  static std::size_t rest_of_text(KeyBytes& key, char* text) {
    if (key.bytes[0] >= 0xF8) {
      return 0;
    }
    term::Utf8Decoder decoder;
    std::optional<std::int32_t> c = decoder.feed(key.bytes[0]);
    while (!c.has_value()) {
      std::int32_t b = zem::input_character();
      if (b == -1) {
        return 0;
      }
      key.bytes[key.count++] = b;
      c = decoder.feed(b);
    }
    if (!text_with_utf8_form(*c)) {
      return 0;
    }
    return static_cast<std::size_t>(utf32_decode_to_buffer(*c, text));
  }

  // Appends a run of text at the end of the line. A character past the
  // longest line ends the read with the report, as one key at a time would
  // (after what fits, in the record's line). Bytes past it widen the line:
  // their count is held against the longest line only once the line has
  // ended, and keys still to come may shorten it.
  void append(const char* s, TextRun run) {
    if (as_bytes()) {
      PlainLine& p = *plain_;
      std::int64_t longest = longest_line();
      if (p.code_points + static_cast<std::int64_t>(run.chars) > longest - 1) {
        line_too_long();
      }
      if (p.bytes.len() + static_cast<std::int64_t>(run.bytes) <= longest) {
        std::memcpy(p.bytes.extend_uninitialized(static_cast<std::int32_t>(run.bytes)), s,
                    run.bytes);
        p.code_points += static_cast<std::int32_t>(run.chars);
        return;
      }
      widen();
    }
    std::size_t fits =
        std::min(run.chars, static_cast<std::size_t>(std::max<std::int64_t>(room_left(r_), 0)));
    decode_text(s, fits, r_.text.extend_uninitialized(static_cast<std::int32_t>(fits)));
    r_.caret = r_.text.len();
    if (fits < run.chars) {
      line_too_long();
    }
  }

  // Moves the one-shot read's line from its bytes into the record's line
  // (empty while the bytes hold the line), for a key that needs code points.
  void widen() {
    if (!as_bytes()) {
      return;
    }
    PlainLine& p = *plain_;
    Runes line = Runes::with_capacity(p.code_points);
    decode_text(p.bytes.data(), static_cast<std::size_t>(p.code_points),
                line.extend_uninitialized(p.code_points));
    // Nothing reads the bytes again.
    if (!p.bytes.empty()) {
      zem::AtomicHeap::release(p.bytes.data(), static_cast<std::size_t>(p.bytes.len()));
    }
    p.bytes = zem::Array<char>();
    p.code_points = 0;
    p.widened = true;
    r_.text = static_cast<Runes&&>(line);
    r_.caret = r_.text.len();
    rest_ = Rest::unknown;
  }

  // Makes room in a line that goes on past what one read of the input
  // brought: from a regular file, for the rest of the file (at most what
  // physical memory could hold: beyond that the line could not be kept
  // anyway, and a larger request might be refused), so that the line is
  // written once into its final block; from anything else, kPipeRoom where
  // the system gives the address space, ordinary growth where it does not.
  void make_room() {
    bool bytes = as_bytes();
    std::int64_t len = bytes ? plain_->bytes.len() : r_.text.len();
    std::int64_t want;
    if (rest_ == Rest::unknown && zem::input_bytes_left() >= 0) {
      // A byte of the file is at most one byte, or one code point, of the line.
      std::int64_t memory =
          static_cast<std::int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
      std::int64_t element = bytes ? 1 : static_cast<std::int64_t>(sizeof(std::int32_t));
      want = std::min<std::int64_t>(zem::input_bytes_left(), memory / element) + len;
    } else if (len < kPipeRoomFrom) {
      if (rest_ == Rest::unknown) {
        zem::console::enlarge_input_pipe();
      }
      rest_ = Rest::pipe;
      return;
    } else {
      want = kPipeRoom;
    }
    auto room = static_cast<std::int32_t>(std::min<std::int64_t>(want, longest_line()));
    (void)(bytes ? plain_->bytes.try_reserve(room) : r_.text.try_reserve(room));
    rest_ = Rest::settled;
  }

  Readline& r_;
  PlainLine* plain_;           // the one-shot read's, or null
  bool pass_idle_keys_;        // keys that do nothing are passed over
  Rest rest_ = Rest::unknown;  // room made for the rest of the input
};

}  // namespace

KeyBytes take_plain_text(Readline& r, PlainLine* plain, bool pass_idle_keys) {
  return TextTaker(r, plain, pass_idle_keys).take();
}

String plain_line_string(Readline& r, PlainLine& plain) {
  // Also when no byte was kept (a line from a terminal, whose keys each go
  // into the record's line): the record's line is the whole of it.
  if (plain.widened || plain.bytes.empty()) {
    return last_rune_string(r.text);
  }
  if (!r.text.empty()) {
    String tail = Array_rune_string(r.text);
    if (plain.bytes.len() + static_cast<std::int64_t>(tail.len()) > longest_line()) {
      line_too_long();
    }
    plain.bytes.append(tail.data(), tail.len());
  }
  return String::adopt(static_cast<zem::Array<char>&&>(plain.bytes));
}

}  // namespace readline::detail
