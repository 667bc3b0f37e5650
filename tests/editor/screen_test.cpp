// Ctrl-L and Ctrl-Z: the bytes of a clear and redraw, and the suspend's
// choice of whom to stop, the terminal given back around the stop, and the
// redraws after it.
#include <gtest/gtest.h>
#include <sys/single_threaded.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/session.hpp"
#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

using ScreenTest = EditorTest;

TEST_F(ScreenTest, ClearScreenFromTheFirstRow) {
  Readline r = editing(U"abc", 3);
  zem::test::CapturedConsole console;
  r.clear_screen();
  EXPECT_EQ(console.out(), "\x1b[1;1H\x1b[H\x1b[J" + one_row_redraw("> ", "abc", 5));
  // Each sequence went out on its own.
  ASSERT_GE(console.chunks().size(), 2u);
  EXPECT_EQ(console.chunks()[0], "\x1b[1;1H");
  EXPECT_EQ(console.chunks()[1], "\x1b[H\x1b[J");
  EXPECT_EQ(r.caret_row, 0);
  EXPECT_EQ(r.text, runes(U"abc"));
  EXPECT_EQ(r.caret, 3);
}

TEST_F(ScreenTest, ClearScreenFromTheThirdRowMovesUpAsBefore) {
  zem::test::TestEnvironment width;
  width.set_screen_columns(10);
  const std::u32string line = U"abcdefghijklmnopqrstuvwxy";  // three rows
  Readline r = editing(line, 25);
  r.caret_row = 2;
  zem::test::CapturedConsole console;
  r.clear_screen();
  EXPECT_EQ(console.out(),
            "\x1b[1;1H\x1b[H\x1b[J\x1b[2A\x1b[1G\x1b[0J> abcdefghijklmnopqrstuvwxy\x1b[8G");
  EXPECT_EQ(r.caret_row, 2);
}

TEST_F(ScreenTest, CtrlLInAReadRedrawsAndGoesOn) {
  zem::test::CapturedConsole console(
      "ab\x0c"
      "c\r");
  Readline r;
  readline::Result<Runes> line = r.read_line_utf8("> ");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value(), runes(U"abc\n"));
  EXPECT_NE(console.out().find("\x1b[1;1H\x1b[H\x1b[J" + one_row_redraw("> ", "ab", 4)),
            std::string::npos);
}

// What the stop hook saw when suspend called it.
struct StopSeen {
  bool stop_parent;
  bool raw_active;
  Termios attrs;
  int sets;
};
std::vector<StopSeen> g_stops;
FakeTerminal* g_watched_terminal = nullptr;
const Readline* g_watched_record = nullptr;
// Attributes a shell leaves on the terminal while the process is stopped.
std::optional<Termios> g_attrs_on_continue;

void record_stop(bool stop_parent) {
  g_stops.push_back(StopSeen{stop_parent, g_watched_record->raw_active, g_watched_terminal->attrs,
                             g_watched_terminal->sets});
  if (g_attrs_on_continue.has_value()) {
    g_watched_terminal->attrs = *g_attrs_on_continue;
  }
}

// ZEMCHILD as a test sets it, put back afterwards.
class ScopedZemchild {
 public:
  explicit ScopedZemchild(std::optional<std::string> value) {
    if (const char* old = std::getenv("ZEMCHILD"); old != nullptr) {
      saved_ = old;
    }
    set(value);
  }
  ~ScopedZemchild() { set(saved_); }
  ScopedZemchild(const ScopedZemchild&) = delete;
  ScopedZemchild& operator=(const ScopedZemchild&) = delete;

 private:
  static void set(const std::optional<std::string>& value) {
    if (value.has_value()) {
      setenv("ZEMCHILD", value->c_str(), 1);
    } else {
      unsetenv("ZEMCHILD");
    }
  }
  std::optional<std::string> saved_;
};

class SuspendTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    g_stops.clear();
    g_attrs_on_continue.reset();
    g_watched_terminal = &fake_;
    env_.on_stop(&record_stop);
  }
  void TearDown() override {
    g_watched_terminal = nullptr;
    g_watched_record = nullptr;
    EditorTest::TearDown();
  }
};

