// UTF-8 encoding of code points: one at a time into a buffer or a string,
// whole lines, and the encoder of blocks of ASCII both take; the runs of text
// in UTF-8 input, found each way the machine has, and their decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "editor/internal.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/support/text.hpp"

namespace editor_test {
namespace {

struct Encoding {
  std::int32_t c;
  std::string bytes;
};

// The edges of every length, surrogates, and the values without an encoding.
const std::vector<Encoding> kEncodings = {
    {0x00, std::string(1, '\0')},
    {0x41, "A"},
    {0x7F, "\x7F"},
    {0x80, "\xC2\x80"},
    {0xFF, "\xC3\xBF"},
    {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"},
    {0x20AC, "\xE2\x82\xAC"},
    {0xD7FF, "\xED\x9F\xBF"},
    {0xD800, "\xED\xA0\x80"},  // surrogates are encoded like their neighbours
    {0xDBFF, "\xED\xAF\xBF"},
    {0xDC00, "\xED\xB0\x80"},
    {0xDFFF, "\xED\xBF\xBF"},
    {0xE000, "\xEE\x80\x80"},
    {0xFFFF, "\xEF\xBF\xBF"},
    {0x10000, "\xF0\x90\x80\x80"},
    {0x1F600, "\xF0\x9F\x98\x80"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    {0x110000, ""},
    {0x7FFFFFFF, ""},
    {-1, ""},
    {-128, ""},
    {INT32_MIN, ""},
};

TEST(Utf32DecodeToBuffer, WritesTheEncodingAndNothingMore) {
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(e.c);
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    std::int32_t n = readline::utf32_decode_to_buffer(e.c, buffer);
    ASSERT_EQ(n, static_cast<std::int32_t>(e.bytes.size()));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), e.bytes);
    for (std::size_t i = e.bytes.size(); i < sizeof buffer; ++i) {
      EXPECT_EQ(buffer[i], '#') << "byte " << i << " written";
    }
  }
}

TEST(RuneStr, IsTheEncodingOfOneCodePoint) {
  for (const Encoding& e : kEncodings) {
    SCOPED_TRACE(e.c);
    zem::String s = readline::rune_str(e.c);
    EXPECT_EQ(std::string(s.view()), e.bytes);
  }
}

TEST(ArrayRuneString, ConcatenatesInOrderAndSkipsValuesWithoutEncoding) {
  Runes line;
  std::string expected;
  for (const Encoding& e : kEncodings) {
    line.push(e.c);
    expected += e.bytes;
  }
  EXPECT_EQ(std::string(readline::Array_rune_string(line).view()), expected);
}

TEST(ArrayRuneString, Cases) {
  struct Line {
    std::vector<std::int32_t> codes;
    std::string bytes;
  };
  const std::vector<Line> cases = {
      {{}, ""},
      {{'a', 'b', 'c', '\n'}, "abc\n"},
      {{0x110000}, ""},
      {{'a', 0x110000, 'b'}, "ab"},  // does not stop the conversion
      {{0x110000, 0x110000, 0xE9}, "\xC3\xA9"},
      {{-1, 'x', INT32_MIN}, "x"},
      {{0xE9, 0x20AC, 0x1F600, 'z'}, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
  };
  for (const Line& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.codes));
    Runes line;
    for (std::int32_t c : k.codes) {
      line.push(c);
    }
    zem::String s = readline::Array_rune_string(line);
    EXPECT_EQ(s.len(), static_cast<std::int32_t>(k.bytes.size()));
    EXPECT_EQ(std::string(s.view()), k.bytes);
  }
}

TEST(ArrayRuneString, LongLine) {
  Runes line;
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    line.push(i % 2 == 0 ? 0x20AC : 'x');
    expected += i % 2 == 0 ? "\xE2\x82\xAC" : "x";
  }
  EXPECT_EQ(std::string(readline::Array_rune_string(line).view()), expected);
}

