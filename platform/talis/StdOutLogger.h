#pragma once

#include <mutex>
#include <string>

#include "platform/talis/Logger.h"

namespace Corvane::TalisFramework {

// A Logger that writes to standard output, one write() per line where the output takes
// it whole, so lines stay whole even when standard output is a pipe or a file shared
// with other processes (a line up to the pipe's atomic size, 4096 bytes on Linux, never
// mixes with another process's writes). The loggers of one process take turns on an
// output, so their lines never mix at all, and every line is finished: a non-blocking
// output that is full is waited for, as a blocking one would block.
// A line reads "[STAMP ]NAME LEVEL: text": STAMP is the UTC time to the microsecond
// ("2026-01-31 23:59:59.123456"), present when `timestamps` is 1; NAME is left out
// (with its blank) when empty, and its control bytes are escaped as the text's are;
// LEVEL is one of ERROR WARN NOTICE INFO DETAIL.
// `level` is the most verbose stream printed (see Logger::LogType).
class StdOutLogger : public Logger {
 public:
  StdOutLogger(const char* name, int timestamps, LogType level);

  // The line as written, without its line end; `stamp` empty means no stamp.
  static std::string FormatLine(const std::string& stamp, const std::string& name, LogType type,
                                const std::string& text);
  // The current UTC time as "YYYY-MM-DD HH:MM:SS.uuuuuu".
  static std::string TimeStamp();

 protected:
  // Writes to `fd` instead of standard output (for tests). The descriptor is not owned.
  StdOutLogger(const char* name, int timestamps, LogType level, int fd);

  void WriteLine(LogType type, const std::string& text) override;

 private:
  // The mutex that the writers of an output descriptor hold, process-wide.
  static std::mutex& OutputMutex(int outputFd);

  std::string name;
  bool timestamps;
  int fd;
};

}  // namespace Corvane::TalisFramework
