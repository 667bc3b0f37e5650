// The history file in one session: its escaping, what a load takes and what
// it skips (bad bytes, long lines, a torn end) and keeps through rewrites,
// the bounds a rewrite keeps the file within, and the faults a file meets on
// a real system (folders, permissions, links, stale temporaries, a writer
// killed in the middle, two writers at once). Each test works in a folder of
// its own.
#include <fcntl.h>
#include <gc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/extras/history_test_support.hpp"
#include "tests/harness/process.hpp"

namespace extras_test {
namespace {

std::string escaped(const Runes& entry) {
  Array<char> out;
  if (!detail::escape_entry(entry, out)) {
    return "<refused>";
  }
  return std::string(out.data(), static_cast<std::size_t>(out.len()));
}

TEST(HistoryFormat, EscapingRoundTrips) {
  struct Case {
    std::u32string entry;
    std::string line;
  };
  const std::vector<Case> cases = {
      {U"plain", "plain"},
      {U"two\nlines", "two\\nlines"},
      {U"back\\slash", "back\\\\slash"},
      {U"\\n is not a newline", "\\\\n is not a newline"},
      {U"ends in \\", "ends in \\\\"},
      {U"\n\n", "\\n\\n"},
      {U"中文 😀 é", "中文 😀 é"},
      {U"tab\there", "tab\there"},
      // Sixteen and more code points, as the machine's blocks take them.
      {U"sixteen plain ch", "sixteen plain ch"},
      {U"fifteen plain c\n", "fifteen plain c\\n"},
      {U"a block, then ü in the next one", "a block, then ü in the next one"},
  };
  for (const Case& c : cases) {
    Runes entry = runes(c.entry);
    EXPECT_EQ(escaped(entry), c.line);
    zem::Result<Runes> back = detail::unescape_line(c.line.data(), static_cast<int>(c.line.size()));
    ASSERT_TRUE(back.ok()) << c.line;
    EXPECT_EQ(back.value(), entry) << c.line;
  }
}

// The format written out by hand: each escape, each length of UTF-8, at
// every place of lines of every length around the blocks the encoder and
// the decoder take at once.
TEST(HistoryFormat, EveryCodePointAtEveryPlaceRoundTrips) {
  const std::vector<std::int32_t> specials = {'\n', '\\', 0x7F, 1, 'x', 0xE9, 0x4E2D, 0x1F600};
  for (std::int32_t len = 1; len <= 40; ++len) {
    for (std::int32_t at = 0; at < len; ++at) {
      for (std::int32_t special : specials) {
        std::vector<std::int32_t> text(static_cast<std::size_t>(len), 'a' + at % 26);
        text[static_cast<std::size_t>(at)] = special;
        std::string want;
        Runes entry;
        for (std::int32_t c : text) {
          entry.push(c);
          if (c == '\n') {
            want += "\\n";
          } else if (c == '\\') {
            want += "\\\\";
          } else {
            zem::test::append_utf8(want, c);
          }
        }
        SCOPED_TRACE(testing::Message() << "length " << len << ", U+" << std::hex << special
                                        << " at " << std::dec << at);
        ASSERT_EQ(escaped(entry), want);
        zem::Result<Runes> back = detail::unescape_line(want.data(), static_cast<int>(want.size()));
        ASSERT_TRUE(back.ok());
        ASSERT_EQ(back.value(), entry);
      }
    }
  }
}

TEST(HistoryFormat, EntriesTheFileCannotHoldAreRefused) {
  Runes surrogate = runes(U"a");
  surrogate.push(0xD800);
  EXPECT_EQ(escaped(surrogate), "<refused>");
  Runes beyond = runes(U"a");
  beyond.push(0x110000);
  EXPECT_EQ(escaped(beyond), "<refused>");
  Runes nul = runes(U"a nul in the sixteen");
  nul.set(5, 0);
  EXPECT_EQ(escaped(nul), "<refused>");
  Runes exact;
  for (std::int32_t i = 0; i < readline::extras::kHistoryLineMaxBytes; ++i) {
    exact.push('x');
  }
  EXPECT_NE(escaped(exact), "<refused>");
  exact.set(0, '\\');  // escaped in two bytes: one too many
  EXPECT_EQ(escaped(exact), "<refused>");
  // A refused entry adds nothing to what was there.
  Array<char> out;
  out.push('k');
  EXPECT_FALSE(detail::escape_entry(surrogate, out));
  EXPECT_EQ(out.len(), 1);
}

TEST(HistoryFormat, MalformedLinesAreErrors) {
  const std::vector<std::string> lines = {
      std::string("ends in \\"),        std::string("unknown \\t escape"),
      std::string("bad \xff byte"),     std::string("cut \xe4\xb8"),
      std::string("overlong \xc0\x80"), std::string("surrogate \xed\xa0\x80"),
      std::string("nul \0 inside", 13), std::string("sixteen and more \xe9 Latin-1"),
  };
  for (const std::string& l : lines) {
    zem::Result<Runes> r = detail::unescape_line(l.data(), static_cast<int>(l.size()));
    EXPECT_FALSE(r.ok()) << l;
    EXPECT_FALSE(r.error().message.empty()) << l;
  }
}

TEST_F(HistoryFileTest, SaveThenLoadGivesTheEntriesBackNewestFirst) {
  Array<Runes> h = entries({U"newest", U"two\nlines", U"", U"back\\slash", U"oldest"});
  zem::Result<std::int32_t> saved = detail::write_history_file(str(path()), h, 100);
  ASSERT_TRUE(saved.ok()) << saved.error().message.view();
  EXPECT_EQ(saved.value(), 4);  // the empty entry is not written
  EXPECT_EQ(read_file(path()), "oldest\nback\\\\slash\ntwo\\nlines\nnewest\n");
  detail::LoadedHistory loaded = load(path(), 100);
  EXPECT_EQ(entries_of(loaded), entries({U"newest", U"two\nlines", U"back\\slash", U"oldest"}));
  EXPECT_FALSE(loaded.warning.has_value());
  // At most the newest max entries, on either side.
  EXPECT_EQ(entries_of(load(path(), 2)), entries({U"newest", U"two\nlines"}));
  ASSERT_TRUE(detail::write_history_file(str(path()), h, 2).ok());
  EXPECT_EQ(read_file(path()), "two\\nlines\nnewest\n");
  EXPECT_EQ(files(), std::vector<std::string>{"history"});  // no new file left beside it
}

TEST_F(HistoryFileTest, MissingFileIsAnEmptyHistory) {
  detail::LoadedHistory loaded = load(path(), 10);
  EXPECT_TRUE(entries_of(loaded).empty());
  EXPECT_FALSE(loaded.warning.has_value());
  Editor e;
  zem::Result<std::int32_t> n = e.use_history_file(str(path()), 10);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 0);
  EXPECT_FALSE(enter(e, {"first"}).has_value());
  EXPECT_EQ(read_file(path()), "first\n");
}

TEST_F(HistoryFileTest, ModeIs0600WhateverTheUmask) {
  for (mode_t mask : {0000U, 0022U, 0077U, 0277U, 0777U}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    umask(mask);
    fs::remove(path());
    ASSERT_TRUE(detail::write_history_file(str(path()), entries({U"a"}), 10).ok());
    EXPECT_EQ(mode_of(path()), 0600);
    fs::remove(path("appended"));
    Editor e;
    ASSERT_TRUE(e.use_history_file(str(path("appended")), 10).ok());
    ASSERT_FALSE(enter(e, {"a"}).has_value());
    EXPECT_EQ(mode_of(path("appended")), 0600);
  }
  // A file someone left readable by all is made private by the next write.
  umask(022);
  write_file(path(), "a\n");
  chmod(path().c_str(), 0644);
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 10).ok());
  ASSERT_FALSE(enter(e, {"b"}).has_value());
  EXPECT_EQ(mode_of(path()), 0600);
  chmod(path().c_str(), 0644);
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(mode_of(path()), 0600);
}