// The UTF-8 form of a line must fit the longest line too: a line whose code
// points fit but whose bytes would not ends with the fatal report, and one
// that fills it exactly converts, in the block path as in the one for other
// text.
TEST(ArrayRuneString, StopsAtTheLongestLine) {
  zem::test::TestEnvironment env;
  env.on_panic(&throw_panic);
  env.limit_line(40);
  struct Case {
    const char* name;
    Runes line;
    bool fits;
  };
  Runes euros;  // 3 bytes each
  for (int i = 0; i < 13; ++i) {
    euros.push(0x20AC);
  }
  Runes ascii;
  for (int i = 0; i < 41; ++i) {
    ascii.push('a' + i % 26);
  }
  Runes ascii40 = ascii;
  ascii40.remove(40, 1);
  Runes euros14 = euros;
  euros14.push(0x20AC);
  Runes mixed = runes(U"0123456789012345678901234567890123456\u00E9");  // 39 bytes
  Runes mixed_over = mixed;
  mixed_over.push(0x20AC);
  const Case cases[] = {
      {"13 euro signs, 39 bytes", euros, true},
      {"14 euro signs, 42 bytes", euros14, false},
      {"40 ASCII", ascii40, true},
      {"41 ASCII", ascii, false},
      {"39 bytes of mixed text", mixed, true},
      {"42 bytes of mixed text", mixed_over, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fits) {
      zem::String s = readline::Array_rune_string(c.line);
      std::string expected;
      for (std::int32_t cp : c.line) {
        char b[4];
        expected.append(b, static_cast<std::size_t>(readline::utf32_decode_to_buffer(cp, b)));
      }
      EXPECT_EQ(std::string(s.view()), expected);
    } else {
      try {
        (void)readline::Array_rune_string(c.line);
        ADD_FAILURE() << "converted without a report";
      } catch (const Panicked& p) {
        EXPECT_EQ(p.message, "line too long");
      }
    }
  }
}

// Values at the edges of ASCII, of printable ASCII and of the encoded
// lengths, surrogates, and values without an encoding; every one but 0x7F
// makes a block not ASCII, and every one but 0x20 and 0x7E one not printable.
const std::vector<std::int32_t> kEdgeValues = {
    0x1F,   0x20,   0x7E,    0x7F,     0x80,     0xFF,       0x100, 0x7FF, 0x800,    0xD800,
    0xDFFF, 0xFFFF, 0x10000, 0x10FFFF, 0x110000, 0x7FFFFFFF, -1,    -0x80, INT32_MIN};

// Blocks of kAsciiBlock code points: the whole of ASCII in order, newlines
// at each position and everywhere, and each edge value and each single bit
// above bit 6 at each of the positions in a block of text.
constexpr auto kBlock = static_cast<std::size_t>(readline::detail::kAsciiBlock);
using Block = std::array<std::int32_t, kBlock>;

std::vector<Block> interesting_blocks() {
  std::vector<Block> blocks;
  for (std::int32_t first = 0; first < 0x80; first += readline::detail::kAsciiBlock) {
    Block b;
    for (std::size_t i = 0; i < kBlock; ++i) {
      b[i] = first + static_cast<std::int32_t>(i);
    }
    blocks.push_back(b);
  }
  Block b;
  b.fill('\n');
  blocks.push_back(b);
  Block text;
  for (std::size_t i = 0; i < kBlock; ++i) {
    text[i] = i % 5 == 4 ? '\n' : static_cast<std::int32_t>('a' + i);
  }
  blocks.push_back(text);
  std::vector<std::int32_t> values = kEdgeValues;
  for (int bit = 7; bit < 32; ++bit) {
    values.push_back(static_cast<std::int32_t>(std::uint32_t{1} << bit));
  }
  for (std::size_t at = 0; at < kBlock; ++at) {
    b.fill('x');
    b[at] = '\n';
    blocks.push_back(b);
    for (std::int32_t v : values) {
      b = text;
      b[at] = v;
      blocks.push_back(b);
    }
  }
  return blocks;
}

struct BlockResult {
  bool narrowed;
  std::string out;  // the output buffer, one byte past the block included

  bool operator==(const BlockResult&) const = default;
};

void PrintTo(const BlockResult& r, std::ostream* os) {
  *os << (r.narrowed ? "narrowed " : "refused ") << ::testing::PrintToString(r.out);
}

