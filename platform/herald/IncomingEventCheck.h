#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/herald/NestedAnyCheck.h"

namespace Corvane::Herald {

// The check of NestedAnyCheck.h on every incoming request of this process that carries an
// event: push (an any, holding a structured event or any other value),
// push_structured_event and push_structured_events, whatever object they are for. It runs
// in the ORB after a request's header and before its arguments are decoded. An event
// whose anys break the rules never reaches the servant, and one line is reported. A
// structured push is refused with CORBA::IMP_LIMIT, completed no. An untyped push comes
// from a channel, which would drop a consumer whose push fails: it succeeds, and the
// servant receives an empty any instead of the event. A request that cannot be read to
// its end fails with the ORB's own exception (CORBA::MARSHAL, for one), completed no.
//
// The ORB receives a request in buffers of 8 KB: the check reads the rest of the
// arguments from the connection itself, as decoding them would, into one copy, checks the
// copy and hands it to the ORB to decode. So a large event is checked whole, and a copy
// (and a check) never exceeds the ORB's limit on a message (giopMaxMsgSize, 2 MB unless
// configured), past which the ORB refuses the request itself. The copy lives until the
// request's reply is sent.
//
// The ORB forgets its interceptors when it is destroyed, and they must be added between
// ORB_init and the start of serving. Every process that receives events calls Install
// after each ORB_init, before its objects (a channel's consumer above all) are active.
// Thread-safe.
class IncomingEventCheck {
 public:
  // Adds the check to the ORB of this process unless it is there already, and sets the
  // depth limit for every later request. The ORB must be initialised.
  static void Install(int maxAnyDepth = kDefaultMaxAnyDepth);

  // Where the line about each refused request goes (from an ORB thread, one call per
  // line, no line feed): to `report` from now on, or to standard error when it is empty,
  // as it is at first. `report` must not throw.
  static void SetReport(std::function<void(const std::string& line)> report);

  // The number of requests refused in this process so far.
  static std::uint64_t Refusals();
};

}  // namespace Corvane::Herald
