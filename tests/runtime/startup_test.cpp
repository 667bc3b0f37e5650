// The start-up values of module os: the copied arguments and the working
// directory.
#include "runtime/startup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/string.hpp"

namespace {

std::string bytes_of(zem::String s) {
  return std::string(s.view());
}

class OsArgsTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = os::args; }
  void TearDown() override { os::args = saved_; }

 private:
  zem::Array<zem::String> saved_;
};

TEST_F(OsArgsTest, OneEntryPerArgumentProgramFirst) {
  char program[] = "/usr/bin/zemline";
  char first[] = "--flag";
  char second[] = "";
  char* argv[] = {program, first, second, nullptr};
  os::init_os_args(3, argv);
  ASSERT_EQ(os::args.len(), 3);
  EXPECT_EQ(bytes_of(os::args[0]), "/usr/bin/zemline");
  EXPECT_EQ(bytes_of(os::args[1]), "--flag");
  EXPECT_EQ(bytes_of(os::args[2]), "");
}

TEST_F(OsArgsTest, EntriesAreIndependentCopies) {
  char program[] = "prog";
  char arg[] = "value";
  char* argv[] = {program, arg, nullptr};
  os::init_os_args(2, argv);
  ASSERT_EQ(os::args.len(), 2);
  EXPECT_NE(os::args[1].data(), arg);
  arg[0] = 'V';
  program[0] = 'P';
  EXPECT_EQ(bytes_of(os::args[0]), "prog");
  EXPECT_EQ(bytes_of(os::args[1]), "value");
}

TEST_F(OsArgsTest, LaterCallReplacesTheList) {
  char a[] = "a";
  char b[] = "b";
  char c[] = "c";
  char* three[] = {a, b, c, nullptr};
  os::init_os_args(3, three);
  char* one[] = {c, nullptr};
  os::init_os_args(1, one);
  ASSERT_EQ(os::args.len(), 1);
  EXPECT_EQ(bytes_of(os::args[0]), "c");
  os::init_os_args(0, one);
  EXPECT_EQ(os::args.len(), 0);
}

// Runs the test body in a directory of its own and comes back afterwards,
// whatever the body did to the working directory.
class GetwdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home_, 0);
    char pattern[] = "/tmp/zem-getwd-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  void TearDown() override {
    EXPECT_EQ(fchdir(home_), 0);
    close(home_);
    rmdir(base_.c_str());
  }

  std::string base_;

 private:
  int home_ = -1;
};

TEST_F(GetwdTest, GivesTheWorkingDirectory) {
  ASSERT_EQ(chdir(base_.c_str()), 0);
  char expected[PATH_MAX];
  ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
  zem::String wd = os::getwd();
  EXPECT_EQ(bytes_of(wd), expected);
  EXPECT_EQ(bytes_of(wd).find('\0'), std::string::npos);
}

TEST_F(GetwdTest, RemovedDirectoryGivesEmptyString) {
  ASSERT_EQ(chdir(base_.c_str()), 0);
  ASSERT_EQ(rmdir(base_.c_str()), 0);
  EXPECT_EQ(bytes_of(os::getwd()), "");
}

TEST_F(GetwdTest, PathLongerThanTheBufferGivesEmptyString) {
  // Nested directories whose full path exceeds 4096 bytes, entered one by
  // one (no single path given to the system is that long).
  ASSERT_EQ(chdir(base_.c_str()), 0);
  const std::string name(200, 'd');
  int depth = 0;
  for (; depth < 25; ++depth) {
    ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
    ASSERT_EQ(chdir(name.c_str()), 0);
  }
  zem::String wd = os::getwd();
  for (; depth > 0; --depth) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(name.c_str()), 0);
  }
  EXPECT_EQ(bytes_of(wd), "");
}

}  // namespace
