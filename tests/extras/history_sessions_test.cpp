// The history file shared and stressed: two sessions taking turns, two and
// ten at once in processes of their own, a disk that fills while lines are
// appended, and signals that come while a save has its new file open.
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/extras/history_test_support.hpp"
#include "tests/harness/process.hpp"

namespace extras_test {
namespace {

// Two sessions in turn: each one's rewrite keeps what the other appended,
// and the merge becomes its history.
TEST_F(HistoryFileTest, RewriteKeepsWhatAnotherSessionAppended) {
  write_file(path(), "shared 1\nshared 2\n");
  Editor a;
  Editor b;
  ASSERT_TRUE(a.use_history_file(str(path()), 5).ok());
  ASSERT_TRUE(b.use_history_file(str(path()), 5).ok());
  ASSERT_FALSE(enter(b, {"B-precious"}).has_value());
  // A's lines take the file past twice its five entries: A writes it anew,
  // with the newest five lines of the file (B's is older than those).
  ASSERT_FALSE(enter(a, {"A 1", "A 2", "A 3", "A 4", "A 5", "A 6", "A 7"}).has_value());
  EXPECT_EQ(zem::test::lines_of(read_file(path())).size(), 10U);
  ASSERT_FALSE(enter(a, {"A 8"}).has_value());
  std::vector<std::string> lines = zem::test::lines_of(read_file(path()));
  EXPECT_EQ(lines, (std::vector<std::string>{"A 4", "A 5", "A 6", "A 7", "A 8"}));
  // Again, with B's line among the newest.
  write_file(path(), "shared 1\nshared 2\n");
  Editor c;
  Editor d;
  ASSERT_TRUE(c.use_history_file(str(path()), 5).ok());
  ASSERT_TRUE(d.use_history_file(str(path()), 5).ok());
  ASSERT_FALSE(enter(c, {"C 1", "C 2", "C 3", "C 4", "C 5", "C 6"}).has_value());
  ASSERT_FALSE(enter(d, {"D-precious"}).has_value());
  ASSERT_FALSE(enter(c, {"C 7"}).has_value());
  EXPECT_EQ(zem::test::lines_of(read_file(path())).size(), 10U);
  ASSERT_FALSE(enter(c, {"C 8"}).has_value());  // the eleventh line: the rewrite
  lines = zem::test::lines_of(read_file(path()));
  EXPECT_EQ(lines, (std::vector<std::string>{"C 5", "C 6", "D-precious", "C 7", "C 8"}));
  EXPECT_EQ(entries_of(c.record().history),
            ascii_entries({"C 8", "C 7", "D-precious", "C 6", "C 5"}));
  // D goes on from the file C wrote: its own line is not doubled, and its
  // rewrite keeps C's.
  ASSERT_FALSE(enter(d, {"D 1", "D 2", "D 3", "D 4", "D 5"}).has_value());
  ASSERT_FALSE(enter(c, {"C 10"}).has_value());
  ASSERT_TRUE(d.save_history().ok());
  lines = zem::test::lines_of(read_file(path()));
  EXPECT_EQ(lines, (std::vector<std::string>{"D 2", "D 3", "D 4", "D 5", "C 10"}));
  EXPECT_EQ(entries_of(d.record().history), ascii_entries({"C 10", "D 5", "D 4", "D 3", "D 2"}));
}

// An explicit save keeps other sessions' lines too, and what this session
// had in memory only.
TEST_F(HistoryFileTest, SaveMergesWithoutLosingEitherSide) {
  write_file(path(), "old\n");
  Editor a;
  Editor b;
  ASSERT_TRUE(a.use_history_file(str(path()), 100).ok());
  ASSERT_TRUE(b.use_history_file(str(path()), 100).ok());
  ASSERT_FALSE(enter(a, {"a 1"}).has_value());
  ASSERT_FALSE(enter(b, {"b 1"}).has_value());
  ASSERT_FALSE(enter(a, {"a 2"}).has_value());
  ASSERT_TRUE(b.save_history().ok());
  EXPECT_EQ(read_file(path()), "old\na 1\nb 1\na 2\n");
  EXPECT_EQ(entries_of(b.record().history), ascii_entries({"a 2", "b 1", "a 1", "old"}));
  ASSERT_TRUE(a.save_history().ok());
  EXPECT_EQ(read_file(path()), "old\na 1\nb 1\na 2\n");
  // The file removed under both: a save writes the history it holds.
  fs::remove(path());
  ASSERT_TRUE(a.save_history().ok());
  EXPECT_EQ(read_file(path()), "old\na 1\nb 1\na 2\n");
}

// Entries the program put in its history itself (as an add_history does,
// and a history set whole) are in no file yet: a save after another session
// wrote the file anew merges them with that file instead of dropping them.
TEST_F(HistoryFileTest, EntriesTheProgramAddedOutliveAnotherSessionsRewrite) {
  write_file(path(), "old 1\nold 2\n");
  Editor a;
  Editor b;
  ASSERT_TRUE(a.use_history_file(str(path()), 100).ok());
  ASSERT_TRUE(b.use_history_file(str(path()), 100).ok());
  a.record().history.insert(1, runes(U"a own"));
  ASSERT_FALSE(enter(b, {"b 1"}).has_value());
  ASSERT_TRUE(b.save_history().ok());
  ASSERT_TRUE(a.save_history().ok());
  EXPECT_EQ(zem::test::lines_of(read_file(path())),
            (std::vector<std::string>{"old 1", "old 2", "b 1", "a own"}));
  EXPECT_EQ(entries_of(a.record().history), ascii_entries({"a own", "b 1", "old 2", "old 1"}));
  // An entry changed in place is the program's too; the others the file
  // holds, and the newest three of the union are kept.
  Editor c;
  ASSERT_TRUE(c.use_history_file(str(path()), 3).ok());  // old 2, b 1, a own
  c.record().history[1].set(0, 'A');
  ASSERT_TRUE(b.save_history().ok());
  ASSERT_TRUE(c.save_history().ok());
  EXPECT_EQ(zem::test::lines_of(read_file(path())),
            (std::vector<std::string>{"b 1", "a own", "A own"}));
  // An entry added after a line ended, and another session's line appended
  // meanwhile: each once, whatever place the added one takes among them.
  write_file(path(), "old\n");
  Editor d;
  Editor e;
  ASSERT_TRUE(d.use_history_file(str(path()), 100).ok());
  ASSERT_TRUE(e.use_history_file(str(path()), 100).ok());
  ASSERT_FALSE(enter(d, {"d ended"}).has_value());
  d.record().history.insert(1, runes(U"d added"));
  ASSERT_FALSE(enter(e, {"e ended"}).has_value());
  ASSERT_TRUE(d.save_history().ok());
  std::vector<std::string> lines = zem::test::lines_of(read_file(path()));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"d added", "d ended", "e ended", "old"}));
  // Added after the session took another's file as its start (with a line
  // it ended), and saved before anyone wrote the file again.
  ASSERT_TRUE(e.save_history().ok());
  ASSERT_FALSE(enter(d, {"d after"}).has_value());
  d.record().history.insert(1, runes(U"d added after"));
  ASSERT_TRUE(d.save_history().ok());
  lines = zem::test::lines_of(read_file(path()));
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines.back(), "d added after");
}

