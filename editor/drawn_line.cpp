// The line's code points and drawn bytes as the last redraw of a read took
// them, brought up to the line of the next redraw from the first code point
// that differs.
#include "editor/drawn_line.hpp"

#include <algorithm>
#include <cstring>

#include "editor/internal.hpp"

namespace readline::detail {

namespace {

// The index of the first of the n code points at a and b that differ; n when
// none does. Compared a stretch at a time with the C library's memcmp, which
// is the fastest compare the machine has, and one by one only in the
// stretch that differs.
std::int32_t first_difference(const std::int32_t* a, const std::int32_t* b, std::int32_t n) {
  constexpr std::int32_t kStretch = 64;
  std::int32_t i = 0;
  if (n <= 0) {
    return 0;  // nothing to compare (and no storage behind either, maybe)
  }
  if (std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(std::int32_t)) == 0) {
    return n;
  }
  for (; n - i > kStretch; i += kStretch) {
    if (std::memcmp(a + i, b + i, kStretch * sizeof(std::int32_t)) != 0) {
      break;
    }
  }
  while (i < n && a[i] == b[i]) {
    ++i;
  }
  return i;
}

}  // namespace

std::int32_t DrawnLine::take(const std::int32_t* text, std::int32_t n, const Runes* line,
                             std::int32_t known) {
  if (marks_.empty()) {
    marks_.push(0);
  }
  const std::int32_t kept = this->kept();
  const std::int32_t shared = prefix_.len();
  // A prefix that still shares the text's storage is the same (none of it
  // can have changed in place); the rest is compared, unless the caller
  // knows how much of it is the same.
  std::int32_t same = 0;
  if (known >= 0) {
    same = std::min({known, kept, n});
  } else if (shared > 0 && prefix_.begin() == text && n >= shared) {
    same = shared;
  } else {
    same = first_difference(prefix_.begin(), text, std::min(shared, n));
  }
  if (known < 0 && same == shared && n > shared) {
    same += first_difference(tail_.begin(), text + shared, std::min(kept, n) - shared);
  }
  if (same == kept && same == n) {
    return n;
  }
  // The bytes first, while the code points kept are still those they were
  // drawn from.
  if (same < kept) {
    cut(same);
  }
  if (line != nullptr && line->begin() == text && line->len() == n && n > kCompared &&
      n <= kLongestShared) {
    std::int32_t head = n - kTail;
    prefix_ = Runes::shared_prefix(*line, head);
    tail_.remove(0, tail_.len());
    tail_.append(text + head, kTail);
  } else {
    if (shared > 0) {
      // A copy of its own from here on.
      prefix_ = Runes();
      tail_ = Runes();
      tail_.append(text, n);
    } else {
      tail_.remove(same, tail_.len() - same);
      tail_.append(text + same, n - same);
    }
  }
  encode(text, same, n);
  return same;
}

std::string_view DrawnLine::bytes(std::int32_t from, std::int32_t to) const {
  std::int32_t start = offset_of(from);
  return {bytes_.data() + start, static_cast<std::size_t>(offset_of(to) - start)};
}

std::int32_t DrawnLine::offset_beyond(std::int32_t i) const {
  std::int32_t block = i / kBlock;
  std::int32_t from = block * kBlock;
  std::int32_t at = marks_[block];
  for (std::int32_t k = from; k < i; ++k) {
    char form[kMaxDrawForm];
    at += draw_form(code(k), form);
  }
  return at;
}

void DrawnLine::cut(std::int32_t at) {
  std::int32_t bytes = offset_of(at);
  bytes_.remove(bytes, bytes_.len() - bytes);
  marks_.remove(at / kBlock + 1, marks_.len() - (at / kBlock + 1));
  plain_ = std::min(plain_, at);
}

void DrawnLine::encode(const std::int32_t* text, std::int32_t from, std::int32_t to) {
  // While the line is short, the bytes get room for the longest form of
  // every code point, grown in the steps the line's own storage grows in:
  // blocks of the sizes that storage passed through and handed back, which
  // the collector gives again at once, where blocks of sizes of their own
  // would each cost it a fresh block of a size the read had not asked for.
  if (to > bytes_.capacity() / kMaxDrawForm && to <= kCompared) {
    std::int64_t room =
        zem::detail::grown_capacity(bytes_.capacity() / kMaxDrawForm, to, sizeof(std::int32_t));
    bytes_.reserve(static_cast<std::int32_t>(room * kMaxDrawForm));
  }
  std::int32_t i = from;
  while (i < to) {
    // Whole blocks of printable ASCII at once, the bytes as they are.
    char block[kBlock];
    if (i % kBlock == 0 && to - i >= kBlock && printable_ascii_block(text + i, block)) {
      bytes_.append(block, kBlock);
      if (plain_ == i) {
        plain_ += kBlock;
      }
      i += kBlock;
      marks_.push(bytes_.len());
      continue;
    }
    std::int32_t c = text[i];
    if (c >= 0x20 && c < 0x7F) {
      bytes_.push(static_cast<char>(c));
      if (plain_ == i) {
        ++plain_;
      }
    } else if (c >= 0xA0 && c <= 0x10FFFF) {
      // Drawn as itself (no caret notation above the C1 controls): its
      // UTF-8 form straight into the bytes.
      auto u = static_cast<std::uint32_t>(c);
      char* into = bytes_.extend_uninitialized(u < 0x800 ? 2 : u < 0x10000 ? 3 : 4);
      (void)put_utf8(u, into);
    } else {
      char form[kMaxDrawForm];
      bytes_.append(form, draw_form(c, form));
    }
    ++i;
    if (i % kBlock == 0) {
      marks_.push(bytes_.len());
    }
  }
}

}  // namespace readline::detail
