// The line as the redraws of a read under way drew it last: its code points
// and the bytes they are drawn as, so that a redraw encodes only from the
// first code point that changed (a key changes the line at one place, and
// the rest of it is drawn as it was), and where the layout of the line
// reached the start of its last unit, so that a line that grew at its end is
// laid out from there on. Kept by the session (session.hpp) for the redraw
// (render.cpp), which is told by the record's own edits where they changed
// the line and compares only what nobody told it about.
#pragma once

#include <cstdint>
#include <string_view>

#include "editor/layout.hpp"
#include "editor/readline.hpp"

namespace readline::detail {

class DrawnLine {
 public:
  // Makes the kept code points those of text (n of them), encoding the ones
  // from the first that differs; returns the index of that one (n when none
  // does). With line, the array text is the storage of: the kept code points
  // of a long line share its storage, all but the last few, and while they
  // still do none of them can have changed (an array copies shared storage
  // before it changes any of it), so a line changed only near its end is
  // compared only there. A caller that knows the first `known` code points
  // of text to be those the last take kept (an edit knows where it changed
  // the line) gives known, and nothing is compared; -1 when it knows
  // nothing. Known may be more than either count (INT32_MAX: the line only
  // grew or shrank at its end).
  std::int32_t take(const std::int32_t* text, std::int32_t n, const Runes* line = nullptr,
                    std::int32_t known = -1);

  // How many code points from the start are printable ASCII (each drawn as
  // its one byte, in one column).
  std::int32_t plain() const { return plain_; }

  // The bytes the code points from `from` up to `to` are drawn as (within
  // what the last take kept).
  std::string_view bytes(std::int32_t from, std::int32_t to) const;

  // Where the layout may resume: set by the redraw that laid the line out,
  // for a line whose code points before its last unit are still the same.
  LineResume resume;

 private:
  std::int32_t kept() const { return prefix_.len() + tail_.len(); }
  std::int32_t code(std::int32_t k) const {
    return k < prefix_.len() ? prefix_[k] : tail_[k - prefix_.len()];
  }
  // Where the bytes of code point i begin (i up to the kept count).
  std::int32_t offset_of(std::int32_t i) const {
    if (i <= plain_) {
      return i;  // a byte a code point in the plain start
    }
    return i == kept() ? bytes_.len() : offset_beyond(i);
  }
  std::int32_t offset_beyond(std::int32_t i) const;
  void cut(std::int32_t at);
  void encode(const std::int32_t* text, std::int32_t from, std::int32_t to);

  // Bytes are found a block of code points at a time: marks_[k] is where
  // code point kBlock * k begins.
  static constexpr std::int32_t kBlock = 16;
  // A line up to this long is kept as a copy and compared whole: cheaper
  // than the copy of shared storage that each edit inside it would cost.
  static constexpr std::int32_t kCompared = 256;
  // The code points at the end of a longer line kept as a copy, so that
  // typing and deleting there never copies the line's storage.
  static constexpr std::int32_t kTail = 32;
  // The longest line whose storage is shared: an edit inside a shared line
  // copies it whole, which for a very long one costs more than a compare.
  static constexpr std::int32_t kLongestShared = std::int32_t{1} << 16;

  Runes prefix_;                    // the first code points, sharing the line's storage; or none
  Runes tail_;                      // the others (all of them, without a prefix), a copy
  zem::Array<char> bytes_;          // their drawn forms, one after another
  zem::Array<std::int32_t> marks_;  // where each block begins in bytes_, and where the next would
  std::int32_t plain_ = 0;          // code points from the start that are printable ASCII
};

}  // namespace readline::detail
