// One program's session on a history file that other sessions may share: the
// base it loaded (or last wrote), the lines it ended since, and the rewrite
// that merges both with what other sessions appended meanwhile, in the file's
// order, so that a rewrite loses no session's lines but the oldest ones
// beyond the entries kept.
#include <algorithm>
#include <functional>

#include "extras/internal.hpp"

namespace readline::extras::detail {

namespace {

// An entry as this session tells it apart: by its storage and length (a
// change in place takes storage of its own, or changes the length), ordered
// to be looked up.
struct Stored {
  const std::int32_t* data;  // the entry's code points
  std::int32_t len;          // and how many
};

Stored stored(const Runes& e) {
  return Stored{e.data(), e.len()};
}

bool stored_before(const Stored& x, const Stored& y) {
  return std::less<const std::int32_t*>()(x.data, y.data) || (x.data == y.data && x.len < y.len);
}

bool same_storage(const Stored& x, const Stored& y) {
  return x.data == y.data && x.len == y.len;
}

// An item of the merged history, oldest first: an entry, or a line of the
// file that is no entry, kept as it is.
struct Item {
  Runes entry;  // the entry, when not raw
  String raw;   // the line, when raw
  bool is_raw;  // a line that is no entry
};

// The entries whose lines were written, of those placed in a file.
std::int32_t copied_entries(const Array<std::int64_t>& at) {
  std::int32_t n = 0;
  for (std::int64_t line : at) {
    n += line >= 0 ? 1 : 0;
  }
  return n;
}

std::int32_t entry_count(const Array<Runes>& history) {
  return history.len() >= 2 ? history.len() - 2 : 0;
}

// The record's slots for entries given oldest first.
Array<Runes> slots_of(const Array<Item>& items, std::int32_t from, std::int32_t entries) {
  Array<Runes> slots = Array<Runes>::with_capacity(entries + 2);
  slots.push(Runes());
  for (std::int32_t i = items.len() - 1; i >= from; --i) {
    if (!items[i].is_raw) {
      slots.push(items[i].entry);
    }
  }
  slots.push(Runes());
  return slots;
}

// Adds the lines of bytes (those from `start` on, file offsets from
// `offset`) to items, each with the memory-only lines ended before it
// (ended[next...] whose offset is at most the line's). The unfinished last
// line is kept as it is.
template <typename Ended>
void add_lines(const FileBytes& read, std::int64_t start, std::int64_t end, Array<Item>& items,
               const Array<Ended>* ended, std::int32_t* next) {
  const char* b = read.bytes.data();
  std::int64_t from = start - read.offset;
  std::int64_t to = end - read.offset;
  while (from < to) {
    const void* nl = std::memchr(b + from, '\n', static_cast<std::size_t>(to - from));
    std::int64_t line_end = nl == nullptr ? to : static_cast<const char*>(nl) - b;
    std::int64_t len = line_end - from;
    if (ended != nullptr) {
      while (*next < ended->len() && (*ended)[*next].at <= read.offset + from) {
        if (!(*ended)[*next].in_file) {
          items.push(Item{(*ended)[*next].entry, String(), false});
        }
        ++*next;
      }
    }
    if (len > 0) {
      Result<Runes> entry =
          nl == nullptr ? Result<Runes>(Error{"", 0}) : entry_of_line(b + from, len);
      if (entry.ok()) {
        items.push(Item{entry.value(), String(), false});
      } else {
        items.push(Item{Runes(), String::copy_of(b + from, static_cast<std::int32_t>(len)), true});
      }
    }
    from = line_end + 1;
  }
}

}  // namespace

HistorySession::HistorySession(String path, std::int32_t max_entries)
    : path_(String::copy_of(path.view())),
      max_entries_(max_entries < 1 ? 1 : max_entries),
      base_size_(0),
      lines_(0),
      synced_(false),
      base_in_file_(false),
      foreign_(false),
      base_entries_(0),
      base_start_(0) {}

Result<LoadedHistory> HistorySession::load() {
  LoadHeap heap;
  Result<LoadedHistory> loaded = read_history_file(path_, max_entries_);
  if (loaded.ok()) {
    take_base(loaded.value());
  }
  return loaded;
}

void HistorySession::take_base(const LoadedHistory& loaded) {
  mark_ = loaded.mark;
  base_size_ = loaded.mark.exists ? loaded.mark.size : 0;
  lines_ = loaded.lines;
  synced_ = loaded.mark.exists;
  base_in_file_ = false;
  foreign_ = false;
  base_entries_ = entry_count(loaded.slots);
  raw_ = loaded.raw;
  ended_ = Array<Ended>();
  // The loaded entries are copies already (the slots' own), so a change of
  // one takes storage of its own.
  base_ = Array<const std::int32_t*>::with_capacity(base_entries_);
  base_len_ = Array<std::int32_t>::with_capacity(base_entries_);
  std::int32_t* lens = base_len_.extend_uninitialized(base_entries_);
  base_at_ = loaded.line_at;
  for (std::int32_t k = base_entries_ - 1; k >= 0; --k) {
    base_.push(loaded.slots[k + 1].data());
    lens[base_entries_ - 1 - k] = loaded.slots[k + 1].len();
  }
  base_start_ = loaded.first_line_at;
  // The base is what the file has: the same storage and lengths.
  known_ = base_;
  known_len_ = base_len_;
  if (loaded.blank_lines) {
    base_ = Array<const std::int32_t*>();  // the first rewrite writes every line, no empty one
  }
}

void HistorySession::note_changes(LockedFile& file, const Array<Runes>& history) {
  const FileMark& now = file.mark();
  if ((!mark_.same_file(now) || now.size < mark_.size) && now.size == 0) {
    // The file is gone (this change made it anew) or was emptied: nothing
    // in it to keep, and the history in memory is all there is. What this
    // session appended before is in memory only now.
    for (Ended& e : ended_) {
      e.in_file = false;
      e.at = 0;
    }
    base_size_ = 0;
    lines_ = 0;
    synced_ = true;
    base_in_file_ = false;
    foreign_ = false;
    base_ = Array<const std::int32_t*>();  // nothing to copy from
    known_ = Array<const std::int32_t*>();
    known_len_ = Array<std::int32_t>();
  } else if (!mark_.same_file(now) || now.size < mark_.size) {
    // Another session wrote the file anew (or it was made anew): what it
    // holds now is the base, and the lines this session appended before
    // are in it. The lines that never reached the file stay, before what
    // is appended from now on; so do the entries of a history that came
    // from no file.
    lines_ = file.count_lines(0, now.size);
    Array<Ended> kept;
    if (!synced_) {
      std::int32_t entries = entry_count(history);
      std::int32_t own = ended_.len() < entries ? ended_.len() : entries;
      for (std::int32_t slot = entries; slot > own; --slot) {
        kept.push(Ended{history[slot], now.size, false});
      }
    } else {
      program_entries(history, now.size, kept);
    }
    for (const Ended& e : ended_) {
      if (!e.in_file) {
        kept.push(Ended{e.entry, now.size, false});
      }
    }
    ended_ = std::move(kept);
    know(history);  // each entry is in the file now, or among the lines kept
    raw_ = Array<RawLine>();
    base_ = Array<const std::int32_t*>();
    base_in_file_ = true;
    base_size_ = now.size;
    synced_ = true;
    foreign_ = false;
  } else if (now.size > mark_.size) {
    lines_ += file.count_lines(mark_.size, now.size);
    foreign_ = true;
  } else if (now.mtime_ns != mark_.mtime_ns) {
    foreign_ = true;
  }
  mark_ = now;
}

void HistorySession::know(const Array<Runes>& history) {
  std::int32_t entries = entry_count(history);
  known_ = Array<const std::int32_t*>::with_capacity(entries);
  known_len_ = Array<std::int32_t>::with_capacity(entries);
  for (std::int32_t slot = 1; slot <= entries; ++slot) {
    // As in finish: the copy marks the entry shared, so that a change of it
    // in place takes storage of its own and is told apart.
    Runes marked = history[slot];  // NOLINT(performance-unnecessary-copy-initialization)
    known_.push(marked.data());
    known_len_.push(marked.len());
  }
}

void HistorySession::program_entries(const Array<Runes>& history, std::int64_t at,
                                     Array<Ended>& out) const {
  // What the file held or was given: the base's entries and the lines ended.
  Array<Stored> known = Array<Stored>::with_capacity(known_.len() + ended_.len());
  for (std::int32_t k = 0; k < known_.len(); ++k) {
    known.push(Stored{known_[k], known_len_[k]});
  }
  for (const Ended& e : ended_) {
    known.push(stored(e.entry));
  }
  std::sort(known.begin(), known.end(), stored_before);
  for (std::int32_t slot = entry_count(history); slot >= 1; --slot) {
    const Runes& e = history[slot];
    Stored k = stored(e);
    const Stored* found = std::lower_bound(known.begin(), known.end(), k, stored_before);
    if (!e.empty() && (found == known.end() || !same_storage(*found, k))) {
      out.push(Ended{e, at, false});
    }
  }
}

Array<Runes> HistorySession::all_but_ended(const Array<Runes>& history) const {
  // The lines ended are among the newest entries, in their order, but the
  // program may have added entries after them: each takes the newest entry
  // that has its storage and length (a recalled entry ended as it was shares
  // its storage with the older one).
  Array<Stored> ended = Array<Stored>::with_capacity(ended_.len());
  for (const Ended& e : ended_) {
    ended.push(stored(e.entry));
  }
  std::sort(ended.begin(), ended.end(), stored_before);
  Array<bool> taken = Array<bool>::with_capacity(ended.len());
  std::fill_n(taken.extend_uninitialized(ended.len()), ended.len(), false);
  std::int32_t entries = entry_count(history);
  Array<bool> is_ended = Array<bool>::with_capacity(entries);
  for (std::int32_t slot = 1; slot <= entries; ++slot) {
    Stored key = stored(history[slot]);
    auto i = static_cast<std::int32_t>(
        std::lower_bound(ended.begin(), ended.end(), key, stored_before) - ended.begin());
    while (i < ended.len() && same_storage(ended[i], key) && taken[i]) {
      ++i;
    }
    bool hit = i < ended.len() && same_storage(ended[i], key);
    if (hit) {
      taken.set(i, true);
    }
    is_ended.push(hit);
  }
  Array<Runes> rest = Array<Runes>::with_capacity(entries);
  for (std::int32_t slot = entries; slot >= 1; --slot) {
    if (!is_ended[slot - 1]) {
      rest.push(history[slot]);
    }
  }
  return rest;
}

std::optional<Error> HistorySession::append(Array<Runes>& history) {
  Runes entry = history.len() >= 3 ? history[1] : Runes();
  // The line is this session's from now on: in memory only until it is in
  // the file. Empty lines are not written, nor entries the file cannot hold.
  ended_.push(Ended{entry, mark_.size, false});
  Array<char> line;
  if (entry.empty() || !escape_entry(entry, line)) {
    return std::nullopt;
  }
  LockedFile file;
  if (std::optional<Error> failed = file.open(path_, true)) {
    return failed;
  }
  note_changes(file, history);
  if (std::optional<Error> failed = file.make_private(path_)) {
    return failed;
  }
  // Still the last of the lines ended: a look at other sessions' changes
  // keeps their order.
  std::int32_t self = ended_.len() - 1;
  std::int64_t size = file.mark().size;
  ended_[self].at = size;
  // The file is written anew before it passes what a load reads whole.
  bool too_many = lines_ + 1 > 2 * static_cast<std::int64_t>(max_entries_);
  bool too_large = size + line.len() + 2 > kHistoryFileMaxBytes;
  std::optional<Error> rewrite_failed;
  if (too_many || too_large) {
    Result<std::int32_t> rewritten = rewrite(file, history);
    if (rewritten.ok()) {
      return std::nullopt;
    }
    if (too_large) {
      return rewritten.error();  // the line stays in memory, for the next rewrite
    }
    // A folder that takes no new file: the line is appended all the same,
    // since the file is still within what a load reads.
    rewrite_failed = rewritten.error();
  }
  std::int64_t at = 0;
  if (std::optional<Error> failed = file.append(path_, line, at)) {
    (void)file.refresh(path_);  // the mark as the file was cut back, when it can be had
    mark_ = file.mark();
    return failed;
  }
  ended_[self] = Ended{entry, at, true};
  mark_ = file.mark();
  ++lines_;
  return rewrite_failed;
}

Result<std::int32_t> HistorySession::save(Array<Runes>& history) {
  LockedFile file;
  if (std::optional<Error> failed = file.open(path_, true)) {
    return *failed;
  }
  note_changes(file, history);
  return rewrite(file, history);
}

Result<std::int32_t> HistorySession::rewrite(LockedFile& file, Array<Runes>& history) {
  std::int32_t entries = entry_count(history);
  std::int32_t own = ended_.len() < entries ? ended_.len() : entries;
  std::int32_t base_now = entries - own;
  // Trimming took the base's oldest entries away: its raw lines move down.
  std::int32_t shift = base_entries_ - base_now;

  if (synced_ && !base_in_file_ && !foreign_) {
    // Nobody else changed the file since the base: it holds the base and
    // this session's lines, all of them in memory. Nothing to read.
    std::int32_t take = entries < max_entries_ ? entries : max_entries_;
    std::int32_t first = entries - take;  // oldest entry kept, counted from the oldest
    // A line that is no entry stays while it is newer than the oldest entry
    // kept, or while no entry was left out.
    bool none_left_out = first == 0 && shift <= 0;
    auto keeps = [&](std::int32_t older) { return older > first || (none_left_out && older >= 0); };
    // The base entries still in memory as they were taken have their lines
    // in the file already: those are copied, the rest written.
    std::int32_t copy_to = first;  // memory entries from `first` up to this one are copied
    if (base_.len() == base_entries_ && shift >= 0) {
      while (copy_to < base_now && history[entries - copy_to].data() == base_[copy_to + shift] &&
             history[entries - copy_to].len() == base_len_[copy_to + shift]) {
        ++copy_to;
      }
      if (copy_to < base_now) {
        copy_to = first;  // one changed: all are written again
      }
    }
    std::int64_t copy_from = 0;
    if (copy_to > first) {
      copy_from = none_left_out ? base_start_ : base_at_[first + shift];
      if (copy_from < 0) {
        copy_to = first;  // the first entry kept has no line to start from
      }
    }
    std::int64_t copied_bytes = copy_to > first ? base_size_ - copy_from : 0;
    std::int64_t code_points = 0;
    for (std::int32_t k = copy_to; k < entries; ++k) {
      code_points += history[entries - k].len();
    }
    std::int64_t raw_bytes = 0;
    for (const RawLine& r : raw_) {
      raw_bytes += r.bytes.len() + 1;
    }
    // A code point takes one to four bytes; a line of the base that is no
    // entry may have been trimmed away.
    std::int64_t new_lines = entries - copy_to;
    NewFile body(path_, copied_bytes + 4 * code_points + new_lines + raw_bytes,
                 copied_bytes + code_points + new_lines);
    Array<RawLine> raw;
    Array<std::int32_t> raw_lines;  // the line of the file each of raw is
    Array<std::int64_t> at = Array<std::int64_t>::with_capacity(take);
    std::int32_t next = 0;
    // The whole history copied from the file's start: the base stays as it
    // is, places and all.
    bool same_base = copy_to == entries && first == 0 && shift == 0 && copy_from == 0;
    if (copy_to > first && body.streams()) {
      std::int32_t copied = 0;
      for (std::int32_t k = first; k < copy_to; ++k) {
        std::int64_t line = base_at_[k + shift];
        if (!same_base) {
          at.push(line < 0 ? -1 : line - copy_from);
        }
        copied += line < 0 ? 0 : 1;
      }
      // Every line of the base that is no entry lies in what is copied.
      for (; next < raw_.len(); ++next) {
        if (keeps(raw_[next].older - shift)) {
          raw_lines.push(0);
          raw.push(RawLine{raw_[next].bytes, raw_[next].older - shift - first});
          ++copied;
        }
      }
      (void)body.copy(file.fd(), copy_from, base_size_, copied);  // a failure shows at commit
    } else {
      copy_to = first;
      same_base = false;
    }
    auto raw_before = [&](std::int32_t k) {
      for (; next < raw_.len() && raw_[next].older - shift <= k; ++next) {
        std::int32_t older = raw_[next].older - shift;
        if (keeps(older)) {
          raw_lines.push(body.lines());
          body.raw(raw_[next].bytes);
          raw.push(RawLine{raw_[next].bytes, older - first});
        }
      }
    };
    for (std::int32_t k = copy_to; k < entries;) {
      raw_before(k);
      // The entries up to the next line that is no entry, at once; one the
      // file cannot hold stays in memory only.
      std::int32_t stop = entries;
      if (next < raw_.len() && raw_[next].older - shift < stop) {
        stop = raw_[next].older - shift;
      }
      body.entries(history, entries - k, entries - stop + 1, at);
      k = stop;
    }
    raw_before(entries);
    std::int32_t lines = 0;
    std::int32_t dropped = 0;
    Result<FileMark> written = body.commit(lines, dropped);
    if (written.ok()) {
      file.close_replaced();
    }
    if (written.ok() && take < entries) {
      history.remove(1 + take, entries - take);
    }
    if (same_base && written.ok()) {
      Array<const std::int32_t*> base = std::move(base_);
      Array<std::int32_t> base_len = std::move(base_len_);
      Array<std::int64_t> base_at = std::move(base_at_);
      Result<std::int32_t> done = finish(written, lines, history, Array<std::int64_t>(),
                                         std::move(raw), raw_lines, dropped);
      base_ = std::move(base);
      base_len_ = std::move(base_len);
      base_at_ = std::move(base_at);
      return done.ok() ? Result<std::int32_t>(copied_entries(base_at_)) : done;
    }
    return finish(written, lines, history, std::move(at), std::move(raw), raw_lines, dropped);
  }

  // Others changed the file: it is read again, and the merge is the base,
  // then the lines appended since in the file's order, this session's own
  // among them, with the lines that never reached the file where they were
  // ended.
  FileBytes read;
  if (std::optional<Error> failed = file.read(path_, read)) {
    return *failed;
  }
  std::int64_t file_end = read.offset + read.bytes.len();
  std::int64_t region = base_size_ < read.offset ? read.offset : base_size_;
  if (region > file_end) {
    region = file_end;
  }
  Array<Item> items = Array<Item>::with_capacity(entries + 16);
  if (base_in_file_) {
    add_lines<Ended>(read, read.offset, region, items, nullptr, nullptr);
  } else {
    // The history in memory but the lines this session ended (those are
    // the file's lines after the base, or go where they were ended): the
    // base, with what the program added to it or changed in it.
    Array<Runes> rest = all_but_ended(history);
    std::int32_t rest_shift = base_entries_ - rest.len();
    std::int32_t next = 0;
    for (std::int32_t k = 0; k <= rest.len(); ++k) {
      for (; next < raw_.len() && raw_[next].older - rest_shift <= k; ++next) {
        if (raw_[next].older - rest_shift >= 0) {
          items.push(Item{Runes(), raw_[next].bytes, true});
        }
      }
      if (k < rest.len()) {
        items.push(Item{rest[k], String(), false});
      }
    }
  }
  std::int32_t next_ended = 0;
  add_lines(read, region, file_end, items, &ended_, &next_ended);
  for (; next_ended < ended_.len(); ++next_ended) {
    if (!ended_[next_ended].in_file) {
      items.push(Item{ended_[next_ended].entry, String(), false});
    }
  }
  if (base_in_file_) {
    // The history in memory stands for nothing of the file here: what the
    // program put in it since that file was taken is added after its lines.
    Array<Ended> added;
    program_entries(history, file_end, added);
    for (const Ended& e : added) {
      items.push(Item{e.entry, String(), false});
    }
  }

  // The newest max_entries entries, and the raw lines among them.
  std::int32_t cut = 0;
  std::int32_t kept = 0;
  for (std::int32_t i = items.len() - 1; i >= 0; --i) {
    if (!items[i].is_raw && ++kept == max_entries_) {
      cut = i;
      break;
    }
  }
  std::int64_t most = 0;
  std::int64_t least = 0;
  for (std::int32_t i = cut; i < items.len(); ++i) {
    std::int64_t len = items[i].is_raw ? items[i].raw.len() : items[i].entry.len();
    most += (items[i].is_raw ? len : 4 * len) + 1;
    least += len + 1;
  }
  NewFile body(path_, most, least);
  Array<RawLine> raw;
  Array<std::int32_t> raw_lines;
  Array<std::int64_t> at = Array<std::int64_t>::with_capacity(items.len() - cut);
  std::int32_t older = 0;
  for (std::int32_t i = cut; i < items.len(); ++i) {
    if (items[i].is_raw) {
      raw_lines.push(body.lines());
      body.raw(items[i].raw);
      raw.push(RawLine{items[i].raw, older});
    } else {
      std::int64_t line = body.offset();
      at.push(body.entry(items[i].entry) ? line : -1);
      ++older;
    }
  }
  std::int32_t lines = 0;
  std::int32_t dropped = 0;
  Result<FileMark> written = body.commit(lines, dropped);
  if (written.ok()) {
    file.close_replaced();
    // The merge is the history now.
    history = slots_of(items, cut, older);
  }
  return finish(written, lines, history, std::move(at), std::move(raw), raw_lines, dropped);
}

// After a rewrite: what was written is the base of what follows, the
// history's entries with where their lines start, and of the raw lines those
// that the size bound did not cut.
Result<std::int32_t> HistorySession::finish(Result<FileMark> written, std::int32_t lines,
                                            const Array<Runes>& history, Array<std::int64_t> at,
                                            Array<RawLine> raw,
                                            const Array<std::int32_t>& raw_lines,
                                            std::int32_t dropped_lines) {
  if (!written.ok()) {
    return written.error();
  }
  raw_ = Array<RawLine>();
  for (std::int32_t k = 0; k < raw.len(); ++k) {
    if (raw_lines[k] >= dropped_lines) {
      raw_.push(raw[k]);
    }
  }
  std::int32_t entries = entry_count(history);
  mark_ = written.value();
  base_size_ = mark_.size;
  lines_ = lines;
  synced_ = true;
  base_in_file_ = false;
  foreign_ = false;
  base_entries_ = entries;
  ended_ = Array<Ended>();
  base_start_ = 0;
  base_ = Array<const std::int32_t*>();
  base_len_ = Array<std::int32_t>();
  base_at_ = Array<std::int64_t>();
  std::int32_t written_entries = copied_entries(at);
  // Lines cut for the bound leave the entries' places unknown: the next
  // rewrite writes them all.
  if (dropped_lines == 0 && at.len() == entries) {
    base_ = Array<const std::int32_t*>::with_capacity(entries);
    base_len_ = Array<std::int32_t>::with_capacity(entries);
    std::int32_t* lens = base_len_.extend_uninitialized(entries);
    for (std::int32_t k = entries; k >= 1; --k) {
      // A copy marks the entry shared: a later change of it in place takes
      // storage of its own, and what is remembered here stays what was
      // written. The copy is the point, not its contents.
      Runes marked = history[k];  // NOLINT(performance-unnecessary-copy-initialization)
      base_.push(marked.data());
      lens[entries - k] = marked.len();
    }
    base_at_ = std::move(at);
    // What was written is the base: the same storage and lengths.
    known_ = base_;
    known_len_ = base_len_;
  } else {
    know(history);
  }
  return dropped_lines == 0 ? written_entries : lines - raw_.len();
}

}  // namespace readline::extras::detail
