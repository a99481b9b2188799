/*
 * Tests the line output of StdOutLogger and the way Logger streams assemble lines. The
 * StdOutLogger tests use FileLogger to write to a temporary file, or to a pipe that SlowPipeReader
 * drains slowly. They check that lines come out whole and in order when threads and loggers share
 * one output, including a non-blocking output that runs full. The Logger tests use CapturingLogger
 * and check the escaping of control bytes, the cut of over-long lines, the lifetime of unended
 * lines kept per thread and logger, level filtering, per-thread line assembly, shared format
 * flags, and holding the logger as a lock.
 */
#include "platform/talis/Logger.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/talis/StdOutLogger.h"
#include "platform/talis/tests/CapturingLogger.h"
#include "testing/ScopedTempDir.h"

namespace Corvane::TalisFramework {
namespace {

// A StdOutLogger writing to a file of the test's own.
class FileLogger : public StdOutLogger {
 public:
  // Reaches StdOutLogger's protected constructor, so that a test can point a logger at a file or
  // pipe of its own instead of standard output.
  FileLogger(const char* loggerName, int withTimestamps, LogType maxLevel, int outputFd)
      : StdOutLogger(loggerName, withTimestamps, maxLevel, outputFd) {}
};

// "YYYY-MM-DD HH:MM:SS.uuuuuu"
bool IsTimeStamp(const std::string& text) {
  // 'd' marks a position that must hold a digit, every other character must match as written, and
  // the length must be exactly 26.
  const std::string shape = "dddd-dd-dd dd:dd:dd.dddddd";
  if (text.size() != shape.size()) {
    return false;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) {
      return false;
    }
  }
  return true;
}

class StdOutLoggerTest : public ::testing::Test {
 protected:
  // O_APPEND puts every write at the current end of the file, so lines from several loggers and
  // threads never overwrite each other.
  StdOutLoggerTest() : path(dir.File("log")) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  ~StdOutLoggerTest() override { close(fd); }

  // Reads the file back line by line, with the line ends removed.
  std::vector<std::string> Lines() const {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // Declared before `path`, so the directory exists when the constructor takes the file name from
  // it.
  Corvane::Testing::ScopedTempDir dir{"talis-logger"};
  std::string path;
  int fd = -1;
};

TEST_F(StdOutLoggerTest, WholeLinesStayWholeWhenEightThreadsWrite) {
  // 8 threads times 400 lines gives 3200 lines, each of which must come out whole and in its
  // thread's order.
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  {
    // The logger lives in its own block, so every thread has joined and the logger is gone before
    // the file is read.
    FileLogger logger("stress", 1, Logger::Detail, fd);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&logger, t] {
        // Each thread has its own filler length and letter (thread 3 writes 43 'd's), so a line
        // that mixes two threads' text fails the filler check.
        const std::string filler(40 + t, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          // Several insertions per line, as real callers write them.
          logger.infoStream << "thread " << t << " line " << i << ' ' << filler << std::endl;
        }
      });
    }
    for (std::thread& writer : writers) {
      writer.join();
    }
  }
  std::vector<int> nextLine(kThreads, 0);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), lines.size());
  for (const std::string& line : lines) {
    // The first 26 characters are the stamp; the rest starts with the blank between stamp and
    // name.
    ASSERT_TRUE(IsTimeStamp(line.substr(0, 26))) << line;
    std::istringstream fields(line.substr(26));
    std::string name, level, threadWord, lineWord, filler, rest;
    int t = -1;
    int i = -1;
    // Split at whitespace into "stress", "INFO:", "thread", t, "line", i and the filler, with
    // anything left over going into `rest`.
    fields >> name >> level >> threadWord >> t >> lineWord >> i >> filler >> rest;
    ASSERT_EQ("stress INFO: thread line", name + " " + level + " " + threadWord + " " + lineWord)
        << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Each thread's lines must appear in the order written: the first line seen for thread t must
    // be 0, the next 1, and so on.
    EXPECT_EQ(nextLine[t]++, i) << line;
    EXPECT_EQ(std::string(40 + t, static_cast<char>('a' + t)), filler) << line;
    // Nothing may follow the filler, so a line glued to another fails here.
    EXPECT_EQ("", rest) << line;
  }
}

