// The C interface's seam for tests: its one editor and its settings made
// anew, as a process starts with them. Not installed. Tests reach it through
// the test environment (tests/support/test_environment.hpp).
#pragma once

namespace readline::capi::seams {

// Ends an edit under way and replaces the editor, its history, callbacks and
// modes by fresh ones.
void reset();

}  // namespace readline::capi::seams
