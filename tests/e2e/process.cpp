/*
 * Maps the two stream kinds and the argument list onto one harness spawn, and reports a failed
 * start as a test failure while still handing back the child.
 */
#include "tests/e2e/process.hpp"

#include <gtest/gtest.h>

namespace e2e {

Child start(Stdin in_kind, Stdout out_kind, const std::vector<std::string>& args,
            const char* program, const std::string& file_text) {
  using Kind = harness::Stream::Kind;
  harness::Spawn how;
  // The program's path becomes argv[0], so args holds only what follows it.
  how.argv.push_back(program);
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  // In the order of the enumerations.
  constexpr Kind kInKinds[] = {Kind::pipe, Kind::directory, Kind::closed, Kind::text};
  constexpr Kind kOutKinds[] = {Kind::pipe, Kind::nonblocking_pipe, Kind::dev_full, Kind::closed};
  how.in = {kInKinds[static_cast<int>(in_kind)], file_text, -1};
  how.out.kind = kOutKinds[static_cast<int>(out_kind)];
  how.err.kind = Kind::pipe;
  Child child = harness::spawn(how);
  if (!child.started()) {
    ADD_FAILURE() << "could not start " << program << ": " << child.error;
  }
  return child;
}

}  // namespace e2e
