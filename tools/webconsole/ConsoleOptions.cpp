/*
 * Turns the web console's argument list into a ConsoleOptions, throwing UsageError with a message
 * for any bad input. Arguments are read in option/value pairs, except -h/--help, and options
 * starting with -ORB are collected as pairs and passed on untouched. Number and HostPort validate
 * numeric ranges and HOST:PORT text. After all arguments are read, a non-loopback listen address
 * without a token is refused.
 */
#include "tools/webconsole/ConsoleOptions.h"

#include <fstream>

#include <boost/lexical_cast.hpp>

namespace WebConsole {

const char kUsage[] =
    "usage: webconsole [--listen ADDR:PORT] [--naming HOST:PORT] [--channel NAME]...\n"
    "                  [--token TOKEN | --token-file FILE] [--call-timeout MS]\n"
    "                  [--queue N] [--page DIR] [--dygraphs DIR] [-ORBoption value]...\n"
    "  --listen ADDR:PORT   where to serve HTTP (default 127.0.0.1:8080; port 0: any free one)\n"
    "  --naming HOST:PORT   the naming service (default 127.0.0.1:2809)\n"
    "  --channel NAME       an event channel to stream (repeatable)\n"
    "  --token TOKEN        every request must carry it (Authorization: Bearer TOKEN, or\n"
    "                       ?token=TOKEN once, which sets a cookie); required when ADDR\n"
    "                       is not a loopback address\n"
    "  --token-file FILE    the token from the first line of FILE (kept out of ps)\n"
    "  --call-timeout MS    the longest wait for a driver's answer (default 3000)\n"
    "  --queue N            events queued per stream client before it misses some (1024)\n";

namespace {

template <typename T>
T Number(const std::string& text, const char* what, T low, T high) {
  long long value = 0;
  if (!boost::conversion::try_lexical_convert(text, value) || value < static_cast<long long>(low) ||
      value > static_cast<long long>(high)) {
    throw UsageError(std::string("bad ") + what + ": '" + text + "'");
  }
  return static_cast<T>(value);
}

// "HOST:PORT" or "[V6]:PORT".
void HostPort(const std::string& text, std::string& host, unsigned short& port, const char* what) {
  // The last colon is used so that an IPv6 address keeps its own colons: "[::1]:8080" gives host
  // "::1", port 8080.
  const std::size_t colon = text.rfind(':');
  // A missing colon or an empty host (":8080") is a usage error; an empty port fails in Number.
  if (colon == std::string::npos || colon == 0) {
    throw UsageError(std::string(what) + " must be HOST:PORT, not '" + text + "'");
  }
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  port = Number<unsigned short>(text.substr(colon + 1), what, 0, 65535);
}

}  // namespace

ConsoleOptions ParseConsoleOptions(const std::vector<std::string>& args,
                                   const std::string& defaultPageDir) {
  ConsoleOptions options;
  options.server.pageDir = defaultPageDir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help takes no value, so the loop moves on without consuming the next argument.
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    // Every other option needs a following value; a lone trailing argument is reported as needing
    // a value if it starts with "-", otherwise as unexpected.
    if (i + 1 >= args.size()) {
      throw UsageError(arg.rfind("-", 0) == 0 ? arg + " needs a value" : "unexpected '" + arg + "'");
    }
    const std::string& value = args[++i];
    // Any -ORB option is kept as an option/value pair, in its original order, for the ORB.
    if (arg.rfind("-ORB", 0) == 0) {
      options.orbArgs.push_back(arg);
      options.orbArgs.push_back(value);
    } else if (arg == "--listen") {
      HostPort(value, options.server.address, options.server.port, "--listen");
      // A non-loopback address must contain only hex digits, dots and colons, which rejects most
      // host names such as "example.org".
      if (!IsLoopback(options.server.address) &&
          options.server.address.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos) {
        throw UsageError("--listen wants a numeric address, not '" + options.server.address + "'");
      }
    } else if (arg == "--naming") {
      HostPort(value, options.namingHost, options.namingPort, "--naming");
      // Port 0 is allowed for --listen (any free port) but not for the naming service, which must
      // be reached at a real port.
      if (options.namingPort == 0) {
        throw UsageError("--naming needs a port other than 0");
      }
    } else if (arg == "--channel") {
      if (value.empty()) {
        throw UsageError("--channel needs a name");
      }
      options.channels.push_back(value);
    } else if (arg == "--token" || arg == "--token-file") {
      std::string token = value;
      if (arg == "--token-file") {
        std::ifstream file(value);
        // Only the first line of the file is used; a trailing CR from a CRLF file is removed
        // before the checks.
        if (!file || !std::getline(file, token)) {
          throw UsageError("cannot read a token from '" + value + "'");
        }
        if (!token.empty() && token.back() == '\r') {
          token.pop_back();
        }
      }
      if (token.size() < 8) {
        throw UsageError("--token must have at least 8 characters");
      }
      for (const char c : token) {
        // Allows only printable ASCII from '!' to '~', and also rejects the characters that would
        // break a cookie or header value.
        if (c <= ' ' || c > '~' || c == ';' || c == ',' || c == '"' || c == '\\') {
          throw UsageError("--token may hold printable ASCII but no space ; , \" or \\");
        }
      }
      options.server.token = token;
    } else if (arg == "--call-timeout") {
      options.callTimeoutMs = Number<unsigned>(value, "--call-timeout", 100, 600000);
    } else if (arg == "--queue") {
      options.queueBound = Number<std::size_t>(value, "--queue", 1, 1000000);
    } else if (arg == "--page") {
      options.server.pageDir = value;
    } else if (arg == "--dygraphs") {
      options.server.dygraphsDir = value;
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
  }
  // Checked after the loop, so the rule holds whatever order --listen and --token came in, and for
  // the default address too.
  if (!IsLoopback(options.server.address) && options.server.token.empty()) {
    throw UsageError("listening on " + options.server.address +
                     ", which is not loopback, needs --token");
  }
  return options;
}

}  // namespace WebConsole
