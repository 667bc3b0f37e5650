// End-to-end helpers for running the zemline program as a plain child
// process on the process harness: standard streams of a chosen kind, input
// fed and output collected under a deadline, the child reaped (and killed when
// the deadline passes).
#pragma once

#include <string>
#include <vector>

#include "tests/harness/process.hpp"
#include "tests/support/text.hpp"

namespace e2e {

using harness::bytes;
using harness::Clock;
using harness::Deadline;
using harness::deadline_in;
using harness::describe_status;
using harness::Ended;
using harness::finish;
using harness::into;
using harness::kDefaultWait;
using harness::milliseconds_until;
using harness::Reaped;
using harness::Sink;
using harness::Source;
using zem::test::lines_of;

// file: a regular file holding the text given to start, read from its start.
enum class Stdin { pipe, directory, closed, file };
// nonblocking_pipe: a pipe whose write end (the program's) is O_NONBLOCK.
enum class Stdout { pipe, nonblocking_pipe, dev_full, closed };

// A started program and the test's ends of its streams (in, out, err).
using Child = harness::Process;

// zemline (or another program) started with the given arguments and kinds of
// standard input and output; standard error is always a pipe. A failure to
// start is a test failure (and a Child that has not started).
Child start(Stdin in_kind, Stdout out_kind, const std::vector<std::string>& args = {},
            const char* program = ZEMLINE_PATH, const std::string& file_text = {});

}  // namespace e2e
