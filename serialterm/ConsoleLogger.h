#pragma once

#include <string>

#include "platform/talis/StdOutLogger.h"
#include "serialterm/ConsoleMode.h"

// The terminal's logger: a StdOutLogger on the console (standard output) whose lines end
// in CR LF while the console is raw, so that they start at the left margin there too.
class ConsoleLogger : public Corvane::TalisFramework::StdOutLogger {
 public:
  // `console` is not owned and must outlive the logger.
  ConsoleLogger(const char* loggerName, int withTimestamps, LogType maxLevel,
                const ConsoleMode& consoleMode)
      : StdOutLogger(loggerName, withTimestamps, maxLevel), console(consoleMode) {}

 protected:
  void WriteLine(LogType type, const std::string& text) override {
    StdOutLogger::WriteLine(type, console.IsRaw() ? text + '\r' : text);
  }

 private:
  const ConsoleMode& console;
};
