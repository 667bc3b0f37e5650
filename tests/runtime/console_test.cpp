// The console writers and key-byte input over in-memory streams: what reaches
// each stream, in which order, and when it is flushed.
#include "runtime/console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/input_buffer.hpp"
#include "runtime/string.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/test_environment.hpp"

namespace zem {
namespace {

using test::CapturedConsole;

String bytes(const std::string& b) {
  return String::copy_of(b);
}

// Standard output and standard error writing into one log, one entry per
// chunk handed on by a flush, so that the order across the two streams shows.
class InterleavedConsole {
 public:
  InterleavedConsole() {
    out_ = open(&out_sink_);
    err_ = open(&err_sink_);
    env_.redirect_console(nullptr, out_, err_);
  }
  ~InterleavedConsole() {
    env_.restore();  // the console's own streams back before these close
    std::fclose(out_);
    std::fclose(err_);
  }
  InterleavedConsole(const InterleavedConsole&) = delete;
  InterleavedConsole& operator=(const InterleavedConsole&) = delete;

  const std::vector<std::string>& log() const { return log_; }

 private:
  struct Sink {
    std::vector<std::string>* log;
    const char* name;
  };
  static ssize_t record(void* cookie, const char* buf, size_t size) {
    auto* sink = static_cast<Sink*>(cookie);
    sink->log->push_back(std::string(sink->name) + std::string(buf, size));
    return static_cast<ssize_t>(size);
  }
  static std::FILE* open(Sink* sink) {
    std::FILE* f = fopencookie(sink, "w", {nullptr, record, nullptr, nullptr});
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);  // only flushes hand bytes on
    return f;
  }

