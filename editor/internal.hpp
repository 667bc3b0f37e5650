// Pieces shared by the editor's own files: the read's set-up and the redraw
// both ask for the size they draw on (read_loop.cpp, render.cpp, screen.cpp,
// prompt_layout.cpp); the redraw and
// the conversion of a line to a string encode ASCII in blocks (render.cpp,
// utf8.cpp); the read and the conversion keep to the longest line (record.cpp,
// utf8.cpp); the read loop resumes after a stop from outside as suspend does
// (record.cpp, screen.cpp, raw_mode.cpp) and inserts pasted text without a
// redraw (record.cpp); the read's loop and the one-shot read take input that
// is no terminal a run of text at a time (read_loop.cpp, pipe_input.cpp),
// which the UTF-8 code finds and decodes (utf8.cpp).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "editor/readline.hpp"

namespace readline::detail {

// The width of a terminal that cannot be asked, also used for one that reports
// a width of 0.
inline constexpr std::int32_t kFallbackColumns = 80;

// The size of the screen a redraw draws on.
struct ScreenSize {
  std::int32_t columns = kFallbackColumns;  // at least 1: 80 when the terminal reports no width
  std::int32_t rows = 0;                    // 0 when the terminal reports none: no line is too tall
  bool operator==(const ScreenSize&) const = default;
};

// The terminal's size, from one query (standard output, else standard input;
// the seam's size when a test set one).
ScreenSize ask_screen_size();

// The width rendering works with: the terminal's, or 80 when it reports none.
std::int32_t render_columns();

// The most code points a line may hold, its final "\n" included, and the
// most bytes of its UTF-8 form: positions and lengths are 32-bit. The largest
// 32-bit value unless a test lowers it (seams::set_longest_line).
std::int32_t longest_line();
// Ends the program with the fatal report "line too long": the line would pass
// longest_line().
[[noreturn]] void line_too_long();

// Array_rune_string of a line that nobody reads afterwards (nor any copy
// sharing its storage): the UTF-8 form is written over the code points, in
// their own storage, so that a long line never needs room for both.
String last_rune_string(const Runes& runes);

// Narrows kAsciiBlock code points to bytes at once when all of them lie in
// the range of one byte asked for (from low, span more: the difference taken
// as unsigned, so that negative values never do); false, and nothing
// written, otherwise. Lines are almost all ASCII, and this is most of the work
// of a redraw (printable ASCII is drawn as it is) and of the conversion of a
// long line (ASCII is its own UTF-8). Inline: a redraw calls it for every 16
// code points, and a call costs as much as the narrowing. Each code point is
// read before a byte is written, so out may be the code points' own storage.
//
// The editor uses the SSE2 form where the machine has it and the portable
// one elsewhere; both are compiled wherever SSE2 is, so that the tests hold
// each to the same results.
inline constexpr std::int32_t kAsciiBlock = 16;

inline bool narrow_block_portable(const std::int32_t* in, char* out, std::uint32_t low,
                                  std::uint32_t span) {
  std::uint32_t outside = 0;
  for (std::int32_t i = 0; i < kAsciiBlock; ++i) {
    outside |= static_cast<std::uint32_t>(in[i]) - low > span ? 1U : 0U;
  }
  if (outside != 0) {
    return false;
  }
  for (std::int32_t i = 0; i < kAsciiBlock; ++i) {
    out[i] = static_cast<char>(in[i]);
  }
  return true;
}

#if defined(__SSE2__)
inline bool narrow_block_sse2(const std::int32_t* in, char* out, std::uint32_t low,
                              std::uint32_t span) {
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  // v - low above span as unsigned: with the sign bit flipped on both sides,
  // one signed compare says it.
  const __m128i shift = _mm_set1_epi32(static_cast<std::int32_t>(0x80000000U - low));
  const __m128i limit = _mm_set1_epi32(static_cast<std::int32_t>(0x80000000U + span));
  __m128i outside = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(_mm_add_epi32(a, shift), limit),
                                              _mm_cmpgt_epi32(_mm_add_epi32(b, shift), limit)),
                                 _mm_or_si128(_mm_cmpgt_epi32(_mm_add_epi32(c, shift), limit),
                                              _mm_cmpgt_epi32(_mm_add_epi32(d, shift), limit)));
  if (_mm_movemask_epi8(outside) != 0) {
    return false;
  }
  // Values below 0x80 pass both saturating narrowings unchanged.
  __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  return true;
}
#endif

inline bool narrow_block(const std::int32_t* in, char* out, std::uint32_t low, std::uint32_t span) {
#if defined(__SSE2__)
  return narrow_block_sse2(in, out, low, span);
#else
  return narrow_block_portable(in, out, low, span);
#endif
}

// ASCII, which is its own UTF-8.
inline bool narrow_ascii_block(const std::int32_t* in, char* out) {
  return narrow_block(in, out, 0, 0x7F);
}

