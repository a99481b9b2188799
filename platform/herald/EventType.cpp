/*
 * Compares event types field by field and renders them as text through WireFormat, so a type can
 * key a std::map of factories and appear in log lines.
 */
#include "platform/herald/EventType.h"

#include <sstream>
#include <tuple>

#include "platform/herald/WireFormat.h"

namespace Corvane::Herald {

bool EventType::operator<(const EventType& other) const {
  // Type name decides first, so {"A", "z"} sorts before {"B", "a"}.
  return std::tie(typeName, domainName) < std::tie(other.typeName, other.domainName);
}

bool EventType::operator==(const EventType& other) const {
  return typeName == other.typeName && domainName == other.domainName;
}

void EventType::Describe(std::ostream& out) const {
  WireFormat::WriteType(out, domainName.c_str(), typeName.c_str());
}

std::string EventType::ToString() const {
  std::ostringstream text;
  Describe(text);
  return text.str();
}

}  // namespace Corvane::Herald
