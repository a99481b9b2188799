#include "platform/talis/StdOutLogger.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "framework/RetryOnEintr.h"

namespace Corvane::TalisFramework {

namespace {

bool WouldBlock(int errorNumber) {
#if EWOULDBLOCK != EAGAIN
  if (errorNumber == EWOULDBLOCK) {
    return true;
  }
#endif
  return errorNumber == EAGAIN;
}

}  // namespace

StdOutLogger::StdOutLogger(const char* loggerName, int withTimestamps, LogType maxLevel)
    : StdOutLogger(loggerName, withTimestamps, maxLevel, STDOUT_FILENO) {}

StdOutLogger::StdOutLogger(const char* loggerName, int withTimestamps, LogType maxLevel,
                           int outputFd)
    : Logger(maxLevel),
      name(Escape(loggerName != nullptr ? loggerName : "")),
      timestamps(withTimestamps == 1),
      fd(outputFd) {}

std::string StdOutLogger::FormatLine(const std::string& stamp, const std::string& loggerName,
                                     LogType type, const std::string& text) {
  std::string line;
  line.reserve(stamp.size() + loggerName.size() + text.size() + 12);
  if (!stamp.empty()) {
    line += stamp;
    line += ' ';
  }
  if (!loggerName.empty()) {
    line += loggerName;
    line += ' ';
  }
  line += LevelName(type);
  line += ": ";
  line += text;
  return line;
}

namespace {

// Appends the calling thread's time stamp ("YYYY-MM-DD hh:mm:ss.uuuuuu", UTC) to `out`.
// The date and time of day are formatted once per second and thread.
void AppendTimeStamp(std::string& out) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  thread_local time_t formattedSecond = -1;
  thread_local char secondText[48];
  thread_local std::size_t secondLength = 0;
  if (now.tv_sec != formattedSecond || secondLength == 0) {
    struct tm utc {};
    gmtime_r(&now.tv_sec, &utc);
    const int length =
        std::snprintf(secondText, sizeof secondText, "%04d-%02d-%02d %02d:%02d:%02d",
                      utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                      utc.tm_sec);
    secondLength = length > 0 ? static_cast<std::size_t>(length) : 0;
    formattedSecond = now.tv_sec;
  }
  char micro[7];
  long microseconds = now.tv_nsec / 1000;
  for (int i = 5; i >= 0; --i) {
    micro[i] = static_cast<char>('0' + microseconds % 10);
    microseconds /= 10;
  }
  micro[6] = '\0';
  out.append(secondText, secondLength);
  out += '.';
  out.append(micro, 6);
}

}  // namespace

std::string StdOutLogger::TimeStamp() {
  std::string text;
  AppendTimeStamp(text);
  return text;
}

void StdOutLogger::WriteLine(LogType type, const std::string& text) {
  // The same line as FormatLine(TimeStamp(), name, type, text) and a line feed, built in
  // one buffer.
  const char* levelName = LevelName(type);
  std::string line;
  line.reserve(32 + name.size() + std::char_traits<char>::length(levelName) + text.size());
  if (timestamps) {
    AppendTimeStamp(line);
    line += ' ';
  }
  if (!name.empty()) {
    line += name;
    line += ' ';
  }
  line += levelName;
  line += ": ";
  line += text;
  line += '\n';
  // Loggers of one process that share an output take turns: a line longer than a pipe
  // takes in one piece is written in several, and no other line may come between them.
  std::lock_guard<std::mutex> turn(OutputMutex(fd));
  const char* next = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = RetryOnEintr([&] { return ::write(fd, next, left); });
    if (written > 0) {
      next += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    // A non-blocking output that is full: wait until it takes more, as a blocking one
    // would, so that the line is finished and not glued to the next one.
    if (written < 0 && WouldBlock(errno)) {
      struct pollfd output {};
      output.fd = fd;
      output.events = POLLOUT;
      if (RetryOnEintr([&] { return ::poll(&output, 1, -1); }) >= 0 &&
          (output.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        continue;  // writable, or the next write reports what is wrong
      }
    }
    // Nowhere to report a failing log output; the rest of the line is dropped.
    return;
  }
}

std::mutex& StdOutLogger::OutputMutex(int outputFd) {
  // Outputs share a mutex when their numbers meet in the table; they then merely wait
  // for each other.
  static std::mutex mutexes[16];
  return mutexes[static_cast<unsigned>(outputFd) % 16];
}

}  // namespace Corvane::TalisFramework