// Printable ASCII, which a redraw writes as it is.
inline bool printable_ascii_block(const std::int32_t* in, char* out) {
  return narrow_block(in, out, 0x20, 0x7E - 0x20);
}

// Printable ASCII: a byte that is a key the record inserts as it is.
inline bool printable_byte(std::uint32_t b) {
  return b - 0x20U <= 0x7EU - 0x20U;
}

// The length of the UTF-8 sequence that lead begins when that is text the
// record inserts as it is: the shortest form of a code point from U+0080 to
// U+10FFFF (surrogates too, as the key decoder takes them). 0 for a byte
// that begins no such form: its key is the key decoder's to make.
inline std::int32_t text_sequence_length(std::uint32_t lead) {
  if (lead - 0xC2U > 0xF4U - 0xC2U) {
    return 0;
  }
  return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Whether b goes on a shortest form as the byte after lead: narrower after
// E0 and F0, below which it would be a longer form of a shorter sequence,
// and after F4, above which the value is beyond U+10FFFF.
inline bool second_of_text(std::uint32_t lead, std::uint32_t b) {
  std::uint32_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  std::uint32_t high = lead == 0xF4 ? 0x8F : 0xBF;
  return b >= low && b <= high;
}

// The UTF-8 form of code point u (at most U+10FFFF) into out: its length,
// 1 to 4; 0 for a value beyond U+10FFFF (or negative, taken as unsigned),
// which has none.
inline std::int32_t put_utf8(std::uint32_t u, char* out) {
  if (u < 0x80) {
    out[0] = static_cast<char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<char>(0xC0 | (u >> 6));
    out[1] = static_cast<char>(0x80 | (u & 0x3F));
    return 2;
  }
  if (u < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (u >> 12));
    out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (u & 0x3F));
    return 3;
  }
  if (u <= 0x10FFFF) {
    out[0] = static_cast<char>(0xF0 | (u >> 18));
    out[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (u & 0x3F));
    return 4;
  }
  return 0;
}

// Whether every one of the n code points at text is printable ASCII: a line
// that the closed-form arithmetic places, one column a code point.
inline bool all_printable_ascii(const std::int32_t* text, std::int32_t n) {
  char scratch[kAsciiBlock];
  std::int32_t i = 0;
  for (; n - i >= kAsciiBlock; i += kAsciiBlock) {
    if (!printable_ascii_block(text + i, scratch)) {
      return false;
    }
  }
  for (; i < n; ++i) {
    if (text[i] < 0x20 || text[i] >= 0x7F) {
      return false;
    }
  }
  return true;
}

// The escape-sequence grammar, fed one code point at a time after the ESC:
// no value while the sequence goes on, its action once it is decided.
class EscapeDecoder {
 public:
  enum class State : std::uint8_t {
    after_escape,     // ESC
    after_bracket,    // ESC [
    after_one,        // ESC [ 1
    after_separator,  // ESC [ 1 x
    after_modifier,   // ESC [ 1 x 5
    before_tilde,     // ESC [ 2, ESC [ 3 or ESC [ 4
  };
  explicit EscapeDecoder(State state = State::after_escape, std::uint8_t last = 0)
      : state_(state), last_(last) {}
  std::optional<Action> feed(std::int32_t c);

 private:
  State state_;        // what has been read since the ESC
  std::uint8_t last_;  // the digit before_tilde waits after
};

// A key of the fuller grammar (KeyOptions::full_grammar) as far as the
// sequence after its ESC decides it: the fields the read loop copies into Key.
struct DecodedKey {
  KeyForm form = KeyForm::plain;         // plain (Alt with a key), csi, ss3 or escape
  bool alt = false;                      // an ESC before the key's own
  std::int32_t code = 0;                 // plain: the key after the ESC; csi, ss3: the final
  std::int32_t params[kKeyParams] = {};  // csi: its numbers
  std::int32_t param_count = 0;          // csi: how many
  bool odd_params = false;               // csi: private markers or intermediates
  Action action = Action::nothing;       // what the record does with it
};

// The fuller grammar, fed one code point at a time after the ESC as
// EscapeDecoder is (escape.cpp has the grammar): no value while the key goes
// on, the key once it is decided. A key whose rest never comes (the Escape
// key's time is up, or the input ended) is what cut_short makes of it.
class KeyDecoder {
 public:
  std::optional<DecodedKey> feed(std::int32_t c);
  DecodedKey cut_short() const;

 private:
  enum class State : std::uint8_t {
    after_escape,  // ESC, or ESC ESC
    csi,           // ESC [ and its parameters so far
    ss3,           // ESC O
  };
  DecodedKey decided(KeyForm form, std::int32_t code);

  State state_ = State::after_escape;  // what has been read since the ESC
  bool alt_ = false;                   // a second ESC came first
  bool began_ = false;                 // csi: a parameter or intermediate byte came
  DecodedKey key_;                     // the parameters gathered so far
  std::int32_t number_ = 0;            // csi: the number being read
};

// Whether the key opens a bracketed paste (ESC [ 2 0 0 ~).
bool opens_paste(const DecodedKey& k);

