#pragma once

#include <cstddef>
#include <string>

#include "platform/herald/NestedAnyCheck.h"
#include "platform/talis/Logger.h"

// A check that the ORB runs on every incoming request after its header and before its
// arguments are decoded. Decoding an `any` that holds an `any` costs the ORB twice the
// work of the level inside it, so a request of a few hundred bytes nesting forty levels
// would keep a thread busy for hours. The driver's commands lead with an any: for them
// the check reads the type of that any in the buffered bytes and refuses (CORBA::IMP_LIMIT,
// completed no, one error line in the log) one whose anys nest deeper than the limit or
// hold an any inside a constructed value, or whose type was not received in one piece.
// Requests that carry events (push_structured_event and the like) are checked whole by
// the event library's IncomingEventCheck, which the installation adds to the ORB after
// this check and reports on the same log. Everything else passes untouched.
//
// It also watches new connections: one that has not delivered a complete request
// within `firstRequestMs` of being accepted (a client that connects and stays silent,
// or sends part of a message and stalls) is shut down, so such connections cannot hold
// the process's descriptors and threads for long. Connections that have completed a
// request are left to the ORB's own idle handling.
namespace RequestGuard {

constexpr int kDefaultFirstRequestMs = 2000;

constexpr int kDefaultMaxAnyDepth = Corvane::Herald::kDefaultMaxAnyDepth;

using Verdict = Corvane::Herald::AnyCheck;

// Checks the encoded arguments of `operation`, which start at `begin` (aligned as in the
// message) and are buffered up to `end`: the type of a command's leading any, or the
// whole event of push_structured_event. `why` receives the reason for a refusal.
// Operations without anys in their arguments are accepted.
Verdict CheckArguments(const std::string& operation, const void* begin, const void* end,
                       bool littleEndian, int maxAnyDepth, std::string& why);

// Registers the check with the ORB for the life of the object, and installs the event
// library's check of incoming events (which stays with the ORB). Refusals of both are
// logged on `logger`, which must outlive the object. One at a time per process.
class Installation {
 public:
  Installation(Corvane::TalisFramework::Logger& logger, int maxAnyDepth = kDefaultMaxAnyDepth,
               int firstRequestMs = kDefaultFirstRequestMs);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
};

}  // namespace RequestGuard