// The buffer starts as '#'. The block is read from storage that ends where
// it does and starts off the alignment of 16 bytes, so that a read past it
// shows under the sanitizer.
using BlockNarrower = bool (*)(const std::int32_t*, char*, std::uint32_t, std::uint32_t);
BlockResult narrow(BlockNarrower narrower, const Block& block, std::uint32_t low,
                   std::uint32_t span) {
  std::array<std::int32_t, kBlock + 1> in{};
  std::copy(block.begin(), block.end(), in.begin() + 1);
  std::string out(kBlock + 1, '#');
  bool narrowed = narrower(in.data() + 1, out.data(), low, span);
  return {narrowed, out};
}

// What a block must give: its bytes when every code point lies in the range,
// and nothing written otherwise.
BlockResult expected_block(const Block& block, std::int32_t low, std::int32_t high) {
  BlockResult r{true, std::string(kBlock + 1, '#')};
  for (std::size_t i = 0; i < kBlock; ++i) {
    if (block[i] < low || block[i] > high) {
      return {false, std::string(kBlock + 1, '#')};
    }
    r.out[i] = static_cast<char>(block[i]);
  }
  return r;
}

// The editor uses one form of the narrowing or the other depending on the
// machine; both are held to the same results here wherever both compile, for
// the two ranges in use: ASCII (the conversion to UTF-8) and printable ASCII
// (the redraw).
TEST(NarrowBlock, EveryFormGivesTheBytesOfBlocksInTheRangeAndRefusesOthers) {
  struct Range {
    std::int32_t low;
    std::int32_t high;
    bool (*in_use)(const std::int32_t*, char*);
  };
  const Range ranges[] = {{0, 0x7F, &readline::detail::narrow_ascii_block},
                          {0x20, 0x7E, &readline::detail::printable_ascii_block}};
  for (const Range& range : ranges) {
    auto low = static_cast<std::uint32_t>(range.low);
    auto span = static_cast<std::uint32_t>(range.high - range.low);
    for (const Block& block : interesting_blocks()) {
      SCOPED_TRACE(::testing::Message() << "range " << range.low << ".." << range.high << " "
                                        << ::testing::PrintToString(block));
      BlockResult expected = expected_block(block, range.low, range.high);
      BlockResult portable = narrow(&readline::detail::narrow_block_portable, block, low, span);
      EXPECT_EQ(portable, expected) << "portable";
#if defined(__SSE2__)
      EXPECT_EQ(narrow(&readline::detail::narrow_block_sse2, block, low, span), portable) << "SSE2";
#endif
      std::string out(kBlock + 1, '#');
      bool narrowed = range.in_use(block.data(), out.data());
      EXPECT_EQ((BlockResult{narrowed, out}), expected) << "in use";
    }
  }
}

// The whole line against the plain encoder: every length up to three blocks
// and a tail, which the block encoder takes in pieces and finishes one code
// point at a time, with each edge value at each position; and lines past the
// 256 blocks encoded at once, with a value that is not ASCII on either side
// of that mark.
TEST(ArrayRuneString, IsThePlainEncodingAtEveryLengthAndPosition) {
  auto check = [](const std::vector<std::int32_t>& codes) {
    Runes line;
    for (std::int32_t c : codes) {
      line.push(c);
    }
    ASSERT_EQ(std::string(readline::Array_rune_string(line).view()), zem::test::utf8_of(codes))
        << ::testing::PrintToString(codes);
  };
  for (std::size_t length = 0; length <= 3 * 16 + 2; ++length) {
    std::vector<std::int32_t> text(length);
    for (std::size_t i = 0; i < length; ++i) {
      text[i] = i % 7 == 6 ? '\n' : static_cast<std::int32_t>('a' + i % 26);
    }
    check(text);
    for (std::size_t at = 0; at < length; ++at) {
      for (std::int32_t v : kEdgeValues) {
        std::vector<std::int32_t> codes = text;
        codes[at] = v;
        check(codes);
      }
      // A second one further on, so that a block after the first one that
      // is not ASCII is taken whole again.
      std::vector<std::int32_t> two = text;
      two[at] = 0xE9;
      two[length - 1 - (length - 1 - at) / 2] = 0x1F600;
      check(two);
    }
  }
  constexpr std::size_t kOnce = 256 * 16;
  for (std::size_t at : {kOnce - 1, kOnce, kOnce + 1, 2 * kOnce + 3}) {
    std::vector<std::int32_t> codes(2 * kOnce + 21, 'q');
    codes[at] = 0x20AC;
    check(codes);
  }
}

