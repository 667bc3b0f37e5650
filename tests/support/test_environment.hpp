// The one way tests and fuzzers change what the editor talks to: the console's
// streams, the terminal on standard input, the screen's width and height, the
// longest line, the stop of Ctrl-Z, the fatal-error report and the C
// interface's one editor. Each change is
// undone, latest first, when the environment goes out of scope, so no test
// leaves one behind for the next. Header only: a test executable links just
// the libraries whose seams it uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "capi/seams.hpp"
#include "editor/seams.hpp"
#include "extras/seams.hpp"
#include "runtime/seams.hpp"
#include "terminal/seams.hpp"

namespace zem::test {

class TestEnvironment {
 public:
  TestEnvironment() = default;
  ~TestEnvironment() { restore(); }
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  // Undoes every change now, latest first.
  void restore() {
    while (!undo_.empty()) {
      undo_.back()();
      undo_.pop_back();
    }
  }

  // The console reads in and writes out and err; a null stream keeps the one
  // in force.
  void redirect_console(std::FILE* in, std::FILE* out, std::FILE* err = nullptr) {
    console::Streams saved = seams::console_streams();
    undo_.emplace_back([saved] { seams::set_console_streams(saved); });
    seams::set_console_streams({in != nullptr ? in : saved.in, out != nullptr ? out : saved.out,
                                err != nullptr ? err : saved.err});
  }

  // Every tcgetattr and tcsetattr goes to fake.
  void use_fake_terminal(term::termios::seams::FakeTerminal& fake) {
    term::termios::seams::FakeTerminal* saved = term::termios::seams::fake_terminal();
    undo_.emplace_back([saved] { term::termios::seams::use_fake_terminal(saved); });
    term::termios::seams::use_fake_terminal(&fake);
  }

  // get_screen_columns reports columns; with first, the next query reports
  // first, as after a resize between two queries.
  void set_screen_columns(std::int32_t columns, std::int32_t first = -1) {
    readline::seams::ScreenColumns saved = readline::seams::screen_columns();
    undo_.emplace_back([saved] { readline::seams::set_screen_columns(saved); });
    readline::seams::set_screen_columns({true, columns, first});
  }

  // The completion list of the extras layer takes the screen to have rows rows.
  void set_screen_rows(std::int32_t rows) {
    std::int32_t saved = readline::extras::seams::screen_rows();
    undo_.emplace_back([saved] { readline::extras::seams::set_screen_rows(saved); });
    readline::extras::seams::set_screen_rows(rows);
  }

  // The editor holds lines of at most longest code points.
  void limit_line(std::int32_t longest) {
    std::int32_t saved = readline::seams::longest_line();
    undo_.emplace_back([saved] { readline::seams::set_longest_line(saved); });
    readline::seams::set_longest_line(longest);
  }

  // Ctrl-Z calls hook instead of stopping the parent and the process.
  void on_stop(readline::seams::StopHook hook) {
    readline::seams::StopHook saved = readline::seams::stop_hook();
    undo_.emplace_back([saved] { readline::seams::set_stop_hook(saved); });
    readline::seams::set_stop_hook(hook);
  }

  // The C interface's editor, history, callbacks and modes as a process
  // starts with them, now and again when the environment goes (only for
  // executables that link the C interface).
  void fresh_c_api() {
    readline::capi::seams::reset();
    undo_.emplace_back([] { readline::capi::seams::reset(); });
  }

  // panic calls hook instead of reporting and exiting; the hook must not
  // return.
  void on_panic(seams::PanicHook hook) {
    seams::PanicHook saved = seams::panic_hook();
    undo_.emplace_back([saved] { seams::set_panic_hook(saved); });
    seams::set_panic_hook(hook);
  }

 private:
  std::vector<std::function<void()>> undo_;
};

}  // namespace zem::test
