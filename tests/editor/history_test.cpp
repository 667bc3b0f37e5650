// History navigation over a record kept for several reads: the slots, the
// copies in both directions, the empty-entry skipping, and what Up and Down
// draw or leave alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/editor/editor_test_support.hpp"

namespace editor_test {
namespace {

constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";
constexpr const char* kLeft = "\x1b[D";

class HistoryTest : public EditorTest {
 protected:
  // One read of the kept record, fed its own input; returns the line and
  // keeps what the read wrote in out_.
  Runes read(const std::string& input) { return read_on(record_, input, "> ", &out_); }

  // Finishes lines so that slots 1 and on hold them, newest first.
  void remember(const std::vector<std::string>& oldest_first) {
    for (const std::string& line : oldest_first) {
      read(line + "\r");
    }
  }

  Readline record_;
  std::string out_;
};

// The bytes of the commit redraw of a one-row line, and the newline after.
std::string committed(const std::string& line) {
  return "\x1b[1G\x1b[0J> " + line + "\n\x1b[1A\x1b[" + std::to_string(2 + line.size() + 1 + 1) +
         "G\n";
}

TEST_F(HistoryTest, UpOnAFreshRecordDoesNothing) {
  EXPECT_EQ(read(std::string(kUp) + "\x04"), runes(U""));
  // Only the prompt and the redraw of Ctrl-D.
  EXPECT_EQ(out_, "> " + one_row_redraw("> ", "", 2));
  EXPECT_EQ(record_.history_pos, 0);
}

TEST_F(HistoryTest, UpAndDownWalkBetweenTheEditedLineAndTheEntry) {
  remember({"abc"});
  ASSERT_EQ(record_.history.len(), 3);
  // "xy" with the caret on the "y"; Up shows "abc" with the caret at its end;
  // a second Up does nothing; Down brings "xy" back with the caret at its
  // end; a second Down does nothing. The digits mark where the caret was.
  Runes line =
      read("xy" + std::string(kLeft) + kUp + "1" + kUp + "2" + kDown + "3" + kDown + "4\r");
  EXPECT_EQ(line, runes(U"xy34\n"));
  EXPECT_EQ(out_, "> " + one_row_redraw("> ", "x", 3) + one_row_redraw("> ", "xy", 4) +
                      one_row_redraw("> ", "xy", 3) +     // Left
                      one_row_redraw("> ", "abc", 5) +    // Up
                      one_row_redraw("> ", "abc1", 6) +   // the second Up draws nothing
                      one_row_redraw("> ", "abc12", 7) +  //
                      one_row_redraw("> ", "xy", 4) +     // Down
                      one_row_redraw("> ", "xy3", 5) +    // the second Down draws nothing
                      one_row_redraw("> ", "xy34", 6) + committed("xy34"));
  // The recalled entry was edited as a copy.
  EXPECT_EQ(history_of(record_), (std::vector<std::u32string>{U"xy", U"xy34", U"abc", U""}));
}

TEST_F(HistoryTest, EditsOfARecalledLineAreDroppedWhenMovingOn) {
  remember({"abc"});
  EXPECT_EQ(read(std::string(kUp) + "d" + kDown + kUp + "\r"), runes(U"abc\n"));
  EXPECT_EQ(record_.history[2], runes(U"abc"));
}

TEST_F(HistoryTest, DownReturnsTheLineAsItWasWhenUpLeftIt) {
  remember({"abc"});
  // After Up, Down, more typing and Up again, slot 0 holds the longer line.
  EXPECT_EQ(read(std::string("x") + kUp + kDown + "y" + kUp + kDown + "\r"), runes(U"xy\n"));
}

TEST_F(HistoryTest, WalkingDeeperKeepsTheTypedLineForTheWayBack) {
  remember({"old", "new"});
  // Only leaving slot 0 saves the typed line: passing from one entry to an
  // older one must not put the entry in its place.
  EXPECT_EQ(read(std::string("typed") + kUp + kUp + kDown + kDown + "\r"), runes(U"typed\n"));
  EXPECT_EQ(record_.history[3], runes(U"old"));
}

TEST_F(HistoryTest, EntriesAreNewestFirstAndKeepEmptyAndRepeatedLines) {
  remember({"one", "", "two", "two"});
  EXPECT_EQ(history_of(record_),
            (std::vector<std::u32string>{U"", U"two", U"two", U"", U"one", U""}));
  // Up stops at the oldest line; the trailing empty slot is never shown.
  std::string ups;
  for (int i = 0; i < 8; ++i) {
    ups += kUp;
  }
  EXPECT_EQ(read(ups + "!\r"), runes(U"one!\n"));
  EXPECT_EQ(record_.history_pos, 4);
}

TEST_F(HistoryTest, EmptyEntryIsShownWhenNotSkipped) {
  remember({"abc", ""});
  EXPECT_EQ(read(std::string("q") + kUp + "x\r"), runes(U"x\n"));
  EXPECT_NE(out_.find(one_row_redraw("> ", "", 2)), std::string::npos);
}

TEST_F(HistoryTest, SkippingPassesOverAnEmptyEntryToTheNextLine) {
  remember({"abc", ""});  // slot 1 empty, slot 2 "abc"
  record_.skip_empty_history = true;
  EXPECT_EQ(read(std::string(kUp) + "\r"), runes(U"abc\n"));
  EXPECT_EQ(record_.history_pos, 2);
}

TEST_F(HistoryTest, SkippingAtTheOldestEntryMovesWithoutDrawing) {
  remember({"", "abc"});  // slot 1 "abc", slot 2 empty
  record_.skip_empty_history = true;
  // The second Up moves to the empty slot 2 and shows nothing new, so the
  // following Down lands on "abc" again, not on the edited line.
  EXPECT_EQ(read(std::string(kUp) + kUp + kDown + "\r"), runes(U"abc\n"));
  EXPECT_EQ(out_, "> " + one_row_redraw("> ", "abc", 5) + one_row_redraw("> ", "abc", 5) +
                      committed("abc"));
  EXPECT_EQ(record_.history_pos, 1);
}

TEST_F(HistoryTest, DownShowsEmptyEntriesEvenWhenSkipping) {
  remember({"def", "", "abc"});  // slots: "abc", "", "def"
  record_.skip_empty_history = true;
  EXPECT_EQ(read(std::string(kUp) + kUp + kDown + "\r"), runes(U"\n"));
  EXPECT_EQ(record_.history_pos, 2);
}

TEST_F(HistoryTest, EndedLinesAreStoredAsCopies) {
  Runes first = read("abc\r");
  EXPECT_EQ(first, runes(U"abc\n"));
  EXPECT_EQ(record_.history[1], runes(U"abc"));
  Runes second = read("de\x04");  // Ctrl-D also stores the line
  EXPECT_EQ(second, runes(U"de"));
  EXPECT_EQ(record_.history[1], runes(U"de"));
  EXPECT_EQ(record_.history[2], runes(U"abc"));
}

TEST_F(HistoryTest, EachReadStartsFromAnEmptyEditedLine) {
  remember({"abc"});
  // The first read's Up left slot 0 holding "typed"; the next read empties it.
  read(std::string("typed") + kUp + "\x04");
  EXPECT_EQ(record_.history[0], runes(U"typed"));
  EXPECT_EQ(read("\r"), runes(U"\n"));
  EXPECT_EQ(record_.history[0], runes(U""));
}

TEST_F(HistoryTest, NavigationRedrawsWithoutATerminal) {
  fake_.is_terminal = false;
  remember({"abc"});
  EXPECT_EQ(read(std::string(kUp) + "\n"), runes(U"abc\n"));
  EXPECT_EQ(out_, "> " + one_row_redraw("> ", "abc", 5));
}

}  // namespace
}  // namespace editor_test