// A line dropped with Ctrl-C is no line of the history, in memory or in the
// file, as a shell drops it; Enter's and Ctrl-D's lines are kept.
TEST_F(HistoryFileTest, ALineDroppedWithCtrlCIsNotKept) {
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 10).ok());
  zem::test::CapturedConsole console(
      "kept\rdropped\x03"
      "also\x04");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(e.read_line("> ").ok());
  }
  EXPECT_EQ(read_file(path()), "kept\nalso\n");
  ASSERT_EQ(e.record().history.len(), 4);  // the line being edited, two lines, the end
  EXPECT_EQ(e.record().history[1], runes(U"also"));
  EXPECT_EQ(e.record().history[2], runes(U"kept"));
}

TEST_F(HistoryFileTest, FolderInPlaceOfTheFile) {
  fs::create_directory(path());
  zem::Result<detail::LoadedHistory> loaded = detail::read_history_file(str(path()), 10);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().message.view().find("is a folder"), std::string::npos)
      << loaded.error().message.view();
  zem::Result<std::int32_t> saved = detail::write_history_file(str(path()), entries({U"a"}), 10);
  EXPECT_FALSE(saved.ok());
  EXPECT_TRUE(fs::is_directory(path()));
  EXPECT_EQ(files(), std::vector<std::string>{"history"});  // no new file was left
  Editor e;
  EXPECT_FALSE(e.use_history_file(str(path()), 10).ok());
  EXPECT_TRUE(enter(e, {"a"}).has_value());
  EXPECT_FALSE(e.save_history().ok());
}