// A file another program made anew can take the inode of the file this
// session loaded, once that one is gone (ext4 hands freed inodes out again at
// once): it is still a file written anew, not the old one with lines
// appended, and no line of it is read from the old one's offsets.
TEST_F(HistoryFileTest, AFileMadeAnewInTheOldOnesInodeIsANewFile) {
  std::string old_lines;
  for (int i = 0; i < 10; ++i) {
    old_lines += "old " + std::to_string(i) + "\n";
  }
  write_file(path(), old_lines);
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  ino_t loaded_inode = st.st_ino;
  Editor a;
  ASSERT_TRUE(a.use_history_file(str(path()), 100).ok());
  // Another program writes the file anew, beside it and renamed over it,
  // until the new one has the inode the loaded one had; longer, so that it
  // looks as if lines were appended.
  const std::vector<std::string> other = {"the other program's first line",
                                          "the other program's second line"};
  bool reused = false;
  for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
    write_file(path("new"), other[0] + "\n" + other[1] + "\n");
    ASSERT_EQ(rename(path("new").c_str(), path().c_str()), 0);
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    reused = st.st_ino == loaded_inode;
  }
  if (!reused) {
    GTEST_SKIP() << "the file system gave no freed inode out again";
  }
  ASSERT_GT(st.st_size, static_cast<off_t>(old_lines.size()));
  ASSERT_FALSE(enter(a, {"A 1"}).has_value());
  ASSERT_TRUE(a.save_history().ok());
  std::vector<std::string> want = other;
  want.push_back("A 1");
  EXPECT_EQ(zem::test::lines_of(read_file(path())), want);
  EXPECT_EQ(entries_of(a.record().history), ascii_entries({"A 1", other[1], other[0]}));
}

