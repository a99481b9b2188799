#pragma once

#include <cstddef>
#include <string>

#include "platform/talis/Logger.h"

// A check that the ORB runs on every incoming request after its header and before its
// arguments are decoded. Decoding an `any` that holds an `any` costs the ORB twice the
// work of the level inside it, so a request of a few hundred bytes nesting forty levels
// would keep a thread busy for hours. For the operations of the driver whose arguments
// hold anys, the check walks the buffered argument bytes and refuses (CORBA::IMP_LIMIT,
// completed no, one error line in the log) a request whose anys nest deeper than the
// limit or hold an any inside a constructed value. Everything else passes untouched.
//
// It also watches new connections: one that has not delivered a complete request
// within `firstRequestMs` of being accepted (a client that connects and stays silent,
// or sends part of a message and stalls) is shut down, so such connections cannot hold
// the process's descriptors and threads for long. Connections that have completed a
// request are left to the ORB's own idle handling.
namespace RequestGuard {

constexpr int kDefaultFirstRequestMs = 2000;

constexpr int kDefaultMaxAnyDepth = 8;

enum class Verdict { Accept, Refuse, Unverifiable };

// Checks the encoded arguments of `operation`, which start at `begin` (aligned as in the
// message) and are buffered up to `end`. `why` receives the reason for a refusal.
// Operations without anys in their arguments are accepted.
Verdict CheckArguments(const std::string& operation, const void* begin, const void* end,
                       bool littleEndian, int maxAnyDepth, std::string& why);

// Registers the check with the ORB for the life of the object. Refusals are logged on
// `logger`, which must outlive it. One at a time per process.
class Installation {
 public:
  Installation(Corvane::TalisFramework::Logger& logger, int maxAnyDepth = kDefaultMaxAnyDepth,
               int firstRequestMs = kDefaultFirstRequestMs);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
};

}  // namespace RequestGuard
