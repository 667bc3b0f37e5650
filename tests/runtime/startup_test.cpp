// The start-up values of module os: the argument copies and the working
// directory. start_runtime itself (heap start, order of the steps) runs in the
// real program and is covered by the end-to-end tests.
#include "runtime/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string str(zem::String s) {
  return std::string(s.view());
}

// Keeps os::args as the test found it.
class OsArgs : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = os::args; }
  void TearDown() override { os::args = saved_; }

 private:
  zem::Array<zem::String> saved_;
};

TEST_F(OsArgs, TwoArgumentsGiveThreeEntriesProgramPathFirst) {
  char program[] = "/usr/local/bin/zemline";
  char first[] = "--colour";
  char second[] = "two words";
  char* argv[] = {program, first, second, nullptr};
  os::init_os_args(3, argv);
  ASSERT_EQ(os::args.len(), 3);
  EXPECT_EQ(str(os::args[0]), "/usr/local/bin/zemline");
  EXPECT_EQ(str(os::args[1]), "--colour");
  EXPECT_EQ(str(os::args[2]), "two words");
}

TEST_F(OsArgs, EntriesAreCopiesIndependentOfTheVector) {
  char program[] = "prog";
  char first[] = "abc";
  char second[] = "";
  char* argv[] = {program, first, second, nullptr};
  os::init_os_args(3, argv);
  for (std::int32_t i = 0; i < 3; ++i) {
    EXPECT_NE(os::args[i].data(), argv[i]) << "entry " << i << " points into argv";
  }
  program[0] = 'X';
  first[1] = 'Y';
  argv[1] = second;
  EXPECT_EQ(str(os::args[0]), "prog");
  EXPECT_EQ(str(os::args[1]), "abc");
  EXPECT_EQ(str(os::args[2]), "");
  EXPECT_EQ(os::args[2].len(), 0);
}

TEST_F(OsArgs, ACallReplacesTheEarlierList) {
  char a[] = "a";
  char b[] = "b";
  char* argv[] = {a, b, nullptr};
  os::init_os_args(2, argv);
  zem::Array<zem::String> kept = os::args;
  os::init_os_args(1, argv);
  ASSERT_EQ(os::args.len(), 1);
  EXPECT_EQ(str(os::args[0]), "a");
  ASSERT_EQ(kept.len(), 2);  // a copy taken earlier is a list of its own
  EXPECT_EQ(str(kept[1]), "b");
  os::init_os_args(0, argv);
  EXPECT_EQ(os::args.len(), 0);
}

TEST_F(OsArgs, ArgumentsKeepTheirBytes) {
  char utf8[] = "h\xc3\xa9\xe2\x82\xac";
  char high[] = "\xff\x80\x01";
  char* argv[] = {utf8, high, nullptr};
  os::init_os_args(2, argv);
  ASSERT_EQ(os::args.len(), 2);
  EXPECT_EQ(str(os::args[0]), "h\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(str(os::args[1]), "\xff\x80\x01");
}

// Changes into a fresh directory for the test and back afterwards.
class InTemporaryDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char* here = getcwd(nullptr, 0);
    ASSERT_NE(here, nullptr);
    home_ = here;
    std::free(here);
    std::string pattern = ::testing::TempDir() + "zem_getwd_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    char* real = getcwd(nullptr, 0);  // TempDir may pass through a symlink
    ASSERT_NE(real, nullptr);
    real_dir_ = real;
    std::free(real);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(home_.c_str()), 0);
    rmdir(dir_.c_str());  // already gone in one test
  }

  std::string home_;
  std::string dir_;
  std::string real_dir_;
};

TEST_F(InTemporaryDirectory, GetwdIsTheWorkingDirectory) {
  zem::String wd = os::getwd();
  EXPECT_EQ(str(wd), real_dir_);
  EXPECT_EQ(wd.len(), static_cast<std::int32_t>(real_dir_.size()));  // no NUL padding
  ASSERT_EQ(chdir(".."), 0);
  EXPECT_EQ(str(wd), real_dir_);  // a copy, not a view of a reused buffer
  EXPECT_EQ(str(os::getwd()), real_dir_.substr(0, real_dir_.rfind('/')));
}

TEST_F(InTemporaryDirectory, GetwdIsEmptyWhenTheDirectoryIsGone) {
  ASSERT_EQ(rmdir(real_dir_.c_str()), 0);
  zem::String wd = os::getwd();
  EXPECT_TRUE(wd.empty());
  EXPECT_EQ(wd.len(), 0);
}

TEST_F(InTemporaryDirectory, GetwdOfADeepPathUpToItsLimit) {
  // Nest directories until the path is just over 4096 bytes: getwd works on a
  // buffer of 4096, so a path that fills it (with its NUL) must give "".
  std::string path = real_dir_;
  const std::string step(200, 'd');
  while (path.size() + 1 + step.size() + 2 < 4095) {
    ASSERT_EQ(mkdir(step.c_str(), 0700), 0);
    ASSERT_EQ(chdir(step.c_str()), 0);
    path += "/" + step;
  }
  EXPECT_EQ(str(os::getwd()), path);
  // Grow to exactly 4095 bytes (the largest that fits with its NUL), then to
  // 4096.
  const std::string last(4095 - path.size() - 1, 'e');
  ASSERT_EQ(mkdir(last.c_str(), 0700), 0);
  ASSERT_EQ(chdir(last.c_str()), 0);
  EXPECT_EQ(str(os::getwd()), path + "/" + last);
  ASSERT_EQ(mkdir("f", 0700), 0);
  ASSERT_EQ(chdir("f"), 0);
  EXPECT_EQ(str(os::getwd()), "");
  // Clean up from the inside out.
  ASSERT_EQ(chdir(".."), 0);
  rmdir("f");
  ASSERT_EQ(chdir(".."), 0);
  rmdir(last.c_str());
  while (true) {
    char* here = getcwd(nullptr, 0);
    ASSERT_NE(here, nullptr);
    std::string now = here;
    std::free(here);
    if (now == real_dir_) {
      break;
    }
    ASSERT_EQ(chdir(".."), 0);
    rmdir(step.c_str());
  }
}

}  // namespace