// The history file of the issue: 500 entries, the second line in Latin-1.
std::string file_with_a_bad_second_line() {
  std::string bytes;
  for (int i = 1; i <= 500; ++i) {
    bytes += i == 2 ? std::string("caf\xe9 au lait") : "old " + std::to_string(i);
    bytes += '\n';
  }
  return bytes;
}

TEST_F(HistoryFileTest, BadByteSkipsItsLineAloneAndTheRewriteKeepsIt) {
  write_file(path(), file_with_a_bad_second_line());
  Editor e;
  e.record().history = slots_of(entries({U"kept"}));
  zem::Result<std::int32_t> loaded = e.use_history_file(str(path()), 3000);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message.view();
  EXPECT_EQ(loaded.value(), 499);
  ASSERT_TRUE(e.history_warning().has_value());
  std::string warning(e.history_warning()->message.view());
  EXPECT_NE(warning.find(path()), std::string::npos) << warning;
  EXPECT_NE(warning.find("1 line skipped: line 2 is not UTF-8"), std::string::npos) << warning;
  EXPECT_EQ(e.record().history[1], runes(U"old 500"));
  EXPECT_EQ(e.record().history[499], runes(U"old 1"));
  std::vector<std::string> more;
  for (int i = 1; i <= 2001; ++i) {
    more.push_back("new " + std::to_string(i));
  }
  ASSERT_FALSE(enter(e, more).has_value());
  ASSERT_TRUE(e.save_history().ok());
  // The line that is no entry stays where it was, for whoever can read it.
  std::vector<std::string> lines = zem::test::lines_of(read_file(path()));
  ASSERT_EQ(lines.size(), 2501U);
  EXPECT_EQ(lines[1], "caf\xe9 au lait");
  EXPECT_EQ(lines[0], "old 1");
  EXPECT_EQ(lines[2500], "new 2001");
  Editor next;
  zem::Result<std::int32_t> again = next.use_history_file(str(path()), 3000);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), 2500);
  EXPECT_TRUE(next.history_warning().has_value());
}

// With fewer entries kept than the file holds, the periodic rewrite keeps
// the newest of them, and of the lines that are none those among them.
TEST_F(HistoryFileTest, PeriodicRewriteKeepsTheNewestLinesAndTheBadOnesAmongThem) {
  std::string bytes;
  for (int i = 1; i <= 10; ++i) {
    bytes += i == 8 ? std::string("bad \xff") : "old " + std::to_string(i);
    bytes += '\n';
  }
  write_file(path(), bytes);
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 6).ok());
  EXPECT_EQ(entries_of(e.record().history).len(), 6);
  // Ten lines in the file and three more: past twice the six kept.
  ASSERT_FALSE(enter(e, {"new 1", "new 2"}).has_value());
  EXPECT_EQ(zem::test::lines_of(read_file(path())).size(), 12U);
  ASSERT_FALSE(enter(e, {"new 3"}).has_value());
  std::vector<std::string> want = {"old 7", "bad \xff", "old 9", "old 10",
                                   "new 1", "new 2",    "new 3"};
  EXPECT_EQ(zem::test::lines_of(read_file(path())), want);
  EXPECT_EQ(entries_of(e.record().history),
            ascii_entries({"new 3", "new 2", "new 1", "old 10", "old 9", "old 7"}));
}

TEST_F(HistoryFileTest, LineOverAMebibyteIsSkippedAndKept) {
  std::string huge(static_cast<std::size_t>(readline::extras::kHistoryLineMaxBytes) + 1, 'x');
  write_file(path(), "one\n" + huge + "\nthree\n");
  Editor e;
  zem::Result<std::int32_t> loaded = e.use_history_file(str(path()), 10);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), 2);
  ASSERT_TRUE(e.history_warning().has_value());
  EXPECT_NE(e.history_warning()->message.view().find("line 2 is longer than 1 MiB"),
            std::string::npos)
      << e.history_warning()->message.view();
  EXPECT_EQ(entries_of(e.record().history), entries({U"three", U"one"}));
  ASSERT_FALSE(enter(e, {"four"}).has_value());
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "one\n" + huge + "\nthree\nfour\n");
}

TEST_F(HistoryFileTest, EntryOfOneMebibyte) {
  Runes big;
  for (std::int32_t i = 0; i < readline::extras::kHistoryLineMaxBytes; ++i) {
    big.push('a' + i % 26);
  }
  Array<Runes> h;
  h.push(runes(U"after"));
  h.push(big);
  zem::Result<std::int32_t> saved = detail::write_history_file(str(path()), h, 10);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value(), 2);
  Array<Runes> loaded = entries_of(load(path(), 10));
  ASSERT_EQ(loaded.len(), 2);
  EXPECT_TRUE(loaded[1] == big);
  // One byte more: not written, it stays in memory only.
  big.push('z');
  h[1] = big;
  saved = detail::write_history_file(str(path()), h, 10);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value(), 1);
  EXPECT_EQ(read_file(path()), "after\n");
}

