// The history file: its escaping, what load refuses and how, and the faults a
// file meets on a real system (folders, permissions, sizes, a writer killed
// in the middle, two writers at once). Each test works in a folder of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "extras/extras.hpp"
#include "extras/internal.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/harness/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace extras_test {
namespace {

using editor_test::runes;
using readline::Array;
using readline::Runes;
using readline::extras::Editor;
using zem::String;
namespace detail = readline::extras::detail;
namespace fs = std::filesystem;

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
  };
  for (const Case& c : cases) {
    Runes entry = runes(c.entry);
    EXPECT_EQ(escaped(entry), c.line);
    zem::Result<Runes> back = detail::unescape_line(c.line.data(), static_cast<int>(c.line.size()));
    ASSERT_TRUE(back.ok()) << c.line;
    EXPECT_EQ(back.value(), entry) << c.line;
  }
}

TEST(HistoryFormat, EntriesTheFileCannotHoldAreRefused) {
  Runes surrogate = runes(U"a");
  surrogate.push(0xD800);
  EXPECT_EQ(escaped(surrogate), "<refused>");
  Runes beyond = runes(U"a");
  beyond.push(0x110000);
  EXPECT_EQ(escaped(beyond), "<refused>");
  Runes exact;
  for (std::int32_t i = 0; i < readline::extras::kHistoryLineMaxBytes; ++i) {
    exact.push('x');
  }
  EXPECT_NE(escaped(exact), "<refused>");
  exact.set(0, '\\');  // escaped in two bytes: one too many
  EXPECT_EQ(escaped(exact), "<refused>");
}

TEST(HistoryFormat, MalformedLinesAreErrors) {
  const std::vector<std::string> lines = {
      std::string("ends in \\"),        std::string("unknown \\t escape"),
      std::string("bad \xff byte"),     std::string("cut \xe4\xb8"),
      std::string("overlong \xc0\x80"), std::string("surrogate \xed\xa0\x80"),
      std::string("nul \0 inside", 13),
  };
  for (const std::string& l : lines) {
    zem::Result<Runes> r = detail::unescape_line(l.data(), static_cast<int>(l.size()));
    EXPECT_FALSE(r.ok()) << l;
    EXPECT_FALSE(r.error().message.empty()) << l;
  }
}

// A folder of its own for each test, removed afterwards.
class HistoryFileTest : public editor_test::EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    ASSERT_TRUE(folder_.made());
    dir_ = folder_.path();
    saved_umask_ = umask(022);
  }
  void TearDown() override {
    umask(saved_umask_);
    std::error_code ignored;
    // A test may have left it read-only: writable again, for its removal.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    EditorTest::TearDown();
  }

  std::string path(const std::string& name = "history") const { return dir_ + "/" + name; }
  static String str(const std::string& s) { return String::copy_of(s); }

  static void write_file(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static int mode_of(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  // Files in the folder, for what a save must not leave behind.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static Array<Runes> entries(std::initializer_list<std::u32string> newest_first) {
    Array<Runes> out;
    for (const std::u32string& e : newest_first) {
      out.push(runes(e));
    }
    return out;
  }

  zem::test::TempDir folder_{"zem-history"};
  std::string dir_;  // folder_'s path
  mode_t saved_umask_ = 0;
};

TEST_F(HistoryFileTest, SaveThenLoadGivesTheEntriesBackNewestFirst) {
  Array<Runes> h = entries({U"newest", U"two\nlines", U"", U"back\\slash", U"oldest"});
  zem::Result<std::int32_t> saved = detail::write_history_file(str(path()), h, 100);
  ASSERT_TRUE(saved.ok()) << saved.error().message.view();
  EXPECT_EQ(saved.value(), 4);  // the empty entry is not written
  EXPECT_EQ(read_file(path()), "oldest\nback\\\\slash\ntwo\\nlines\nnewest\n");
  zem::Result<Array<Runes>> loaded = detail::read_history_file(str(path()), 100);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), entries({U"newest", U"two\nlines", U"back\\slash", U"oldest"}));
  // At most the newest max entries, on either side.
  zem::Result<Array<Runes>> two = detail::read_history_file(str(path()), 2);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two.value(), entries({U"newest", U"two\nlines"}));
  ASSERT_TRUE(detail::write_history_file(str(path()), h, 2).ok());
  EXPECT_EQ(read_file(path()), "two\\nlines\nnewest\n");
  EXPECT_EQ(files(), std::vector<std::string>{"history"});  // no new file left beside it
}