TEST(ArrayRuneString, ResultDoesNotFollowTheLine) {
  Runes line = runes(U"abc");
  zem::String s = readline::Array_rune_string(line);
  line.remove(0, 1);
  line.insert(0, 'z');
  line.push('d');
  EXPECT_EQ(std::string(s.view()), "abc");
}

// The conversion that ends a one-shot read writes the UTF-8 form over the
// line's own code points: every code point must be read before its bytes
// land, whatever the mix of lengths, and the pages past the text go back
// without taking any of it.
TEST(LastRuneString, IsArrayRuneStringWrittenOverTheLine) {
  const std::int32_t cycle[] = {'a', 0xE9, 0x20AC, 0x1F600, 0x110000, -1, '\n', 0x10FFFF};
  struct Case {
    const char* name;
    std::int32_t len;
    std::int32_t (*at)(std::int32_t i, const std::int32_t* cycle);
  };
  const Case cases[] = {
      {"four-byte code points only", 40, [](std::int32_t, const std::int32_t*) { return 0x1F600; }},
      {"all lengths in turn", 100, [](std::int32_t i, const std::int32_t* c) { return c[i % 8]; }},
      {"an ASCII block, then one of each", 70,
       [](std::int32_t i, const std::int32_t* c) { return i < 16 ? 'x' : c[i % 8]; }},
      {"a long ASCII line with emoji near its end", 700000,
       [](std::int32_t i, const std::int32_t*) { return i > 699990 ? 0x1F600 : 'a' + i % 26; }},
      {"a long line of emoji and ASCII in turn", 700000,
       [](std::int32_t i, const std::int32_t*) { return i % 2 == 0 ? 0x1F600 : 'z'; }},
  };
  for (const Case& c : cases) {
    for (std::int32_t len : {c.len, c.len - 1, c.len / 2 + 1}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(len) + " code points");
      // Two lines of their own: the conversion overwrites the one it is given.
      std::vector<std::int32_t> codes;
      Runes line;
      Runes kept;
      for (std::int32_t i = 0; i < len; ++i) {
        codes.push_back(c.at(i, cycle));
        line.push(codes.back());
        kept.push(codes.back());
      }
      const std::string expected = zem::test::utf8_of(codes);
      zem::String s = readline::detail::last_rune_string(line);
      ASSERT_EQ(s.len(), static_cast<std::int32_t>(expected.size()));
      EXPECT_TRUE(s.view() == expected);
      EXPECT_TRUE(readline::Array_rune_string(kept).view() == expected);
    }
  }
}

TEST(LastRuneString, StopsAtTheLongestLine) {
  zem::test::TestEnvironment env;
  env.on_panic(&throw_panic);
  env.limit_line(40);
  Runes fits;
  Runes over;
  for (int i = 0; i < 13; ++i) {
    fits.push(0x20AC);  // 39 bytes
    over.push(0x20AC);
  }
  over.push(0x20AC);  // 42
  EXPECT_EQ(readline::detail::last_rune_string(fits).len(), 39);
  try {
    (void)readline::detail::last_rune_string(over);
    ADD_FAILURE() << "converted without a report";
  } catch (const Panicked& p) {
    EXPECT_EQ(p.message, "line too long");
  }
}

// ---- Runs of text ------------------------------------------------------------