// A save of a few MiB, every line written anew: each line goes to the file
// once and whole, in order, whichever chunk of the writes and page of the
// file it falls across.
TEST_F(HistoryFileTest, SaveOfManyChunksWritesEveryLineOnce) {
  constexpr std::int32_t kCount = 60000;
  std::vector<std::u32string> oldest_first;
  std::string want;
  for (std::int32_t i = 0; i < kCount; ++i) {
    std::u32string text = U"entry ";
    for (char d : std::to_string(i)) {
      text += static_cast<char32_t>(d);
    }
    text += std::u32string(static_cast<std::size_t>(i % 53), U'a' + static_cast<char32_t>(i % 26));
    if (i % 7 == 0) {
      text += U" grüße 😀 中";
    }
    if (i % 11 == 0) {
      text += U" \\ and \n";
    }
    oldest_first.push_back(text);
    for (char32_t c : text) {
      if (c == U'\n') {
        want += "\\n";
      } else if (c == U'\\') {
        want += "\\\\";
      } else {
        zem::test::append_utf8(want, static_cast<std::int32_t>(c));
      }
    }
    want += '\n';
  }
  ASSERT_GT(want.size(), std::size_t{2} << 20);  // past two chunks of the writes
  Array<Runes> newest_first;
  for (std::int32_t i = kCount - 1; i >= 0; --i) {
    newest_first.push(runes(oldest_first[static_cast<std::size_t>(i)]));
  }
  zem::Result<std::int32_t> saved = detail::write_history_file(str(path()), newest_first, kCount);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value(), kCount);
  EXPECT_TRUE(read_file(path()) == want);
}

// A torn last line (half of an "é", where an append stopped) is skipped;
// the next append starts a line of its own after it.
// The places of the lines a save of many chunks wrote, where the next
// rewrite copies them from: the entries written anew (each in storage of its
// own), then the older half of them dropped, and a rewrite that copies the
// newer half from the place of its first line, chunks into the file.
TEST_F(HistoryFileTest, LinesOfASaveOfManyChunksAreCopiedFromTheirPlaces) {
  constexpr int kCount = 60000;
  std::vector<std::string> lines;
  std::string all;
  std::string newer_half;
  for (int i = 0; i < kCount; ++i) {
    lines.push_back("entry " + std::to_string(i) + " of a history long enough for chunks");
    all += lines.back() + "\n";
    newer_half += i >= kCount / 2 ? lines.back() + "\n" : "";
  }
  ASSERT_GT(all.size() - newer_half.size(), std::size_t{1} << 20);  // half is past a chunk
  write_file(path(), all);
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), kCount).ok());
  Array<Runes>& h = e.record().history;
  for (std::int32_t slot = 1; slot + 1 < h.len(); ++slot) {
    Runes own = Runes::with_capacity(h[slot].len());
    own.append(h[slot].begin(), h[slot].len());
    h[slot] = own;
  }
  ASSERT_TRUE(e.save_history().ok());
  ASSERT_TRUE(read_file(path()) == all);
  h.remove(1 + kCount / 2, kCount / 2);  // the older half, at the end
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_TRUE(read_file(path()) == newer_half);
}

TEST_F(HistoryFileTest, TornLastLineIsSkipped) {
  write_file(path(), "first\nsecond\ncaf\xc3");
  Editor e;
  zem::Result<std::int32_t> loaded = e.use_history_file(str(path()), 10);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), 2);
  ASSERT_TRUE(e.history_warning().has_value());
  EXPECT_NE(e.history_warning()->message.view().find("line 3 is unfinished"), std::string::npos)
      << e.history_warning()->message.view();
  EXPECT_EQ(entries_of(e.record().history), entries({U"second", U"first"}));
  ASSERT_FALSE(enter(e, {"new"}).has_value());
  EXPECT_EQ(read_file(path()), "first\nsecond\ncaf\xc3\nnew\n");
  EXPECT_EQ(entries_of(load(path(), 10)), entries({U"new", U"second", U"first"}));
}

// Lines of 17 KB: 1,990 of them pass 32 MiB, which the file must never do.
TEST_F(HistoryFileTest, LongLinesNeverMakeAFileTheNextStartCutsShort) {
  detail::HistorySession session(str(path()), 1000);
  ASSERT_TRUE(session.load().ok());
  Array<Runes> history = slots_of(Array<Runes>());
  std::int64_t largest = 0;
  for (int i = 0; i < 1990; ++i) {
    Runes line;
    for (char c : std::to_string(i) + " ") {
      line.push(c);
    }
    while (line.len() < 17000) {
      line.push('a' + line.len() % 26);
    }
    history.insert(1, line);
    if (history.len() - 2 > 1000) {
      history.remove(1001, history.len() - 1002);  // as the editor holds it to the maximum
    }
    ASSERT_FALSE(session.append(history).has_value()) << i;
    largest = std::max<std::int64_t>(largest, static_cast<std::int64_t>(fs::file_size(path())));
  }
  EXPECT_LE(largest, readline::extras::kHistoryFileMaxBytes);
  Editor next;
  zem::Result<std::int32_t> loaded = next.use_history_file(str(path()), 1000);
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(next.history_warning().has_value()) << next.history_warning()->message.view();
  EXPECT_EQ(loaded.value(), 1000);
  EXPECT_EQ(next.record().history[1].len(), 17000);
  EXPECT_EQ(next.record().history[1][0], '1');  // "1989 ..."
}