TEST_F(StdOutLoggerTest, LinesCarryNameLevelAndOptionalStamp) {
  {
    // Several loggers share one descriptor, and their lines land in the file in call order.
    FileLogger stamped("driver", 1, Logger::Detail, fd);
    stamped.errorStream << "broken" << std::endl;
    FileLogger plain("driver", 0, Logger::Detail, fd);
    // A '\n' at the end of an insertion ends the line just as std::endl does.
    plain.warningStream << "careful\n";
    plain.noticeStream << "note" << std::endl;
    plain.infoStream << "info" << std::endl;
    plain.detailStream << "detail" << std::endl;
    // An empty name drops the name and its blank, leaving only "INFO: anonymous".
    FileLogger nameless("", 0, Logger::Detail, fd);
    nameless.infoStream << "anonymous" << std::endl;
  }
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(6u, lines.size());
  EXPECT_TRUE(IsTimeStamp(lines[0].substr(0, 26))) << lines[0];
  // The stamped line keeps the blank after the 26-character stamp, hence the leading space.
  EXPECT_EQ(" driver ERROR: broken", lines[0].substr(26));
  EXPECT_EQ("driver WARN: careful", lines[1]);
  EXPECT_EQ("driver NOTICE: note", lines[2]);
  EXPECT_EQ("driver INFO: info", lines[3]);
  EXPECT_EQ("driver DETAIL: detail", lines[4]);
  EXPECT_EQ("INFO: anonymous", lines[5]);
}