  std::vector<std::string> log_;
  Sink out_sink_{&log_, "out:"};
  Sink err_sink_{&log_, "err:"};
  std::FILE* out_;
  std::FILE* err_;
  test::TestEnvironment env_;
};

TEST(Print, WritesExactBytesAndNeverFlushes) {
  const std::string texts[] = {"a", "asdf\n", std::string("\0x\0", 3), "\xff\xfe\x80", "\x1b[0J"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    CapturedConsole console;
    print(bytes(text));
    EXPECT_EQ(console.pending(), text);
    EXPECT_TRUE(console.chunks().empty());
    println(bytes(text));
    EXPECT_EQ(console.pending(), text + text + "\n");
    EXPECT_TRUE(console.chunks().empty());  // a newline flushes nothing either
    EXPECT_EQ(console.out(), text + text + "\n");
    EXPECT_EQ(console.err(), "");
  }
}

TEST(Print, EmptyStringWritesNothingAndPrintlnOfItANewline) {
  CapturedConsole console;
  print("");
  print(String());
  EXPECT_EQ(console.pending(), "");
  EXPECT_EQ(console.out(), "");
  EXPECT_TRUE(console.chunks().empty());

  println("");
  EXPECT_EQ(console.pending(), "\n");
  EXPECT_EQ(console.out(), "\n");
}

TEST(Print, FlushStdoutHandsOnEverythingPendingAsOneChunk) {
  CapturedConsole console;
  print("one ");
  println("two");
  print("three");
  flush_stdout();
  ASSERT_EQ(console.chunks().size(), 1u);
  EXPECT_EQ(console.chunks()[0], "one two\nthree");
  EXPECT_EQ(console.pending(), "");
  flush_stdout();  // nothing pending: no empty chunk
  EXPECT_EQ(console.chunks().size(), 1u);
}

TEST(EPrint, FlushesStandardOutputBeforeWritingTheReport) {
  InterleavedConsole console;
  print("prompt");
  eprint("ZEM panic: ");
  eprintln("boom");
  print("after");
  EXPECT_EQ(console.log(),
            (std::vector<std::string>{"out:prompt", "err:ZEM panic: ", "err:boom\n"}));
  flush_stdout();
  EXPECT_EQ(console.log().back(), "out:after");
}

TEST(EPrint, FlushesWhatStandardErrorHeldBeforeItsOwnText) {
  for (bool newline : {false, true}) {
    SCOPED_TRACE(newline ? "eprintln" : "eprint");
    InterleavedConsole console;
    print("out");
    _write_buf_to_fd(2, "held", 4);  // buffered on stderr, not yet flushed
    EXPECT_TRUE(console.log().empty());
    if (newline) {
      eprintln("text");
    } else {
      eprint("text");
    }
    EXPECT_EQ(console.log(), (std::vector<std::string>{"out:out", "err:held",
                                                       newline ? "err:text\n" : "err:text"}));
  }
}

TEST(EPrint, EmptyTextStillFlushesStandardOutput) {
  InterleavedConsole console;
  print("x");
  eprint("");
  EXPECT_EQ(console.log(), (std::vector<std::string>{"out:x"}));
  eprintln("");
  EXPECT_EQ(console.log(), (std::vector<std::string>{"out:x", "err:\n"}));
}

TEST(WriteBufToFd, NonPositiveLengthWritesNothing) {
  for (int fd : {1, 2}) {
    for (int len : {0, -1, -1000}) {
      SCOPED_TRACE(testing::Message() << "fd " << fd << " len " << len);
      CapturedConsole console;
      _write_buf_to_fd(fd, "abc", len);
      EXPECT_EQ(console.pending(), "");
      EXPECT_EQ(console.out(), "");
      EXPECT_EQ(console.err(), "");
    }
  }
}

TEST(WriteBufToFd, DescriptorTwoIsStandardErrorAnyOtherStandardOutput) {
  struct Case {
    int fd;
    bool to_stderr;
  };
  const Case cases[] = {{2, true},   {1, false},  {0, false},    {3, false},
                        {-1, false}, {-2, false}, {1000, false}, {-2147483647 - 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fd);
    CapturedConsole console;
    _write_buf_to_fd(c.fd, "abcdef", 3);  // exactly len bytes, not up to a NUL
    EXPECT_EQ(console.out(), c.to_stderr ? "" : "abc");
    EXPECT_EQ(console.err(), c.to_stderr ? "abc" : "");
  }
}

TEST(WriteBufToFd, WritelnAddsOneNewlineAlsoToNothing) {
  CapturedConsole console;
  _writeln_to_fd(1, "ab", 2);
  _writeln_to_fd(1, "zz", 0);
  _writeln_to_fd(2, "error", 5);
  EXPECT_EQ(console.out(), "ab\n\n");
  EXPECT_EQ(console.err(), "error\n");
}

TEST(WriteBufToFd, LongTextArrivesWholeAndInOrder) {
  std::string text;
  for (int i = 0; i < 300000; ++i) {
    text.push_back(static_cast<char>('a' + i % 26));
  }
  CapturedConsole console;
  _write_buf_to_fd(1, text.data(), static_cast<int>(text.size()));
  EXPECT_EQ(console.out(), text);
}

// A stream whose writes take at most `take` bytes at a time (nothing when take
// is 0 or negative, which the C library sees as a failed write), until it has
// been called `give_in_after` times; then it takes everything. A writer that
// kept retrying a stream that takes nothing would end up at the give-in and
// show up in `accepted`, instead of hanging the test.
struct StubbornSink {
  ssize_t take;
  int give_in_after;
  int calls = 0;
  std::string accepted{};
  char buffer[64] = {};  // the stream's own buffer when it is buffered