TEST_F(HistoryFileTest, FileOverTheBoundLoadsItsNewestLines) {
  // Sparse: no disk space, and nothing of it in the repository.
  int fd = open(path().c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{100} << 20), 0);
  ASSERT_EQ(lseek(fd, 0, SEEK_END), off_t{100} << 20);
  std::string tail = "\nlast but one\nnewest\n";
  ASSERT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  close(fd);
  Editor e;
  zem::Result<std::int32_t> r = e.use_history_file(str(path()), 10);
  ASSERT_TRUE(r.ok()) << r.error().message.view();
  EXPECT_EQ(entries_of(e.record().history), entries({U"newest", U"last but one"}));
  ASSERT_TRUE(e.history_warning().has_value());
  EXPECT_NE(e.history_warning()->message.view().find("larger than 32 MiB"), std::string::npos)
      << e.history_warning()->message.view();
  // The next rewrite brings the file within the bound again.
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "last but one\nnewest\n");
}

// Runs f in a child process without the privileges of root, which would
// write into a read-only folder all the same; the child's exit status is f's.
int unprivileged(const std::function<int()>& f) {
  harness::Process child = harness::spawn_function({}, [&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      return 99;
    }
    return f();
  });
  int status = child.wait(harness::deadline_in()).status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// The lines of a file over the bound are found at their places in the whole
// file, past the part left unread: a rewrite that keeps some of them copies
// them from there. The file is just over the bound, so that the part left
// unread is short, and places counted from the part read would copy too
// early.
TEST_F(HistoryFileTest, FileOverTheBoundKeepsItsNewestLinesThroughARewrite) {
  std::string head;
  for (int i = 0; i < 50; ++i) {
    head += "x\n";
  }
  write_file(path(), head);
  int fd = open(path().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, readline::extras::kHistoryFileMaxBytes), 0);  // sparse, as above
  ASSERT_EQ(lseek(fd, 0, SEEK_END), readline::extras::kHistoryFileMaxBytes);
  std::string tail = "\none\ntwo\nthree\nfour\nfive\n";
  ASSERT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  close(fd);
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 3).ok());
  EXPECT_EQ(entries_of(e.record().history), entries({U"five", U"four", U"three"}));
  // Past the bound, the line is not appended: the file is written anew, the
  // oldest entry left out and the two after it copied.
  ASSERT_FALSE(enter(e, {"new"}).has_value());
  EXPECT_EQ(read_file(path()), "four\nfive\nnew\n");
}

TEST_F(HistoryFileTest, ReadOnlyFolderFailsTheSaveAndKeepsTheOldFile) {
  ASSERT_TRUE(detail::write_history_file(str(path()), entries({U"old"}), 10).ok());
  // The unprivileged child's own file, in a folder writable by nobody: no
  // new file can go beside it.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path().c_str(), 65534, 65534), 0);
  }
  chmod(dir_.c_str(), 0555);
  std::string p = path();
  int status = unprivileged([&] {
    Editor e;
    if (!e.use_history_file(str(p), 1).ok()) {
      return 1;
    }
    zem::Result<std::int32_t> saved = e.save_history();
    if (saved.ok() ||
        saved.error().message.view().find("cannot be saved") == std::string_view::npos) {
      return 2;
    }
    // Past twice the maximum a rewrite is due and fails; the line is still
    // appended, and the failure reported.
    if (enter(e, {"new"}).has_value()) {
      return 3;
    }
    std::optional<zem::Error> failed = enter(e, {"newer"});
    if (!failed.has_value() ||
        failed->message.view().find("cannot be saved") == std::string_view::npos) {
      return 4;
    }
    Array<Runes> loaded = entries_of(detail::read_history_file(str(p), 10).value());
    return loaded == entries({U"newer", U"new", U"old"}) ? 0 : 5;
  });
  EXPECT_EQ(status, 0);
  chmod(dir_.c_str(), 0700);
  EXPECT_EQ(read_file(path()), "old\nnew\nnewer\n");
  EXPECT_EQ(files(), std::vector<std::string>{"history"});
}