// Two sessions and a program that changes its history in memory, at random:
// after each save, the file holds exactly the saving session's history (what
// of it the file can hold), whichever way the rewrite went (lines copied from
// the old file or written anew, others' lines merged, entries left out).
TEST_F(HistoryFileTest, AfterEverySaveTheFileIsTheHistory) {
  std::mt19937 rng(99);
  Runes surrogate = runes(U"no place");
  surrogate.push(0xDFFF);
  auto file_can_hold = [&](const Array<Runes>& history) {
    Array<Runes> out;
    for (const Runes& e : entries_of(history)) {
      Array<char> ignored;
      if (!e.empty() && detail::escape_entry(e, ignored)) {
        out.push(e);
      }
    }
    return out;
  };
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    write_file(path(), "seed 1\nbad \xff\nseed 2\n");
    std::int32_t max = 2 + static_cast<std::int32_t>(rng() % 6);
    Editor a;
    Editor b;
    ASSERT_TRUE(a.use_history_file(str(path()), max).ok());
    ASSERT_TRUE(b.use_history_file(str(path()), max).ok());
    int n = 0;
    for (int step = 0; step < 60; ++step) {
      Editor& e = rng() % 3 == 0 ? b : a;
      Array<Runes>& h = e.record().history;
      switch (rng() % 9) {
        case 0:
        case 1:
        case 2:
          ASSERT_FALSE(enter(e, {rng() % 8 == 0 ? std::string() : "line " + std::to_string(++n)})
                           .has_value());
          break;
        case 3:
          if (h.len() > 2) {  // an entry changed in place
            std::int32_t slot =
                1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(h.len() - 2));
            if (!h[slot].empty()) {
              h[slot].set(0, 'X');
            }
          }
          break;
        case 4:
          if (h.len() > 3) {  // one dropped, or one the file cannot hold put in
            std::int32_t slot =
                1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(h.len() - 2));
            if (rng() % 2 == 0) {
              h.remove(slot, 1);
            } else {
              h.insert(slot, surrogate);
            }
          }
          break;
        case 5:
          if (h.len() > 2) {  // one replaced by an array of the program's own, with room to grow
            std::int32_t slot =
                1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(h.len() - 2));
            Runes fresh;
            for (char c : "own " + std::to_string(++n)) {
              fresh.push(c);
            }
            h[slot] = std::move(fresh);
          }
          break;
        case 6:
          if (h.len() > 2) {  // one grown in place, where it has room
            std::int32_t slot =
                1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(h.len() - 2));
            h[slot].push('+');
          }
          break;
        default: {
          ASSERT_TRUE(e.save_history().ok());
          Array<Runes> want = file_can_hold(e.record().history);
          ASSERT_EQ(entries_of(load(path())), want) << "step " << step;
        }
      }
    }
  }
}

// Sessions in processes of their own, all at once: each ends its lines and
// saves now and then; with room for every line, every line of every session
// is in the file at the end, once, in each session's order.
struct Crowd {
  int sessions;
  int lines;        // each session's
  int max_entries;  // kept
  int save_every;   // an explicit save after this many lines; 0 for none
};

std::string line_of(int session, int i) {
  return "s" + std::to_string(session) + " line " + std::to_string(i);
}

