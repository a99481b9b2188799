#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/webconsole/HttpServer.h"

namespace WebConsole {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConsoleOptions {
  ServerSettings server;
  std::string namingHost = "127.0.0.1";
  unsigned short namingPort = 2809;
  std::vector<std::string> channels;
  unsigned callTimeoutMs = 3000;
  std::size_t queueBound = 1024;
  std::vector<std::string> orbArgs;  // -ORB options passed through
  bool help = false;
};

extern const char kUsage[];

// Parses the command line; throws UsageError for anything it cannot use (a token is
// required for an address that is not loopback).
ConsoleOptions ParseConsoleOptions(const std::vector<std::string>& args,
                                   const std::string& defaultPageDir);

}  // namespace WebConsole
