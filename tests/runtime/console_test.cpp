// Console output and key-byte input: what reaches each stream, and when it is
// flushed, over in-memory streams put in place of the process's own.
#include "runtime/console.hpp"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/string.hpp"
#include "tests/support/console_capture.hpp"

namespace zem {
namespace {

using test::CapturedConsole;

std::string all_bytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

TEST(PrintTest, NeverFlushes) {
  CapturedConsole console;
  print("abc");
  println("def");
  EXPECT_TRUE(console.chunks().empty());
  EXPECT_EQ(console.pending(), "abcdef\n");
}

TEST(PrintTest, EmptyStrings) {
  CapturedConsole console;
  print("");
  EXPECT_EQ(console.pending(), "");
  EXPECT_EQ(console.out(), "");
  println("");
  EXPECT_EQ(console.pending(), "\n");
  EXPECT_EQ(console.out(), "\n");
  EXPECT_EQ(console.err(), "");
}

TEST(PrintTest, WritesExactlyTheBytes) {
  CapturedConsole console;
  std::string bytes = all_bytes();
  print(String::copy_of(bytes));
  println(String::copy_of(std::string_view("a\0b", 3)));
  EXPECT_EQ(console.out(), bytes + std::string("a\0b\n", 4));
  EXPECT_EQ(console.err(), "");
}

TEST(PrintTest, FlushStdoutHandsOnOneChunk) {
  CapturedConsole console;
  print("ab");
  println("c");
  flush_stdout();
  EXPECT_EQ(console.chunks(), (std::vector<std::string>{"abc\n"}));
  EXPECT_EQ(console.pending(), "");
  flush_stdout();  // nothing pending: no further chunk
  EXPECT_EQ(console.chunks().size(), 1u);
}

// Standard output and standard error that record, in one log, every chunk
// either of them hands on, so that the order of the two can be checked.
class OrderedConsole {
 public:
  using Log = std::vector<std::pair<char, std::string>>;

  OrderedConsole() {
    out_ = open_recorder(&out_sink_);
    err_ = open_recorder(&err_sink_);
    redirect_ = new console::ConsoleRedirect(nullptr, out_, err_);
  }
  ~OrderedConsole() {
    delete redirect_;
    std::fclose(out_);
    std::fclose(err_);
  }
  OrderedConsole(const OrderedConsole&) = delete;
  OrderedConsole& operator=(const OrderedConsole&) = delete;

  const Log& log() const { return log_; }

 private:
  struct Sink {
    Log* log;
    char stream;
  };

  static ssize_t record(void* cookie, const char* buf, size_t size) {
    auto* sink = static_cast<Sink*>(cookie);
    sink->log->emplace_back(sink->stream, std::string(buf, size));
    return static_cast<ssize_t>(size);
  }

  static std::FILE* open_recorder(Sink* sink) {
    cookie_io_functions_t io{nullptr, record, nullptr, nullptr};
    std::FILE* f = fopencookie(sink, "w", io);
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    return f;
  }

  Log log_;
  Sink out_sink_{&log_, 'o'};
  Sink err_sink_{&log_, 'e'};
  std::FILE* out_;
  std::FILE* err_;
  console::ConsoleRedirect* redirect_;
};

TEST(EprintTest, FlushesStdoutFirstThenWritesAndFlushesStderr) {
  OrderedConsole console;
  print("out1 ");
  eprint("err1");
  print("out2");
  eprintln("err2");
  EXPECT_EQ(console.log(),
            (OrderedConsole::Log{{'o', "out1 "}, {'e', "err1"}, {'o', "out2"}, {'e', "err2\n"}}));
}

TEST(EprintTest, PendingStderrGoesOutBeforeTheReport) {
  // Bytes written to standard error without a flush come before the report,
  // and everything standard output held comes before both.
  OrderedConsole console;
  print("text");
  _write_buf_to_fd(2, "early ", 6);
  eprintln("report");
  EXPECT_EQ(console.log(),
            (OrderedConsole::Log{{'o', "text"}, {'e', "early "}, {'e', "report\n"}}));
}

TEST(EprintTest, EmptyStrings) {
  OrderedConsole console;
  print("x");
  eprint("");
  EXPECT_EQ(console.log(), (OrderedConsole::Log{{'o', "x"}}));
  eprintln("");
  EXPECT_EQ(console.log(), (OrderedConsole::Log{{'o', "x"}, {'e', "\n"}}));
}

TEST(WriteBufTest, DescriptorChoosesTheStream) {
  struct Case {
    int fd;
    bool to_stderr;
  };
  const Case cases[] = {{1, false}, {2, true}, {0, false}, {-1, false}, {3, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fd);
    CapturedConsole console;
    _write_buf_to_fd(c.fd, "bytes", 5);
    EXPECT_EQ(console.out(), c.to_stderr ? "" : "bytes");
    EXPECT_EQ(console.err(), c.to_stderr ? "bytes" : "");
  }
}

TEST(WriteBufTest, LengthOfZeroOrLessWritesNothing) {
  for (int fd : {1, 2}) {
    for (int len : {0, -1, -1000}) {
      SCOPED_TRACE(testing::Message() << "fd " << fd << " len " << len);
      CapturedConsole console;
      _write_buf_to_fd(fd, "abc", len);
      EXPECT_EQ(console.out(), "");
      EXPECT_EQ(console.err(), "");
    }
  }
}

TEST(WriteBufTest, WritesOnlyLenBytesAndDoesNotFlush) {
  CapturedConsole console;
  _write_buf_to_fd(1, "abcdef", 3);
  EXPECT_TRUE(console.chunks().empty());
  EXPECT_EQ(console.pending(), "abc");
}

TEST(WriteBufTest, WritelnAddsTheNewline) {
  CapturedConsole console;
  _writeln_to_fd(1, "ab", 2);
  _writeln_to_fd(1, "zz", 0);
  _writeln_to_fd(2, "cd", 2);
  EXPECT_EQ(console.out(), "ab\n\n");
  EXPECT_EQ(console.err(), "cd\n");
}

// An unbuffered standard output whose "device" takes at most `per_call` bytes
// a call (0: none), or fails (-1), for its first `refusals` calls, and then
// takes everything.
class StubbornStream {
 public:
  StubbornStream(ssize_t per_call, int refusals) : per_call_(per_call), refusals_(refusals) {
    cookie_io_functions_t io{nullptr, write, nullptr, nullptr};
    stream_ = fopencookie(this, "w", io);
    std::setvbuf(stream_, nullptr, _IONBF, 0);
  }
  ~StubbornStream() { std::fclose(stream_); }
  StubbornStream(const StubbornStream&) = delete;
  StubbornStream& operator=(const StubbornStream&) = delete;