TEST_F(HistoryFileTest, LinkStaysALinkAndItsTargetIsReplaced) {
  ASSERT_TRUE(detail::write_history_file(str(path("target")), entries({U"old"}), 10).ok());
  fs::create_symlink(path("target"), path());
  ASSERT_TRUE(detail::write_history_file(str(path()), entries({U"new"}), 10).ok());
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(read_file(path("target")), "new\n");
}

// A dangling link (a dot file managed elsewhere, its target not made yet)
// stays a link: the file it names is created and then replaced, by a
// relative link too.
TEST_F(HistoryFileTest, DanglingLinkStaysALink) {
  fs::create_directory(path("managed"));
  for (const std::string& target : {path("managed/history"), std::string("managed/relative")}) {
    SCOPED_TRACE(target);
    fs::remove(path());
    fs::create_symlink(target, path());
    std::string real = target[0] == '/' ? target : dir_ + "/" + target;
    Editor e;
    ASSERT_TRUE(e.use_history_file(str(path()), 10).ok());
    ASSERT_FALSE(enter(e, {"appended"}).has_value());
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(read_file(real), "appended\n");
    fs::remove(real);
    ASSERT_TRUE(e.save_history().ok());
    EXPECT_TRUE(fs::is_symlink(path()));
    EXPECT_EQ(read_file(real), "appended\n");
    EXPECT_EQ(mode_of(real), 0600);
  }
}

// The temporaries of saves killed before they could remove them: those a
// minute old go with the next save; younger ones (another save under way)
// and other names stay.
TEST_F(HistoryFileTest, NextSaveRemovesStaleTemporaries) {
  const std::vector<std::string> stale = {".history.tmp.1.2.3", ".history.tmp.999"};
  const std::vector<std::string> fresh = {".history.tmp.4.5.6"};
  const std::vector<std::string> others = {".other.tmp.1", "history.tmp.1", ".history.tmpx"};
  timespec old_times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
  for (const std::string& name : stale) {
    write_file(path(name), "x");
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), old_times, 0), 0);
  }
  for (const std::string& name : others) {
    write_file(path(name), "x");
    ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), old_times, 0), 0);
  }
  for (const std::string& name : fresh) {
    write_file(path(name), "x");
  }
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 10).ok());
  ASSERT_FALSE(enter(e, {"a"}).has_value());
  EXPECT_EQ(files().size(), stale.size() + fresh.size() + others.size() + 1);  // appends leave them
  ASSERT_TRUE(e.save_history().ok());
  std::vector<std::string> want = {"history"};
  want.insert(want.end(), fresh.begin(), fresh.end());
  want.insert(want.end(), others.begin(), others.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(files(), want);
}

// A temporary another save had under way at one save, and that the next one
// finds a minute old (that save was killed): the next save removes it, though
// it comes within a minute of the sweep that kept it.
TEST_F(HistoryFileTest, TemporaryKeptAsYoungGoesOnceStale) {
  const std::string temp = ".history.tmp.7.8.9";
  write_file(path(temp), "x");
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 10).ok());
  ASSERT_FALSE(enter(e, {"a"}).has_value());
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(files(), (std::vector<std::string>{temp, "history"}));
  timespec old_times[2] = {{std::time(nullptr) - 120, 0}, {std::time(nullptr) - 120, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path(temp).c_str(), old_times, 0), 0);
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(files(), std::vector<std::string>{"history"});
}

// The contents of two saves that differ everywhere and are large enough that
// a save takes a while.
Array<Runes> generation(char32_t mark, int n) {
  Array<Runes> out;
  for (int i = 0; i < n; ++i) {
    std::u32string s(60, mark);
    s += U" #" + std::u32string(1, static_cast<char32_t>(U'0' + static_cast<char32_t>(i % 10)));
    out.push(runes(s));
  }
  return out;
}

TEST_F(HistoryFileTest, SaveKilledAtAnyMomentLeavesTheOldFileOrTheNew) {
  const Array<Runes> a = generation(U'a', 3000);
  const Array<Runes> b = generation(U'b', 2000);
  // How long one save takes here, so that the kills fall before, inside and
  // after the child's first saves whatever the build's speed.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(detail::write_history_file(str(path()), a, 5000).ok());
  auto save_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  std::mt19937 rng(12345);
  std::uniform_int_distribution<long> moment(0, 3 * save_us + 100);
  bool now_a = true;
  int saw_old = 0;
  int saw_new = 0;
  for (int round = 0; round < 60; ++round) {
    // The child saves the other content, then the two in turn.
    const Array<Runes>& next = now_a ? b : a;
    const Array<Runes>& old = now_a ? a : b;
    harness::Process saver = harness::spawn_function({}, [&] {
      for (int i = 0;; ++i) {
        (void)detail::write_history_file(str(path()), i % 2 == 0 ? next : old, 5000);
      }
      return 0;
    });
    ASSERT_TRUE(saver.started()) << saver.error;
    usleep(static_cast<useconds_t>(moment(rng)));
    saver.kill_all();
    saver.wait(harness::deadline_in());
    detail::LoadedHistory loaded = load(path(), 5000);
    bool is_old = entries_of(loaded) == old;
    bool is_new = entries_of(loaded) == next;
    ASSERT_TRUE(is_old || is_new) << "round " << round << ": a torn file of "
                                  << entries_of(loaded).len() << " entries";
    ASSERT_FALSE(loaded.warning.has_value()) << loaded.warning->message.view();
    saw_old += is_old ? 1 : 0;
    saw_new += is_new ? 1 : 0;
    now_a = is_new ? !now_a : now_a;
  }
  // Both outcomes happened, so the kills did fall around the renames.
  EXPECT_GT(saw_old, 0);
  EXPECT_GT(saw_new, 0);
}