TEST_F(HistoryFileTest, MissingFileIsAnEmptyHistory) {
  zem::Result<Array<Runes>> loaded = detail::read_history_file(str(path()), 10);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded.value().empty());
}

TEST_F(HistoryFileTest, ModeIs0600WhateverTheUmask) {
  for (mode_t mask : {0000U, 0022U, 0077U, 0277U, 0777U}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    umask(mask);
    fs::remove(path());
    ASSERT_TRUE(detail::write_history_file(str(path()), entries({U"a"}), 10).ok());
    EXPECT_EQ(mode_of(path()), 0600);
    fs::remove(path("appended"));
    ASSERT_FALSE(detail::append_history_entry(str(path("appended")), runes(U"a")).has_value());
    EXPECT_EQ(mode_of(path("appended")), 0600);
  }
  // A file someone left readable by all is made private by the next write.
  umask(022);
  write_file(path(), "a\n");
  chmod(path().c_str(), 0644);
  ASSERT_FALSE(detail::append_history_entry(str(path()), runes(U"b")).has_value());
  EXPECT_EQ(mode_of(path()), 0600);
  chmod(path().c_str(), 0644);
  ASSERT_TRUE(detail::write_history_file(str(path()), entries({U"a"}), 10).ok());
  EXPECT_EQ(mode_of(path()), 0600);
}

TEST_F(HistoryFileTest, AppendStartsItsOwnLineAfterAnUnfinishedOne) {
  write_file(path(), "first\nunfinished");
  ASSERT_FALSE(detail::append_history_entry(str(path()), runes(U"new\\one")).has_value());
  EXPECT_EQ(read_file(path()), "first\nunfinished\nnew\\\\one\n");
  zem::Result<Array<Runes>> loaded = detail::read_history_file(str(path()), 10);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded.value(), entries({U"new\\one", U"unfinished", U"first"}));
}

TEST_F(HistoryFileTest, FolderInPlaceOfTheFile) {
  fs::create_directory(path());
  zem::Result<Array<Runes>> loaded = detail::read_history_file(str(path()), 10);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().message.view().find("is a folder"), std::string::npos)
      << loaded.error().message.view();
  zem::Result<std::int32_t> saved = detail::write_history_file(str(path()), entries({U"a"}), 10);
  EXPECT_FALSE(saved.ok());
  EXPECT_TRUE(fs::is_directory(path()));
  EXPECT_EQ(files(), std::vector<std::string>{"history"});  // the new file was taken away
  EXPECT_TRUE(detail::append_history_entry(str(path()), runes(U"a")).has_value());
}

TEST_F(HistoryFileTest, CorruptFileIsAnErrorAndTheHistoryStaysAsItWas) {
  Editor e;
  write_file(path(), "good\nbad \\q escape\n");
  readline::Array<Runes> before = entries({U"", U"kept", U""});
  e.record().history = before;
  zem::Result<std::int32_t> r = e.use_history_file(str(path()), 10);
  ASSERT_FALSE(r.ok());
  std::string message(r.error().message.view());
  EXPECT_NE(message.find(path()), std::string::npos) << message;
  EXPECT_NE(message.find("line 2"), std::string::npos) << message;
  EXPECT_EQ(e.record().history, before);
  write_file(path(), "not \xff utf-8\n");
  EXPECT_FALSE(e.load_history().ok());
  EXPECT_EQ(e.record().history, before);
}

