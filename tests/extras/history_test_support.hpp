// Shared by the history file's tests: a folder of each test's own, reading
// and writing its files, entries from UTF-32 literals, and lines ended
// through an editor as a program would end them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "extras/extras.hpp"
#include "extras/internal.hpp"
#include "tests/editor/editor_test_support.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/text.hpp"

namespace extras_test {

using editor_test::runes;
using readline::Array;
using readline::Runes;
using readline::extras::Editor;
using zem::String;
namespace detail = readline::extras::detail;
namespace fs = std::filesystem;

// The entries of a load, newest first.
inline Array<Runes> entries_of(const detail::LoadedHistory& loaded) {
  Array<Runes> out;
  for (std::int32_t slot = 1; slot + 1 < loaded.slots.len(); ++slot) {
    out.push(loaded.slots[slot]);
  }
  return out;
}

// The entries of a record's history, newest first.
inline Array<Runes> entries_of(const Array<Runes>& history) {
  Array<Runes> out;
  for (std::int32_t slot = 1; slot + 1 < history.len(); ++slot) {
    out.push(history[slot]);
  }
  return out;
}

inline Array<Runes> entries(std::initializer_list<std::u32string> newest_first) {
  Array<Runes> out;
  for (const std::u32string& e : newest_first) {
    out.push(runes(e));
  }
  return out;
}

// Entries of plain ASCII text, newest first.
inline Array<Runes> ascii_entries(const std::vector<std::string>& newest_first) {
  Array<Runes> out;
  for (const std::string& e : newest_first) {
    out.push(runes(std::u32string(e.begin(), e.end())));
  }
  return out;
}

// The record's slots around entries given newest first.
inline Array<Runes> slots_of(const Array<Runes>& newest_first) {
  Array<Runes> slots;
  slots.push(Runes());
  for (const Runes& e : newest_first) {
    slots.push(e);
  }
  slots.push(Runes());
  return slots;
}

inline String str(const std::string& s) {
  return String::copy_of(s);
}

inline void write_file(const std::string& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Ends each of lines with Enter through the editor, one read each, as a
// program reading from a pipe would; the editor's failure to keep the file
// after the last of them, if any.
inline std::optional<zem::Error> enter(Editor& e, const std::vector<std::string>& lines) {
  std::string input;
  for (const std::string& l : lines) {
    input += l + "\n";
  }
  zem::test::CapturedConsole console(input);
  std::optional<zem::Error> failed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    zem::Result<String> line = e.read_line("> ");
    EXPECT_TRUE(line.ok());
    if (e.history_error().has_value() && !failed.has_value()) {
      failed = e.history_error();
    }
  }
  return failed;
}

// A folder of a test's own, removed afterwards; the editor's stand-ins of the
// editor tests, off a terminal (nothing is drawn).
class HistoryFileTest : public editor_test::EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    fake_.is_terminal = false;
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

  static std::string read_file(const std::string& p) { return zem::test::read_file(p); }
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
  // The file's entries, newest first, and its warning, as a new session
  // would load them.
  detail::LoadedHistory load(const std::string& p, std::int32_t max = 1 << 20) const {
    zem::Result<detail::LoadedHistory> loaded = detail::read_history_file(str(p), max);
    EXPECT_TRUE(loaded.ok()) << loaded.error().message.view();
    return loaded.ok() ? loaded.value() : detail::LoadedHistory();
  }

  zem::test::TempDir folder_{"zem-history"};
  std::string dir_;  // folder_'s path
  mode_t saved_umask_ = 0;
};

}  // namespace extras_test