// Reads everything written to a pipe until its last writer closes, in small pieces with
// a pause between them: a reader slower than the writers, so the pipe runs full.
class SlowPipeReader {
 public:
  SlowPipeReader() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    readFd = fds[0];
    writeFd = fds[1];
    // The smallest pipe: a line longer than one page cannot go in with one copy.
    fcntl(writeFd, F_SETPIPE_SZ, 4096);
    // The reader runs until read returns 0 (every write end closed) or fails. Each piece of up to
    // 512 bytes is followed by a 100 µs sleep, so writers keep finding the pipe full.
    reader = std::thread([this] {
      char piece[512];
      for (;;) {
        const ssize_t count = read(readFd, piece, sizeof piece);
        if (count <= 0) {
          break;
        }
        text.append(piece, static_cast<std::size_t>(count));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  }
  // The write end is closed first so the reader sees end of input and the join can finish; after
  // Lines() the thread has already been joined, hence the joinable check.
  ~SlowPipeReader() {
    CloseWriteEnd();
    if (reader.joinable()) {
      reader.join();
    }
    close(readFd);
  }

  int WriteFd() const { return writeFd; }

  // Closes the write end and returns the lines read, each without its line end; a last
  // piece without a line end is returned as a line too.
  std::vector<std::string> Lines() {
    // Closing the write end is what ends the reader's loop, and `text` is read only after the
    // join, once the reader thread no longer touches it.
    CloseWriteEnd();
    reader.join();
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
      lines.push_back(line);
    }
    return lines;
  }

 private:
  void CloseWriteEnd() {
    // The check keeps a second call, from the destructor after Lines(), from closing the same
    // number again.
    if (writeFd >= 0) {
      close(writeFd);
      writeFd = -1;
    }
  }

  int readFd = -1;
  int writeFd = -1;
  std::string text;
  std::thread reader;
};

TEST(StdOutLoggerPipeTest, ANonBlockingOutputLosesNoPartOfALine) {
  SlowPipeReader pipe;
  // O_NONBLOCK on the write end makes write return EAGAIN whenever the pipe is full, which the
  // logger has to wait out to keep each line whole.
  ASSERT_EQ(0, fcntl(pipe.WriteFd(), F_SETFL, fcntl(pipe.WriteFd(), F_GETFL) | O_NONBLOCK));
  constexpr int kLines = 100;
  // Each line is a little over 1000 bytes, so 100 lines are far more than the 4096-byte pipe
  // holds, and the writer keeps meeting a full pipe.
  const std::string filler(1000, 'n');
  {
    FileLogger logger("nb", 0, Logger::Detail, pipe.WriteFd());
    for (int i = 0; i < kLines; ++i) {
      logger.infoStream << i << ' ' << filler << std::endl;
    }
  }
  const std::vector<std::string> lines = pipe.Lines();
  ASSERT_EQ(static_cast<std::size_t>(kLines), lines.size());
  for (int i = 0; i < kLines; ++i) {
    // Every line must be there, in order and complete; a dropped remainder would shorten a line or
    // glue it to the next.
    ASSERT_EQ("nb INFO: " + std::to_string(i) + ' ' + filler, lines[i]);
  }
}

TEST(StdOutLoggerPipeTest, TwoLoggersNeverTearEachOthersLongLines) {
  SlowPipeReader pipe;
  constexpr int kThreads = 4;
  constexpr int kLines = 30;
  // Each line is longer than the pipe takes in one piece, but within the line cap.
  const std::size_t fillerSize = Logger::kMaxLineText - 8;
  {
    // Both loggers write to one descriptor and so share its process-wide output mutex; their long
    // lines, written in several pieces, must not interleave.
    FileLogger first("one", 0, Logger::Detail, pipe.WriteFd());
    FileLogger second("two", 0, Logger::Detail, pipe.WriteFd());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        // Even-numbered threads use "one" and odd ones "two", so two threads write to each logger
        // at once.
        Logger& logger = t % 2 == 0 ? static_cast<Logger&>(first) : second;
        // The line text is the digit, a blank and the filler, which makes kMaxLineText - 6 bytes,
        // so nothing is cut.
        const std::string filler(fillerSize, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          logger.infoStream << t << ' ' << filler << std::endl;
        }
      });
    }
    for (std::thread& writer : writers) {
      writer.join();
    }
  }
  const std::vector<std::string> lines = pipe.Lines();
  ASSERT_EQ(static_cast<std::size_t>(kThreads * kLines), lines.size());
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(": ");
    ASSERT_NE(std::string::npos, colon) << line.substr(0, 80);
    ASSERT_LT(colon + 3, line.size()) << line.substr(0, 80);
    // The thread number is the single digit after "INFO: "; with 4 threads it is 0 to 3.
    const int t = line[colon + 2] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 80);
    // The whole line is compared, so any piece of another line inside it fails.
    ASSERT_EQ(std::string(t % 2 == 0 ? "one" : "two") + " INFO: " + std::to_string(t) + ' ' +
                  std::string(fillerSize, static_cast<char>('a' + t)),
              line)
        << line.substr(0, 80);
  }
}