  std::FILE* stream() const { return stream_; }
  const std::string& accepted() const { return accepted_; }
  int calls() const { return calls_; }

 private:
  static ssize_t write(void* cookie, const char* buf, size_t size) {
    auto* self = static_cast<StubbornStream*>(cookie);
    ++self->calls_;
    if (self->calls_ > self->refusals_) {
      self->accepted_.append(buf, size);
      return static_cast<ssize_t>(size);
    }
    if (self->per_call_ <= 0) {
      return self->per_call_;
    }
    size_t taken = std::min(size, static_cast<size_t>(self->per_call_));
    self->accepted_.append(buf, taken);
    return static_cast<ssize_t>(taken);
  }

  ssize_t per_call_;
  int refusals_;
  std::FILE* stream_;
  std::string accepted_;
  int calls_ = 0;
};

TEST(WriteBufTest, StreamThatAcceptsNothingEndsTheAttempt) {
  // The stream gives in after many refusals; a writer that retried a stream
  // that takes nothing would get there and deliver the bytes.
  constexpr int kRefusals = 1000;
  for (ssize_t refusal : {0, -1}) {
    for (int fd : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "write returns " << refusal << ", fd " << fd);
      StubbornStream device(refusal, kRefusals);
      console::ConsoleRedirect redirect(nullptr, device.stream(), device.stream());
      _write_buf_to_fd(fd, "abcdef", 6);
      EXPECT_EQ(device.accepted(), "");
      EXPECT_LT(device.calls(), 10);
    }
  }
}

TEST(WriteBufTest, PartialWritesAreContinued) {
  constexpr int kAlways = 1 << 30;
  StubbornStream device(3, kAlways);
  console::ConsoleRedirect redirect(nullptr, device.stream());
  _write_buf_to_fd(1, "abcdefghij", 10);
  EXPECT_EQ(device.accepted(), "abcdefghij");
  EXPECT_GE(device.calls(), 4);
}

TEST(WriteBufDeathTest, FullDeviceDoesNotHang) {
  // /dev/full takes no byte ever. The alarm ends a writer that loops, which
  // then fails the expectation instead of hanging the suite.
  EXPECT_EXIT(
      {
        alarm(60);
        std::FILE* full = std::fopen("/dev/full", "w");
        if (full == nullptr) {
          std::_Exit(3);
        }
        std::setvbuf(full, nullptr, _IONBF, 0);
        console::ConsoleRedirect redirect(nullptr, full, full);
        _write_buf_to_fd(1, "abc", 3);
        _write_buf_to_fd(2, "abc", 3);
        print("abc");
        eprintln("abc");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(InputCharacterTest, GivesEveryByteThenEndOfInput) {
  std::string bytes = all_bytes();
  CapturedConsole console(bytes + bytes);
  for (int round = 0; round < 2; ++round) {
    for (int expected = 0; expected < 256; ++expected) {
      ASSERT_EQ(input_character(), expected) << "round " << round;
    }
  }
  EXPECT_EQ(input_character(), -1);
  EXPECT_EQ(input_character(), -1);  // and stays there
}

TEST(InputCharacterTest, EmptyInput) {
  CapturedConsole console("");
  EXPECT_EQ(input_character(), -1);
}

TEST(InputCharacterTest, ReadErrorIsEndOfInput) {
  // A stream that cannot be read at all (opened for writing only).
  std::FILE* write_only = std::fopen("/dev/null", "w");
  ASSERT_NE(write_only, nullptr);
  {
    console::ConsoleRedirect redirect(write_only, nullptr);
    EXPECT_EQ(input_character(), -1);
  }
  std::fclose(write_only);
}

}  // namespace
}  // namespace zem