  static ssize_t write(void* cookie, const char* buf, size_t size) {
    auto* sink = static_cast<StubbornSink*>(cookie);
    ++sink->calls;
    ssize_t n = static_cast<ssize_t>(size);
    if (sink->calls < sink->give_in_after && sink->take < n) {
      n = sink->take;
    }
    if (n > 0) {
      sink->accepted.append(buf, static_cast<size_t>(n));
    }
    return n;
  }
};

std::FILE* open_stubborn(StubbornSink* sink, bool buffered) {
  std::FILE* f = fopencookie(sink, "w", {nullptr, StubbornSink::write, nullptr, nullptr});
  if (buffered) {
    std::setvbuf(f, sink->buffer, _IOFBF, sizeof sink->buffer);
  } else {
    std::setvbuf(f, nullptr, _IONBF, 0);
  }
  return f;
}

TEST(WriteBufToFd, StreamThatTakesNothingEndsTheAttempt) {
  constexpr int kGiveIn = 1000;
  const std::string text(200, 'q');  // more than the buffered stream holds
  for (ssize_t take : {ssize_t{0}, ssize_t{-1}}) {
    for (bool buffered : {false, true}) {
      for (int fd : {1, 2}) {
        SCOPED_TRACE(testing::Message()
                     << "write returns " << take << (buffered ? ", buffered" : ", unbuffered")
                     << ", fd " << fd);
        StubbornSink sink{take, kGiveIn};
        std::FILE* f = open_stubborn(&sink, buffered);
        {
          zem::test::TestEnvironment redirect;
          redirect.redirect_console(nullptr, f, f);
          _write_buf_to_fd(fd, text.data(), static_cast<int>(text.size()));
        }
        EXPECT_GE(sink.calls, 1);  // it did try
        EXPECT_LT(sink.calls, kGiveIn) << "the writer kept retrying a stream that takes nothing";
        EXPECT_EQ(sink.accepted, "");
        std::fclose(f);
      }
    }
  }
}

TEST(WriteBufToFd, StreamThatTakesAFewBytesAtATimeGetsThemAll) {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text.push_back(static_cast<char>('0' + i % 10));
  }
  StubbornSink sink{7, 1 << 30};
  std::FILE* f = open_stubborn(&sink, false);
  {
    zem::test::TestEnvironment redirect;
    redirect.redirect_console(nullptr, f);
    _write_buf_to_fd(1, text.data(), static_cast<int>(text.size()));
  }
  EXPECT_EQ(sink.accepted, text);
  std::fclose(f);
}

TEST(WriteBufToFd, FullDeviceEndsTheAttempt) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) {
    GTEST_SKIP() << "no /dev/full here";
  }
  std::setvbuf(full, nullptr, _IONBF, 0);
  const std::string text(5000, 'z');
  {
    zem::test::TestEnvironment redirect;
    redirect.redirect_console(nullptr, full, full);
    // Returning at all is the test: a retrying writer never would.
    _write_buf_to_fd(1, text.data(), static_cast<int>(text.size()));
    _write_buf_to_fd(2, text.data(), static_cast<int>(text.size()));
    print("more");
    eprintln("report");
  }
  EXPECT_NE(std::ferror(full), 0);
  std::fclose(full);
}

TEST(InputCharacter, GivesEveryByteValueThenMinusOneAtEnd) {
  std::string input;
  for (int b = 0; b < 256; ++b) {
    input.push_back(static_cast<char>(b));
  }
  input += std::string("\xff\x00\x80\x00", 4);  // a few values once more
  CapturedConsole console(input);
  for (int b = 0; b < 256; ++b) {
    ASSERT_EQ(input_character(), b);
  }
  EXPECT_EQ(input_character(), 255);
  EXPECT_EQ(input_character(), 0);
  EXPECT_EQ(input_character(), 128);
  EXPECT_EQ(input_character(), 0);
  EXPECT_EQ(input_character(), -1);
  EXPECT_EQ(input_character(), -1);  // and stays at the end
}

TEST(InputCharacter, EmptyInputIsAtItsEndAtOnce) {
  CapturedConsole console("");
  EXPECT_EQ(input_character(), -1);
  EXPECT_EQ(input_character(), -1);
}

}  // namespace
}  // namespace zem