TEST(LoggerTest, ControlCharactersAreEscapedSoALineStaysOneLine) {
  struct Case {
    std::string written;  // one insertion, then std::endl unless it ends in a line end
    std::string logged;
  };
  // A line end that ends an insertion ends the line and is dropped. Every other control byte,
  // inner line ends included, is written as \n, \t, \r or \xHH, while backslashes and UTF-8 pass
  // through. For example, in "two\n\n" the last line end ends the line and the first becomes "\n".
  const Case cases[] = {
      {"a\nb", "a\\nb"},  // a line end inside one insertion is part of the text
      {"two\n\n", "two\\n"},
      {"ends\n", "ends"},  // a line end that ends the insertion ends the line
      {"tab\there\r", "tab\\there\\r"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[31mred\x07\x7f", "\\x1b[31mred\\x07\\x7f"},
      {"back\\slash \\n", "back\\slash \\n"},                    // a backslash stays as it is
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // so does UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    CapturingLogger logger;
    logger.infoStream << c.written;
    // Cases ending in '\n' have already ended their line; std::endl would add an empty one.
    if (c.written.empty() || c.written.back() != '\n') {
      logger.infoStream << std::endl;
    }
    // Exactly one line must come out, so an inner line end never splits it.
    EXPECT_EQ(std::vector<std::string>{"INFO: " + c.logged}, logger.Lines());
  }

  // The logger's own name too.
  Corvane::Testing::ScopedTempDir dir{"talis-logger"};
  const std::string path = dir.File("log");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  {
    // The name's line end and escape byte are escaped as well, so the name cannot break a line
    // either.
    FileLogger logger("dr\niver\x1b", 0, Logger::Detail, fd);
    logger.errorStream << "x" << std::endl;
  }
  close(fd);
  std::ifstream file(path);
  std::ostringstream all;
  all << file.rdbuf();
  // The file is read raw through rdbuf, so the line end and the escapes are checked byte for byte.
  EXPECT_EQ("dr\\niver\\x1b ERROR: x\n", all.str());
}

TEST(LoggerTest, ALongLineIsCutWithAMark) {
  const std::size_t cap = Logger::kMaxLineText;
  // kMaxLineText - 1 bytes, so one more byte reaches the cap exactly.
  const std::string fill(cap - 1, 'a');
  std::string abab;
  for (int i = 0; i < 3000; ++i) {
    abab += "ab";
  }
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string logged;
  };
  // A cut keeps the first kMaxLineText bytes and appends "... [cut N bytes]", where N counts the
  // input bytes dropped. 2<<20 is 2097152 bytes, so N is 2097152 - cap; 3000 pieces of "ab" make
  // 6000 bytes, so N is 6000 - cap.
  const Case cases[] = {
      {"exactly the cap", {fill + "b"}, fill + "b"},
      {"one byte over", {fill + "bc"}, fill + "b... [cut 1 bytes]"},
      {"2 MB in one piece",
       {std::string(2 << 20, 'x')},
       std::string(cap, 'x') + "... [cut " + std::to_string((2 << 20) - cap) + " bytes]"},
      {"many pieces", std::vector<std::string>(3000, "ab"),
       abab.substr(0, cap) + "... [cut " + std::to_string(6000 - cap) + " bytes]"},
      // An escape or a UTF-8 character that does not fit whole is cut whole.
      {"escape at the cap", {fill + "\x1b" + "yz"}, fill + "... [cut 3 bytes]"},
      {"UTF-8 at the cap", {fill + "\xc3\xa9"}, fill + "... [cut 2 bytes]"},
  };
  // With one byte of room, "\x1b" would need four bytes once escaped, so it goes whole and N
  // counts its raw byte plus "yz", giving 3; the two-byte "é" does not fit in one byte either,
  // giving 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturingLogger logger;
    for (const std::string& piece : c.pieces) {
      logger.infoStream << piece;
    }
    // The line end is what emits the cut line; until then the pieces are held as one pending line.
    logger.infoStream << std::endl;
    const std::vector<std::string> lines = logger.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("INFO: " + c.logged, lines[0]);
  }
}

TEST(LoggerTest, AThreadsUnendedLinesGoWithTheirLogger) {
  // Other loggers in the process may hold unended lines, so the count is checked against this
  // starting value.
  const std::size_t before = Logger::PendingLineCount();
  auto lasting = std::make_unique<CapturingLogger>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each of the 200 loggers per thread is destroyed with "never ended" still pending, and that
    // line must go with it; the 100000-byte line is ended and leaves nothing kept.
    threads.emplace_back([&lasting] {
      for (int i = 0; i < 200; ++i) {
        auto logger = std::make_unique<CapturingLogger>();
        logger->infoStream << std::string(100000, 'l') << std::endl;  // ended: nothing kept
        logger->errorStream << "never ended";
        logger->detailStream << "ended" << '\n';
      }
      // One unended line per thread on the surviving logger, 4 in all, which stay after those
      // threads end.
      lasting->infoStream << "left by a thread that ends";
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Only the unended lines of the logger still alive remain, one per thread.
  EXPECT_EQ(before + 4, Logger::PendingLineCount());
  {
    CapturingLogger brief;
    brief.infoStream << "a whole line" << std::endl;
    EXPECT_EQ(before + 4, Logger::PendingLineCount());
    // An unended line raises the count by one, and destroying `brief` at the end of the block
    // drops it again.
    brief.noticeStream << "unended";
    EXPECT_EQ(before + 5, Logger::PendingLineCount());
  }
  EXPECT_EQ(before + 4, Logger::PendingLineCount());
  // Destroying the logger drops its 4 pending lines, bringing the count back to the starting
  // value.
  lasting.reset();
  EXPECT_EQ(before, Logger::PendingLineCount());
}

TEST(LoggerTest, LevelSelectsTheStreamsPrinted) {
  struct Case {
    Logger::LogType level;
    std::vector<std::string> printed;
  };
  // Each level prints its own stream and every more severe one: Notice prints ERROR, WARN and
  // NOTICE but not INFO or DETAIL.
  const Case cases[] = {
      {Logger::Error, {"ERROR: e"}},
      {Logger::Notice, {"ERROR: e", "WARN: w", "NOTICE: n"}},
      {Logger::Info, {"ERROR: e", "WARN: w", "NOTICE: n", "INFO: i"}},
      {Logger::Detail, {"ERROR: e", "WARN: w", "NOTICE: n", "INFO: i", "DETAIL: d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    CapturingLogger logger(c.level);
    logger.errorStream << "e" << std::endl;
    logger.warningStream << "w" << std::endl;
    logger.noticeStream << "n" << std::endl;
    logger.infoStream << "i" << std::endl;
    logger.detailStream << "d" << std::endl;
    EXPECT_EQ(c.printed, logger.Lines());
  }
}

TEST(LoggerTest, EachThreadAssemblesItsOwnLine) {
  CapturingLogger logger;
  logger.infoStream << "first half, ";
  // A flush without a line end leaves the line pending.
  logger.infoStream.flush();  // a flush alone emits nothing
  // The other thread assembles its own line, which comes out whole while this thread's line is
  // still pending.
  std::thread other([&logger] { logger.infoStream << "other" << std::endl; });
  other.join();
  // "\n" ends the main thread's line, and "next" starts a new pending line that only the std::endl
  // below emits.
  logger.infoStream << "second half\n"
                    << "next";
  EXPECT_EQ((std::vector<std::string>{"INFO: other", "INFO: first half, second half"}),
            logger.Lines());
  logger.infoStream << std::endl;
  EXPECT_EQ("INFO: next", logger.Lines().back());
}

TEST(LoggerTest, FormatFlagsAreSharedByAllThreads) {
  CapturingLogger logger;
  // The flags set here are on the stream itself, so the other thread's 1.0 / 3 prints as 0.333.
  logger.infoStream << std::fixed << std::setprecision(3);
  std::thread other([&logger] { logger.infoStream << 1.0 / 3 << std::endl; });
  other.join();
  logger.infoStream << 2.0 / 3 << std::endl;
  EXPECT_EQ((std::vector<std::string>{"INFO: 0.333", "INFO: 0.667"}), logger.Lines());
}

TEST(LoggerTest, LockKeepsOtherThreadsLinesOut) {
  CapturingLogger logger;
  std::future<void> other;
  {
    // Logger works with std::lock_guard; while the guard is held, another thread's line end waits.
    std::lock_guard<Logger> guard(logger);
    logger.infoStream << "held 1" << std::endl;
    other =
        std::async(std::launch::async, [&logger] { logger.errorStream << "other" << std::endl; });
    // Gives the other thread time to reach its line end while the lock is held.
    EXPECT_EQ(std::future_status::timeout, other.wait_for(std::chrono::milliseconds(50)));
    // The other thread is still blocked, so "held 2" follows "held 1" directly.
    logger.infoStream << "held 2" << std::endl;
  }
  // Once the guard is released, the other thread's line comes out, last.
  other.get();
  EXPECT_EQ((std::vector<std::string>{"INFO: held 1", "INFO: held 2", "ERROR: other"}),
            logger.Lines());
}

}  // namespace
}  // namespace Corvane::TalisFramework