void run_crowd(const std::string& p, const Crowd& c) {
  auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  std::vector<harness::Process> children;
  for (int s = 0; s < c.sessions; ++s) {
    children.push_back(harness::spawn_function({}, [&, s] {
      std::this_thread::sleep_until(start);
      Editor e;
      if (!e.use_history_file(str(p), c.max_entries).ok()) {
        return 1;
      }
      for (int i = 0; i < c.lines; ++i) {
        if (enter(e, {line_of(s, i)}).has_value()) {
          return 2;
        }
        if (c.save_every > 0 && i % c.save_every == c.save_every - 1 && !e.save_history().ok()) {
          return 3;
        }
      }
      return 0;
    }));
  }
  for (harness::Process& child : children) {
    harness::Reaped r = child.wait(harness::deadline_in(std::chrono::seconds(60)));
    EXPECT_TRUE(r.exited_with(0)) << harness::describe_status(r);
  }
}

// Per session, the numbers of its lines in the file, in the file's order.
std::map<int, std::vector<int>> lines_by_session(const std::vector<std::string>& lines) {
  std::map<int, std::vector<int>> by;
  for (const std::string& l : lines) {
    int s = -1;
    int i = -1;
    EXPECT_EQ(std::sscanf(l.c_str(), "s%d line %d", &s, &i), 2) << l;
    by[s].push_back(i);
  }
  return by;
}

TEST_F(HistoryFileTest, SessionsAtOnceKeepEveryLine) {
  for (int sessions : {2, 10}) {
    SCOPED_TRACE(testing::Message() << sessions << " sessions");
    fs::remove(path());
    Crowd c{sessions, 60, 10000, 7};
    run_crowd(path(), c);
    std::vector<std::string> lines = zem::test::lines_of(read_file(path()));
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(sessions * c.lines));
    std::map<int, std::vector<int>> by = lines_by_session(lines);
    for (int s = 0; s < sessions; ++s) {
      std::vector<int> all(static_cast<std::size_t>(c.lines));
      for (int i = 0; i < c.lines; ++i) {
        all[static_cast<std::size_t>(i)] = i;
      }
      EXPECT_EQ(by[s], all) << "session " << s;
    }
    EXPECT_FALSE(load(path()).warning.has_value());
    EXPECT_EQ(files(), std::vector<std::string>{"history"});
  }
}

// With fewer entries kept than the sessions end, the periodic rewrites keep
// the newest lines: of each session, its last ones, with none missing
// between them, and at least max_entries of them in all.
TEST_F(HistoryFileTest, SessionsAtOnceKeepTheNewestLines) {
  for (int sessions : {2, 10}) {
    SCOPED_TRACE(testing::Message() << sessions << " sessions");
    fs::remove(path());
    Crowd c{sessions, 80, 30, 0};
    run_crowd(path(), c);
    std::vector<std::string> lines = zem::test::lines_of(read_file(path()));
    EXPECT_GE(lines.size(), static_cast<std::size_t>(c.max_entries));
    EXPECT_LE(lines.size(), static_cast<std::size_t>(2 * c.max_entries));
    std::map<int, std::vector<int>> by = lines_by_session(lines);
    for (const auto& [s, numbers] : by) {
      for (std::size_t k = 0; k < numbers.size(); ++k) {
        EXPECT_EQ(numbers[k], c.lines - static_cast<int>(numbers.size() - k))
            << "session " << s << ": a line lost before its last ones";
      }
    }
    EXPECT_EQ(files(), std::vector<std::string>{"history"});
  }
}

// A disk that fills while lines are appended (a tmpfs of 64 KiB when one can
// be mounted, a file size limit otherwise, or both): the failed appends are
// cut back, and the next start loads every line appended whole. Checked in
// the child, which alone sees its mount.
enum class Full { tmpfs, size_limit };

int fill_and_check(const std::string& p) {
  Editor e;
  if (!e.use_history_file(str(p), 100000).ok()) {
    return 10;
  }
  std::string expected;
  std::int32_t appended = 0;
  int failures = 0;
  for (int i = 0; i < 5000 && failures < 3; ++i) {
    std::string text = "line " + std::to_string(i) + " ";
    for (int k = 0; k < 30; ++k) {
      text += "\xc3\xa9";  // é: a cut in the middle of one leaves no UTF-8
    }
    if (enter(e, {text}).has_value()) {
      ++failures;
      continue;
    }
    expected += text + "\n";
    ++appended;
  }
  if (failures == 0) {
    return 11;  // the disk never filled
  }
  if (zem::test::read_file(p) != expected) {
    return 12;  // a torn line at the end
  }
  Editor next;
  zem::Result<std::int32_t> loaded = next.use_history_file(str(p), 100000);
  if (!loaded.ok() || loaded.value() != appended || next.history_warning().has_value()) {
    return 13;
  }
  return 0;
}