TEST_F(HistoryFileTest, TwoSaversAtOnceLeaveOneCompleteFile) {
  const Array<Runes> a = generation(U'a', 3000);
  const Array<Runes> b = generation(U'b', 2000);
  std::vector<harness::Process> savers;
  for (const Array<Runes>* content : {&a, &b}) {
    savers.push_back(harness::spawn_function({}, [p = path(), content] {
      for (int i = 0; i < 30; ++i) {
        if (!detail::write_history_file(str(p), *content, 5000).ok()) {
          return 1;
        }
      }
      return 0;
    }));
  }
  for (harness::Process& saver : savers) {
    harness::Reaped r = saver.wait(harness::deadline_in());
    EXPECT_TRUE(r.exited_with(0)) << harness::describe_status(r);
  }
  Array<Runes> loaded = entries_of(load(path(), 5000));
  EXPECT_TRUE(loaded == a || loaded == b);
  EXPECT_EQ(files(), std::vector<std::string>{"history"});
}

// The editor object with a history file: loaded into the record's slots,
// each ended line appended, empty ones not, and at most max_entries kept.
TEST_F(HistoryFileTest, EditorLoadsAppendsAndKeepsAtMostTheMaximum) {
  write_file(path(), "one\ntwo\nthree\n");
  Editor e;
  zem::Result<std::int32_t> loaded = e.use_history_file(str(path()), 3);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), 3);
  EXPECT_FALSE(e.history_warning().has_value());
  EXPECT_EQ(e.record().history, slots_of(entries({U"three", U"two", U"one"})));
  {
    zem::test::CapturedConsole console("\x1b[A\r");  // Up: the newest entry
    zem::Result<String> line = e.read_line("> ");
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value().view(), "three\n");
  }
  EXPECT_FALSE(e.history_error().has_value());
  EXPECT_EQ(read_file(path()), "one\ntwo\nthree\nthree\n");
  EXPECT_EQ(e.record().history, slots_of(entries({U"three", U"three", U"two"})));
  {
    zem::test::CapturedConsole console("\r\x04");
    ASSERT_TRUE(e.read_line("> ").ok());  // an empty line: not in the file
    ASSERT_TRUE(e.read_line("> ").ok());
  }
  EXPECT_EQ(read_file(path()), "one\ntwo\nthree\nthree\n");
  // Appends beyond twice the maximum rewrite the file with what is kept.
  ASSERT_FALSE(enter(e, {"four", "five", "six"}).has_value());
  EXPECT_EQ(read_file(path()), "four\nfive\nsix\n");
  EXPECT_EQ(e.record().history, slots_of(entries({U"six", U"five", U"four"})));
}

// A rewrite takes the lines of the entries it loaded from the file as they
// are, while the history holds those very entries; an entry the program
// changed, dropped or moved is written as it is now.
TEST_F(HistoryFileTest, RewriteWritesTheHistoryAsItIsNow) {
  write_file(path(), "one\nbad \xff\ntwo\nthree\n\nfour\n");
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 6).ok());
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "one\nbad \xff\ntwo\nthree\nfour\n");  // no empty line
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "one\nbad \xff\ntwo\nthree\nfour\n");
  ASSERT_FALSE(enter(e, {"five"}).has_value());
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "one\nbad \xff\ntwo\nthree\nfour\nfive\n");
  // Changed in place: slot 3 is "three".
  e.record().history[3].set(0, 'T');
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "one\nbad \xff\ntwo\nThree\nfour\nfive\n");
  // Moved: the two newest swapped.
  std::swap(e.record().history[1], e.record().history[2]);
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "one\nbad \xff\ntwo\nThree\nfive\nfour\n");
  // Past the six kept: the oldest entry goes, and the bad line older than
  // the oldest one kept with it.
  ASSERT_FALSE(enter(e, {"six", "seven"}).has_value());
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "two\nThree\nfive\nfour\nsix\nseven\n");
  // Dropped by the program.
  e.record().history.remove(2, 1);
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "two\nThree\nfive\nfour\nseven\n");
  EXPECT_EQ(entries_of(load(path())), ascii_entries({"seven", "four", "five", "Three", "two"}));
  // An array of the program's own, with room to grow, put in by moving it:
  // written, then changed in place, twice.
  Runes own;
  for (char c : std::string("mine")) {
    own.push(c);
  }
  e.record().history[1] = std::move(own);
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "two\nThree\nfive\nfour\nmine\n");
  e.record().history[1].set(0, 'M');
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "two\nThree\nfive\nfour\nMine\n");
  e.record().history[1].push('!');
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "two\nThree\nfive\nfour\nMine!\n");
}