TEST_F(SuspendTest, OnlyExactlyTrueStopsTheParent) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"", false},      {"TRUE", false},  {"True", false},
      {"1", false},          {"true ", false}, {" true", false}, {"true", true},
  };
  for (const auto& [value, stops_parent] : cases) {
    SCOPED_TRACE(value.has_value() ? "\"" + *value + "\"" : std::string("unset"));
    ScopedZemchild env(value);
    g_stops.clear();
    Readline r = editing(U"abc", 1);
    g_watched_record = &r;
    zem::test::CapturedConsole console;
    r.suspend();
    ASSERT_EQ(g_stops.size(), 1u);
    EXPECT_EQ(g_stops[0].stop_parent, stops_parent);
  }
}

TEST_F(SuspendTest, OnATerminalRawModeIsLeftForTheStopAndEnteredAgain) {
  ScopedZemchild env(std::nullopt);
  zem::test::TestEnvironment width;
  width.set_screen_columns(10);
  const std::u32string line = U"abcdefghijklmnopqrstuvwxy";
  Readline r = editing(line, 25);
  r.caret_row = 2;
  r.history.insert(1, runes(U"old"));
  r.history_pos = 1;
  r.overwrite_on = true;
  g_watched_record = &r;
  r.enable_raw_mode();
  ASSERT_TRUE(r.raw_active);
  const Termios raw = fake_.attrs;
  ASSERT_FALSE(same_attrs(raw, cooked_attrs()));
  // The shell changes the terminal while the process is stopped.
  Termios changed_by_shell = cooked_attrs();
  changed_by_shell.c_oflag = 0x0004;
  g_attrs_on_continue = changed_by_shell;

  zem::test::CapturedConsole console;
  r.suspend();

  ASSERT_EQ(g_stops.size(), 1u);
  EXPECT_FALSE(g_stops[0].raw_active);
  EXPECT_TRUE(same_attrs(g_stops[0].attrs, cooked_attrs()));  // given back before the stop
  EXPECT_EQ(g_stops[0].sets, 2);
  // Raw again afterwards, over the attributes found on continuing.
  EXPECT_TRUE(r.raw_active);
  EXPECT_TRUE(r.interactive);
  EXPECT_EQ(fake_.sets, 3);
  EXPECT_TRUE(same_attrs(r.saved_attrs, changed_by_shell));
  EXPECT_EQ(fake_.attrs.c_oflag, 0x0005);  // ONLCR as the shell left it, and OPOST
  EXPECT_EQ(fake_.attrs.c_lflag, raw.c_lflag);
  // One redraw, from the start of a fresh row: the shell printed meanwhile,
  // and moving up from wherever it left the cursor would write over that.
  // A row of spaces goes to the next row unless the cursor stood at its
  // start; the redraw's column move and erase take them away.
  EXPECT_EQ(console.out(),
            std::string(10, ' ') + "\x1b[1G\x1b[0J> abcdefghijklmnopqrstuvwxy\x1b[8G");
  // The editing state is as it was.
  EXPECT_EQ(r.text, runes(line));
  EXPECT_EQ(r.caret, 25);
  EXPECT_EQ(r.caret_row, 2);
  EXPECT_EQ(r.history_pos, 1);
  EXPECT_TRUE(r.overwrite_on);
  ASSERT_EQ(r.history.len(), 3);
  EXPECT_EQ(r.history[1], runes(U"old"));
}

TEST_F(SuspendTest, WithoutATerminalOneRedraw) {
  ScopedZemchild env(std::nullopt);
  fake_.is_terminal = false;
  Readline r = editing(U"abc", 1);
  g_watched_record = &r;
  zem::test::CapturedConsole console;
  r.suspend();
  ASSERT_EQ(g_stops.size(), 1u);
  EXPECT_EQ(g_stops[0].sets, 0);  // nothing to give back
  EXPECT_FALSE(r.interactive);
  EXPECT_FALSE(r.raw_active);
  EXPECT_EQ(console.out(), one_row_redraw("> ", "abc", 3));
  EXPECT_EQ(r.text, runes(U"abc"));
  EXPECT_EQ(r.caret, 1);
}