// Enters raw mode again after the process was stopped and continued while
// raw, in the mode it was in; keeps the saved attributes when the terminal is
// still raw (a stop that could not be caught, with nothing changed meanwhile).
void reenter_raw_mode(Readline& r);
// What the editor does once continued after a stop: raw mode entered again,
// the line redrawn (on a fresh row on a terminal, as after Ctrl-Z).
void resume_after_stop(Readline& r);

// What the editor does once the terminal's window has changed to size: the
// line redrawn at once at that size, from the row the terminal has moved
// the prompt's first row to.
void redraw_after_resize(Readline& r, ScreenSize size);

// The code points the line may still take: room is kept for the "\n" that
// commit_line appends.
inline std::int64_t room_left(const Readline& r) {
  return static_cast<std::int64_t>(longest_line()) - 1 - r.text.len();
}

// A run of text in UTF-8 input: bytes that the read's loop would insert one
// key at a time as they are (printable ASCII, and the shortest forms of code
// points from U+0080 to U+10FFFF, surrogates included: the conversion writes
// them back as they came). A line from input that is no terminal is mostly
// such runs.
struct TextRun {
  std::size_t bytes = 0;  // its length
  std::size_t chars = 0;  // the characters in it
};

// How text_run takes whole blocks of bytes before it looks at single
// characters: 32 at a time on a machine with AVX2, 16 with SSE2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZEM_TEXT_AVX2 1
#endif
enum class TextBlocks : std::uint8_t {
  none,  // one character at a time
  sse2,  // 16 bytes at a time
  avx2,  // 32 bytes at a time
};
// The fastest way the machine has.
TextBlocks fastest_text_blocks();

// The longest run of text at the start of bytes, taken the fastest way the
// machine has; with blocks, that way (one the machine lacks is taken as
// none), so that the tests hold each way to the same results.
TextRun text_run(std::string_view bytes);
TextRun text_run(std::string_view bytes, TextBlocks blocks);

// Writes the first chars characters of a run of text at bytes to out as code
// points; gives the bytes they took.
std::size_t decode_text(const char* bytes, std::size_t chars, std::int32_t* out);

// The line of a one-shot read from input that is no terminal, kept as the
// bytes it came in for as long as every key is text added at its end: the
// record's line then holds only what the key that ended the read added (the
// "\n" of Enter, or nothing). A key that needs code points (an editing key,
// a byte that needs the key decoder's reading) widens it into the record's
// line first. Bytes and code points never both hold the line for long: a
// long line costs one byte of memory a byte.
struct PlainLine {
  zem::Array<char> bytes;        // the line as it came, UTF-8; empty once widened
  std::int32_t code_points = 0;  // the characters in bytes
  bool widened = false;          // the record's line holds the whole line
};

// The bytes of the next key read already (by take_plain_text, or by the
// read loop as it takes a paste), for the key decoder to take before it
// reads on.
struct KeyBytes {
  std::int32_t bytes[4] = {};  // in the order read, each 0 to 255 (-1: the input's end)
  std::int32_t count = 0;      // how many
  bool ended = false;          // none: the input ended before another key began
};

// Takes text (printable ASCII and whole UTF-8 sequences of other characters,
// which the loop would each insert as they are) from standard input into the
// line for as long as it comes, and gives the bytes of the next other key
// read so far: its first byte, or more where only the rest of the character
// showed it was no text. Keys that do nothing are passed over with
// pass_idle_keys: not when a layer above the editor looks at each key, as a
// key the record does nothing with (Tab, Ctrl-K) may be one the layer acts
// on. Only for a read that draws nothing, with the caret at the end of the
// line. With plain (the one-shot read, whose record nobody reads afterwards,
// which waits for each key), the text is kept as bytes there until a key
// needs code points.
KeyBytes take_plain_text(Readline& r, PlainLine* plain, bool pass_idle_keys);

// The one-shot read's line as UTF-8, once the read has ended: plain's bytes
// and then the record's line, or the record's line alone once widened. The
// line's last reader: its storage becomes the string's.
String plain_line_string(Readline& r, PlainLine& plain);

// The redraw after one of the record's own edits: changed_from is the first
// code point of the line the edit changed, kLineUnchanged when it changed
// none (a move of the caret). While the read carries out a key, the redraw
// then encodes the line again from there without comparing what comes
// before; otherwise it is refresh_line.
inline constexpr std::int32_t kLineUnchanged = INT32_MAX;
void redraw_edited(Readline& r, std::int32_t changed_from);

// Puts code point c into the line at the caret (inserted, or replacing in
// overwrite mode) and moves the caret past it, without redrawing.
void place_character(Readline& r, std::int32_t c);

// Puts count code points into the line as count calls of place_character
// would: at the end of the line (where a paste puts nearly all of its
// text) in one step, elsewhere one at a time.
void place_text(Readline& r, const std::int32_t* codes, std::int32_t count);

}  // namespace readline::detail
