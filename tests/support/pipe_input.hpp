// Standard input from a pipe the test writes into as it goes: unlike input
// in memory, a read of it waits, so that timeouts take real time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace zem::test {

class PipeInput {
 public:
  PipeInput() {
    if (pipe(fds_) == 0) {
      in_ = fdopen(fds_[0], "r");
    }
  }
  ~PipeInput() {
    if (in_ != nullptr) {
      std::fclose(in_);
    }
    if (fds_[1] >= 0) {
      close(fds_[1]);
    }
  }
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;
  bool ok() const { return in_ != nullptr; }
  std::FILE* stream() const { return in_; }
  void write(const std::string& bytes) const {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
  std::FILE* in_ = nullptr;
};

}  // namespace zem::test