TEST_F(SuspendTest, CtrlZInAReadKeepsTheLine) {
  ScopedZemchild env("true");
  zem::test::CapturedConsole console(
      "ab\x1a"
      "c\r");
  Readline r;
  g_watched_record = &r;
  readline::Result<Runes> line = r.read_line_utf8("> ");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value(), runes(U"abc\n"));
  ASSERT_EQ(g_stops.size(), 1u);
  EXPECT_TRUE(g_stops[0].stop_parent);
  EXPECT_TRUE(same_attrs(g_stops[0].attrs, cooked_attrs()));
  // The read ends with the terminal as it found it.
  EXPECT_TRUE(same_attrs(fake_.attrs, cooked_attrs()));
  EXPECT_FALSE(r.raw_active);
}

// The read's drawing lock, as another thread finds it while the stop of a
// Ctrl-Z (inside the key) is under way: true when that thread could take it.
const readline::Readline* g_locked_record = nullptr;
std::optional<bool> g_lock_was_free;
void probe_lock(bool) {
  std::thread other([] {
    readline::detail::Session* s = readline::detail::session_of(*g_locked_record);
    if (s == nullptr) {
      return;
    }
    bool free = s->lock.try_lock();
    if (free) {
      s->lock.unlock();
    }
    g_lock_was_free = free;
  });
  other.join();
}

// In a process with threads besides the reading one, a key of a read without
// a layer is carried out holding the read's drawing lock, so that no other
// thread draws (print_above, hide, show) in the middle of it; so is a key of
// a read with a layer, which runs code of its own.
TEST_F(EditorTest, AKeyIsCarriedOutHoldingTheLockOnceThereAreThreads) {
  std::thread([] {}).join();  // the process has had a second thread
  class Layer : public readline::ReadHooks {
   public:
    bool on_key(Readline&, const readline::Key&, readline::ReadStep&) override { return false; }
    void on_redraw(const Readline&, readline::View&) override {}
    bool passes_text() const override { return true; }
  } layer;
  env_.on_stop(&probe_lock);
  for (bool with_layer : {false, true}) {
    SCOPED_TRACE(with_layer ? "with a layer" : "without a layer");
    zem::test::CapturedConsole console("", zem::test::CapturedConsole::Input::open_pipe);
    Readline r;
    g_locked_record = &r;
    g_lock_was_free.reset();
    r.start_read("> ", with_layer ? &layer : nullptr);
    console.feed("a\x1a");
    ASSERT_EQ(r.read_key(), readline::ReadStep::editing);
    ASSERT_EQ(r.read_key(), readline::ReadStep::editing);
    r.end_read();
    ASSERT_TRUE(g_lock_was_free.has_value());
    EXPECT_FALSE(*g_lock_was_free);
  }
}

// A layer's on_key that starts a thread in a process of one thread: the key
// was taken holding the lock all the same, so the new thread finds it held.
// In a process of its own, which has had no other thread.
TEST_F(EditorTest, AKeyOfAReadWithALayerHoldsTheLockInAProcessOfOneThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (__libc_single_threaded == 0) {
          std::_Exit(2);  // not what this looks at
        }
        class Layer : public readline::ReadHooks {
         public:
          bool on_key(Readline& r, const readline::Key&, readline::ReadStep&) override {
            g_locked_record = &r;
            probe_lock(false);
            return false;
          }
          void on_redraw(const Readline&, readline::View&) override {}
          bool passes_text() const override { return true; }
        } layer;
        zem::test::CapturedConsole console("a", zem::test::CapturedConsole::Input::pipe);
        Readline r;
        r.start_read("> ", &layer);
        (void)r.read_key();
        r.end_read();
        std::_Exit(g_lock_was_free.value_or(true) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace editor_test