// What a run of text is, decoded here on its own terms, one character at a
// time: printable ASCII, or the shortest form of a code point from U+0080 to
// U+10FFFF (surrogates included). The code points of the run go to decoded.
readline::detail::TextRun reference_run(const std::string& bytes,
                                        std::vector<std::int32_t>& decoded) {
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    std::size_t len = b < 0x80                ? 1
                      : b >= 0xC0 && b < 0xE0 ? 2
                      : b >= 0xE0 && b < 0xF0 ? 3
                      : b >= 0xF0 && b < 0xF8 ? 4
                                              : 0;
    if (len == 0 || i + len > bytes.size()) {
      break;
    }
    std::uint32_t c = len == 1 ? b : b & (0xFFu >> (len + 1));
    bool whole = true;
    for (std::size_t k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(bytes[i + k]);
      whole = whole && (cb & 0xC0) == 0x80;
      c = c << 6 | (cb & 0x3Fu);
    }
    const std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool text = len == 1 ? c >= 0x20 && c <= 0x7E : whole && c >= shortest[len] && c <= 0x10FFFF;
    if (!text) {
      break;
    }
    decoded.push_back(static_cast<std::int32_t>(c));
    i += len;
    ++chars;
  }
  return {i, chars};
}

// Text with something else at a random place: characters of every length,
// long stretches of one kind, and the byte strings at the edges of text.
std::string random_text(std::mt19937& rng) {
  static const char* const kOdd[] = {
      "\x80",
      "\xBF",
      "\xC0\x80",
      "\xC1\xBF",
      "\xC2",
      "\xE0\x9F\xBF",
      "\xE0\xA0\x80",
      "\xED\xA0\x80",
      "\xEF\xBF\xBF",
      "\xF0\x8F\xBF\xBF",
      "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFE",
      "\xFF",
      "\x1F",
      "\x7F",
      "\x1b",
      "\n",
      "\xC3"
      "A",
      "\xE2\x82"
      "b",
  };
  auto below = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  std::string s;
  std::size_t pieces = 1 + below(12);
  for (std::size_t p = 0; p < pieces; ++p) {
    std::size_t kind = below(6);
    std::size_t len = below(4) == 0 ? 20 + below(200) : 1 + below(8);
    for (std::size_t k = 0; k < len; ++k) {
      std::uint32_t c = 0x20 + below(95);
      if (kind == 1) {
        c = 0x80 + below(0x780);
      } else if (kind == 2) {
        c = 0x800 + below(0xF800);
      } else if (kind == 3) {
        c = 0x10000 + below(0x100000);
      } else if (kind == 4) {
        const std::uint32_t edges[] = {0x80,   0x7FF,  0x800, 0xFFFF, 0x10000, 0x10FFFF,
                                       0xD800, 0xDFFF, 0xFF,  0x7E,   0x20};
        c = edges[below(std::size(edges))];
      }
      s += zem::test::utf8_of({static_cast<std::int32_t>(c)});
    }
    if (kind == 5) {
      s += kOdd[below(std::size(kOdd))];
    }
  }
  return s;
}

// Each way of taking blocks (those the machine lacks fall back to single
// characters) finds the run the reference finds, from every start in the
// first bytes, and decodes to its code points.
TEST(TextRun, EveryWayFindsTheRunOfTheReference) {
  using readline::detail::TextBlocks;
  std::mt19937 rng(7);
  int failures = 0;
  for (int n = 0; n < 20000 && failures < 5; ++n) {
    std::string text = random_text(rng);
    std::size_t start = rng() % 4 == 0 ? rng() % std::min<std::size_t>(text.size(), 40) : 0;
    std::string bytes = text.substr(start);
    std::vector<std::int32_t> want_codes;
    readline::detail::TextRun want = reference_run(bytes, want_codes);
    for (TextBlocks way : {TextBlocks::none, TextBlocks::sse2, TextBlocks::avx2}) {
      readline::detail::TextRun got = readline::detail::text_run(bytes, way);
      if (got.bytes != want.bytes || got.chars != want.chars) {
        ADD_FAILURE() << "way " << static_cast<int>(way) << ": " << got.bytes << " bytes, "
                      << got.chars << " characters instead of " << want.bytes << ", " << want.chars
                      << " in " << ::testing::PrintToString(bytes);
        ++failures;
      }
    }
    std::vector<std::int32_t> codes(want.chars + 1, -7);
    std::size_t used = readline::detail::decode_text(bytes.data(), want.chars, codes.data());
    EXPECT_EQ(used, want.bytes);
    codes.pop_back();
    EXPECT_EQ(codes, want_codes);
  }
}

}  // namespace
}  // namespace editor_test