// The oldest entry kept has no line of its own (the file cannot hold it),
// and an older one is left out: the rewrite writes what is kept all the same.
TEST_F(HistoryFileTest, RewriteFromAnEntryWithoutALine) {
  write_file(path(), "zero\n");
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 3).ok());
  Runes surrogate = runes(U"lone ");
  surrogate.push(0xDC00);
  e.record().history.insert(1, surrogate);
  ASSERT_FALSE(enter(e, {"one"}).has_value());
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "zero\none\n");
  // "zero" goes: the entry without a line is the oldest kept.
  ASSERT_FALSE(enter(e, {"two"}).has_value());
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "one\ntwo\n");
  ASSERT_EQ(entries_of(e.record().history).len(), 3);
  EXPECT_EQ(e.record().history[3], surrogate);
}

// Entries the file cannot hold stay in memory, through rewrites too.
TEST_F(HistoryFileTest, EntriesTheFileCannotHoldStayInMemory) {
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 10).ok());
  ASSERT_FALSE(enter(e, {"one"}).has_value());
  Runes surrogate = runes(U"lone ");
  surrogate.push(0xDC00);
  e.record().history.insert(1, surrogate);
  ASSERT_FALSE(enter(e, {"two"}).has_value());
  EXPECT_EQ(read_file(path()), "one\ntwo\n");
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_EQ(read_file(path()), "one\ntwo\n");
  ASSERT_EQ(entries_of(e.record().history).len(), 3);
  EXPECT_EQ(e.record().history[2], surrogate);
}

// A load holds the collector off while it builds the entries: whatever the
// load meets (a file, no file, a folder in its place), it lets go of the
// collector as many times as it held it. (The tests' main holds it once, for
// the whole run: let go once more, it would run.)
TEST_F(HistoryFileTest, ALoadLeavesTheCollectorRunning) {
  std::string many;
  for (int i = 0; i < 2000; ++i) {
    many += "entry " + std::to_string(i) + "\n";
  }
  write_file(path(), many);
  fs::create_directory(path("folder"));
  struct Case {
    std::string file;
    bool loads;
  };
  for (const Case& c :
       {Case{path(), true}, Case{path("missing"), true}, Case{path("folder"), false}}) {
    SCOPED_TRACE(c.file);
    Editor e;
    EXPECT_EQ(e.use_history_file(str(c.file), 5000).ok(), c.loads);
    EXPECT_EQ(e.load_history().ok(), c.loads);
    GC_enable();
    int held = GC_is_disabled();
    GC_disable();
    EXPECT_EQ(held, 0);
  }
}

// A rewrite renames its new file over the old one, and the old one's last
// descriptor, closed apart from the rewrite, goes soon after it: nothing of
// the history it held stays on the disk. So after a save, a periodic rewrite
// from an append, and a rewrite without a session.
TEST_F(HistoryFileTest, TheReplacedFileIsLetGoAfterEveryRewrite) {
  // The descriptors of this process on a file whose name was the history's
  // and is no more.
  auto held = [&]() {
    int count = 0;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code failed;
      fs::path target = fs::read_symlink(fd.path(), failed);
      count += !failed && target.string() == path() + " (deleted)" ? 1 : 0;
    }
    return count;
  };
  // The close is another thread's: it is waited for, a few seconds at most.
  auto let_go = [&]() {
    for (int i = 0; i < 500 && held() > 0; ++i) {
      usleep(10000);
    }
    return held() == 0;
  };
  write_file(path(), "old\n");
  Editor e;
  ASSERT_TRUE(e.use_history_file(str(path()), 3).ok());
  ASSERT_TRUE(e.save_history().ok());
  EXPECT_TRUE(let_go());
  for (int i = 0; i < 7; ++i) {
    ASSERT_FALSE(enter(e, {"line " + std::to_string(i)}).has_value());
  }
  // A line passed twice the entries kept: the file was written anew with the
  // newest three, and the last line appended.
  EXPECT_EQ(read_file(path()), "line 3\nline 4\nline 5\nline 6\n");
  EXPECT_TRUE(let_go());
  ASSERT_TRUE(detail::write_history_file(str(path()), entries({U"new"}), 10).ok());
  EXPECT_TRUE(let_go());
  EXPECT_EQ(read_file(path()), "new\n");
}

}  // namespace
}  // namespace extras_test
