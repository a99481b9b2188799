#pragma once

#include <string>
#include <utility>
#include <vector>

#include <omniORB4/CORBA.h>

namespace Corvane::Channels {

// One structured event as it arrived on the channel.
struct ReceivedEvent {
  std::string domainName;
  std::string typeName;
  std::string eventName;
  // filterable_data in arrival order.
  std::vector<std::pair<std::string, CORBA::Any>> fields;
  CORBA::Any remainderOfBody;

  // The named field, or null when the event has none.
  const CORBA::Any* Field(const std::string& name) const;
  // One line: "event NAME type=TYPE domain=DOMAIN Field=value ... body=...".
  std::string Describe() const;
};

// A readable form of a value: numbers in decimal, booleans as true/false, strings in
// single quotes with control characters escaped, octet sequences as "octets[N]:hex",
// an empty Any as "(none)" and a nested Any as its own value.
std::string DescribeAny(const CORBA::Any& value);

// A copy of `value` that owns its own storage. A plain copy of an Any taken out of an
// incoming request shares the request's buffer through a reference count; the events
// queued here are read on other threads, so they hold copies of their own.
CORBA::Any DetachedCopy(const CORBA::Any& value);

}  // namespace Corvane::Channels
