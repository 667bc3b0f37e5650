// End-to-end: how zemline asks for its terminal's attributes to be set. The
// read enters and leaves raw mode once its output has drained (TCSADRAIN);
// the fatal and termination paths restore at once (TCSANOW), since a terminal
// whose output can no longer drain would otherwise keep the process from
// ending. A pseudo-terminal drains at once, so the calls themselves are
// recorded by a preloaded spy.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/e2e/pty_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace {

using e2e::PtyOptions;
using e2e::PtySession;

struct Ending {
  const char* name;
  int signal;           // sent while a line is edited; 0 to press Enter instead
  const char* actions;  // the optional-actions arguments, in order
};

class AttributeChanges : public ::testing::TestWithParam<Ending> {};

void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

using zem::test::read_file;

TEST_P(AttributeChanges, DrainInReadsAndNotOnTheWayOut) {
  const Ending& e = GetParam();
  zem::test::TempDir dir("zem-e2e-tcsetattr");
  ASSERT_TRUE(dir.made());
  const std::string log_path = dir.path() + "/log";

  PtyOptions o;
  o.argv = {ZEMLINE_PRELOADABLE_PATH};
  o.unset_env = {"ZEMCHILD"};
  o.env = {{"LD_PRELOAD", TCSETATTR_SPY_PATH}, {"ZEM_TCSETATTR_LOG", log_path}};
  // A sanitizer runtime insists on coming first among the loaded libraries.
  const char* asan = std::getenv("ASAN_OPTIONS");
  o.env.emplace_back("ASAN_OPTIONS",
                     std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  {
    PtySession s(o);
    ASSERT_TRUE(s.wait_for("asdf"));
    s.send("abc");
    ASSERT_TRUE(s.wait_row_cursor(1, "abc", {1, 3}));
    if (e.signal == 0) {
      s.send("\r");
    } else {
      ASSERT_EQ(kill(s.program_pid(), e.signal), 0);
    }
    e2e::ExitStatus st = s.wait_exit();
    EXPECT_FALSE(st.timed_out) << s.describe();
    EXPECT_TRUE(e2e::same_attrs(s.attrs(), s.attrs_at_start()));
  }
  EXPECT_EQ(read_file(log_path), e.actions);
}

constexpr char kDrained[] = {'0' + TCSADRAIN, '0' + TCSADRAIN, '\0'};
constexpr char kDrainedThenAtOnce[] = {'0' + TCSADRAIN, '0' + TCSANOW, '\0'};

INSTANTIATE_TEST_SUITE_P(Endings, AttributeChanges,
                         ::testing::Values(Ending{"Enter", 0, kDrained},
                                           Ending{"SIGTERM", SIGTERM, kDrainedThenAtOnce},
                                           Ending{"SIGSEGV", SIGSEGV, kDrainedThenAtOnce}),
                         [](const ::testing::TestParamInfo<Ending>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