TEST_F(HistoryFileTest, FileOfAHundredMebibytesIsRefused) {
  // Sparse: no disk space, and nothing of it in the repository.
  int fd = open(path().c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{100} << 20), 0);
  close(fd);
  Editor e;
  readline::Array<Runes> before = entries({U"", U"kept", U""});
  e.record().history = before;
  zem::Result<std::int32_t> r = e.use_history_file(str(path()), 10);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.view().find("larger than 32 MiB"), std::string::npos)
      << r.error().message.view();
  EXPECT_EQ(e.record().history, before);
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
  zem::Result<Array<Runes>> loaded = detail::read_history_file(str(path()), 10);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message.view();
  ASSERT_EQ(loaded.value().len(), 2);
  EXPECT_TRUE(loaded.value()[1] == big);
  // One byte more: not written (it stays in memory only), and a file that
  // holds such a line is refused.
  big.push('z');
  h[1] = big;
  saved = detail::write_history_file(str(path()), h, 10);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved.value(), 1);
  write_file(path(), std::string(static_cast<std::size_t>(big.len()), 'x') + "\n");
  loaded = detail::read_history_file(str(path()), 10);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().message.view().find("line 1 is longer than 1 MiB"), std::string::npos)
      << loaded.error().message.view();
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

TEST_F(HistoryFileTest, ReadOnlyFolderFailsTheSaveAndKeepsTheOldFile) {
  ASSERT_TRUE(detail::write_history_file(str(path()), entries({U"old"}), 10).ok());
  // Readable by the unprivileged child, writable by nobody.
  chmod(path().c_str(), 0644);
  chmod(dir_.c_str(), 0555);
  std::string p = path();
  int status = unprivileged([&] {
    zem::Result<std::int32_t> saved = detail::write_history_file(str(p), entries({U"new"}), 10);
    if (saved.ok()) {
      return 1;
    }
    if (saved.error().message.view().find("cannot be saved") == std::string_view::npos) {
      return 2;
    }
    zem::Result<Array<Runes>> loaded = detail::read_history_file(str(p), 10);
    return loaded.ok() && loaded.value() == entries({U"old"}) ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  chmod(dir_.c_str(), 0700);
  EXPECT_EQ(read_file(path()), "old\n");
  EXPECT_EQ(files(), std::vector<std::string>{"history"});
}

TEST_F(HistoryFileTest, LinkStaysALinkAndItsTargetIsReplaced) {
  ASSERT_TRUE(detail::write_history_file(str(path("target")), entries({U"old"}), 10).ok());
  fs::create_symlink(path("target"), path());
  ASSERT_TRUE(detail::write_history_file(str(path()), entries({U"new"}), 10).ok());
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(read_file(path("target")), "new\n");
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
    zem::Result<Array<Runes>> loaded = detail::read_history_file(str(path()), 5000);
    ASSERT_TRUE(loaded.ok()) << "round " << round << ": " << loaded.error().message.view();
    bool is_old = loaded.value() == old;
    bool is_new = loaded.value() == next;
    ASSERT_TRUE(is_old || is_new) << "round " << round << ": a torn file of "
                                  << loaded.value().len() << " entries";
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
  zem::Result<Array<Runes>> loaded = detail::read_history_file(str(path()), 5000);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded.value() == a || loaded.value() == b);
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
  EXPECT_EQ(e.record().history, entries({U"", U"three", U"two", U"one", U""}));
  {
    zem::test::CapturedConsole console("\x1b[A\r");  // Up: the newest entry
    zem::Result<String> line = e.read_line("> ");
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(line.value().view(), "three\n");
  }
  EXPECT_FALSE(e.history_error().has_value());
  EXPECT_EQ(read_file(path()), "one\ntwo\nthree\nthree\n");
  EXPECT_EQ(e.record().history, entries({U"", U"three", U"three", U"two", U""}));
  {
    zem::test::CapturedConsole console("\r\x04");
    ASSERT_TRUE(e.read_line("> ").ok());  // an empty line: not in the file
    ASSERT_TRUE(e.read_line("> ").ok());
  }
  EXPECT_EQ(read_file(path()), "one\ntwo\nthree\nthree\n");
  // Appends beyond twice the maximum rewrite the file with what is kept.
  for (const char* l : {"four\r", "five\r", "six\r"}) {
    zem::test::CapturedConsole console(l);
    ASSERT_TRUE(e.read_line("> ").ok());
  }
  EXPECT_EQ(read_file(path()), "four\nfive\nsix\n");
  EXPECT_EQ(e.record().history, entries({U"", U"six", U"five", U"four", U""}));
}

}  // namespace
}  // namespace extras_test