TEST_F(HistoryFileTest, FullDiskLeavesOnlyWholeLines) {
  for (Full how : {Full::tmpfs, Full::size_limit}) {
    SCOPED_TRACE(how == Full::tmpfs ? "tmpfs of 64 KiB" : "file size limit of 64 KiB");
    std::string small = path(how == Full::tmpfs ? "tmpfs" : "limited");
    fs::create_directory(small);
    harness::Process child = harness::spawn_function({}, [&] {
      if (how == Full::tmpfs) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
          return 77;  // no right to mount here
        }
      } else {
        rlimit limit{65536, 65536};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
          return 78;
        }
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      }
      return fill_and_check(small + "/history");
    });
    harness::Reaped r = child.wait(harness::deadline_in(std::chrono::seconds(60)));
    if (how == Full::tmpfs && r.exited_with(77)) {
      std::printf("(no tmpfs could be mounted: only the size limit is tried)\n");
      continue;
    }
    EXPECT_TRUE(r.exited_with(0)) << harness::describe_status(r);
  }
}

// A save of many chunks that meets a file size limit part way: the write of
// a later chunk fails while the one after it is being made, and that fails
// the save. The old file stays as it was, and no temporary is left.
TEST_F(HistoryFileTest, ASaveOfManyChunksThatFailsPartWayKeepsTheOldFile) {
  write_file(path(), "old\n");
  std::string p = path();
  harness::Process child = harness::spawn_function({}, [&] {
    rlimit limit{rlim_t{3} << 19, rlim_t{3} << 19};  // 1.5 MiB
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 78;
    }
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    Array<Runes> many;
    for (int i = 0; i < 100000; ++i) {
      std::string s = "entry number " + std::to_string(i) + " with some text after it";
      many.push(runes(std::u32string(s.begin(), s.end())));
    }
    zem::Result<std::int32_t> saved = detail::write_history_file(str(p), many, 100000);
    if (saved.ok()) {
      return 1;
    }
    return saved.error().message.view().find("cannot be saved (write)") == std::string::npos ? 2
                                                                                             : 0;
  });
  harness::Reaped r = child.wait(harness::deadline_in(std::chrono::seconds(60)));
  EXPECT_TRUE(r.exited_with(0)) << harness::describe_status(r);
  EXPECT_EQ(read_file(path()), "old\n");
  EXPECT_EQ(files(), std::vector<std::string>{"history"});
}

// Signals that end the process, sent while a save has its temporary file:
// the process still ends by the signal, and no temporary is left.
TEST_F(HistoryFileTest, SignalsDuringASaveLeaveNoTemporary) {
  Array<Runes> many;
  for (int i = 0; i < 20000; ++i) {
    std::string s = "entry number " + std::to_string(i) + " with some text after it";
    many.push(runes(std::u32string(s.begin(), s.end())));
  }
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(detail::write_history_file(str(path()), many, 100000).ok());
  auto save_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  std::mt19937 rng(4711);
  std::uniform_int_distribution<long> moment(0, 4 * save_us + 200);
  std::string p = path();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    for (int round = 0; round < 15; ++round) {
      SCOPED_TRACE(testing::Message() << "signal " << sig << ", round " << round);
      harness::Process saver = harness::spawn_function({}, [&] {
        Editor e;
        if (!e.use_history_file(str(p), 100000).ok()) {
          return 1;
        }
        for (;;) {
          if (!e.save_history().ok()) {
            return 2;
          }
        }
      });
      ASSERT_TRUE(saver.started()) << saver.error;
      usleep(static_cast<useconds_t>(moment(rng)));
      ::kill(saver.pid, sig);
      harness::Reaped r = saver.wait(harness::deadline_in());
      EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig)
          << harness::describe_status(r);
      ASSERT_EQ(files(), std::vector<std::string>{"history"});
      EXPECT_EQ(entries_of(load(p)).len(), 20000);
    }
  }
}

}  // namespace
}  // namespace extras_test
