#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

namespace Corvane::TalisFramework {

// A log with five output streams, from the most to the least severe. Code writes a line
// with ordinary stream insertions ending in std::endl or '\n':
//   logger.infoStream << "PowerOff offDelay=" << offDelay << std::endl;
// Each thread assembles its own line; a line is emitted whole, in one piece, when its
// line end is written, so lines of several threads never mix. Text without a line end
// stays pending for the thread that wrote it until its line ends or the logger goes. The
// streams' format state (precision, fixed, ...) belongs to the stream object and is
// shared by every thread that writes to it.
//
// One emitted line is always one line of the log, whatever text it carries:
// - A line ends with std::endl, with a '\n' inserted on its own, or with the '\n' that
//   ends one insertion ("done\n"). A '\n' inside one insertion ("a\nb", say a command
//   text that holds a line feed) is text of the line.
// - Control bytes in the text are shown escaped: "\n", "\r", "\t", and "\xNN" (two
//   lower-case hex digits) for the other bytes below 0x20 and for 0x7f (so NUL reads
//   "\x00", ESC "\x1b", BEL "\x07"). Printable ASCII and the bytes from 0x80 up (UTF-8)
//   are written as they are, and so is the backslash: the log is read by people, and the
//   driver's descriptions already escape backslashes in the values they quote.
// - A line keeps at most kMaxLineText bytes of (escaped) text; what follows is left out
//   and the line ends with "... [cut N bytes]", N counting the bytes of text left out. An
//   escape or a UTF-8 character is never cut in two.
//
// Lock() and Unlock() bracket several lines (or a change of format state and a line)
// that must not interleave with other threads' lines; they nest. Prefer LockGuard.
//
// A stream more verbose than the logger's level discards what is written to it.
class Logger {
 public:
  // The numbers are those callers pass as a level: a level shows every stream whose
  // number is not above it (Info shows all but detail, Detail shows all five).
  enum LogType { Error = 1, Warning = 2, Notice = 3, Info = 4, Detail = 8 };

  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void Lock();
  void Unlock();
  // For std::lock_guard and friends.
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  // The most text one line shows; see the class comment.
  static constexpr std::size_t kMaxLineText = 4096;

  // `text` with its control bytes escaped as log lines show them (without a cut).
  static std::string Escape(const std::string& text);
  // How many unended lines the loggers of the process hold (one per stream and thread
  // that wrote text without a line end). A logger releases its own when it goes.
  static std::size_t PendingLineCount();

  LogType GetLevel() const { return level; }
  bool IsEnabled(LogType type) const { return static_cast<int>(type) <= static_cast<int>(level); }
  // "ERROR", "WARN", "NOTICE", "INFO" or "DETAIL".
  static const char* LevelName(LogType type);

 protected:
  explicit Logger(LogType level);

  // Writes one complete line (`text` has no line end and no control byte; it is escaped
  // and cut already) to the output and flushes it. Called with the logger's lock held, so
  // implementations need no lock of their own for this logger.
  virtual void WriteLine(LogType type, const std::string& text) = 0;

 private:
  class LineBuffer;

  LogType level;
  std::recursive_mutex outputMutex;
  std::unique_ptr<LineBuffer> errorBuffer;
  std::unique_ptr<LineBuffer> warningBuffer;
  std::unique_ptr<LineBuffer> noticeBuffer;
  std::unique_ptr<LineBuffer> infoBuffer;
  std::unique_ptr<LineBuffer> detailBuffer;

 public:
  std::ostream errorStream;
  std::ostream warningStream;
  std::ostream noticeStream;
  std::ostream infoStream;
  std::ostream detailStream;
};

}  // namespace Corvane::TalisFramework
