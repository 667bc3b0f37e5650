#include "tests/e2e/process.hpp"

#include <gtest/gtest.h>

namespace e2e {

Child start(Stdin in_kind, Stdout out_kind, const std::vector<std::string>& args,
            const char* program, const std::string& file_text) {
  using Kind = harness::Stream::Kind;
  harness::Spawn how;
  how.argv.push_back(program);
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  switch (in_kind) {
    case Stdin::pipe:
      how.in.kind = Kind::pipe;
      break;
    case Stdin::directory:
      how.in.kind = Kind::directory;
      break;
    case Stdin::closed:
      how.in.kind = Kind::closed;
      break;
    case Stdin::file:
      how.in = {Kind::text, file_text, -1};
      break;
  }
  switch (out_kind) {
    case Stdout::pipe:
      how.out.kind = Kind::pipe;
      break;
    case Stdout::nonblocking_pipe:
      how.out.kind = Kind::nonblocking_pipe;
      break;
    case Stdout::dev_full:
      how.out.kind = Kind::dev_full;
      break;
    case Stdout::closed:
      how.out.kind = Kind::closed;
      break;
  }
  how.err.kind = Kind::pipe;
  Child child = harness::spawn(how);
  if (!child.started()) {
    ADD_FAILURE() << "could not start " << program << ": " << child.error;
  }
  return child;
}

}  // namespace e2e
