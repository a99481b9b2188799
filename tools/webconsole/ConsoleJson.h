#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <omniORB4/CORBA.h>

#include "specimen/idl/Talis.hh"
#include "tools/channels/ReceivedEvent.h"

namespace WebConsole {

// A value as {"type": STORAGE, "value": ...}: numbers as JSON numbers (a float or double
// that is not finite becomes null, its text in "text"), booleans as true/false, char and
// string as strings, octet sequences as lower-case hex with type "octets", an empty Any
// as type "none", a nested Any as its own value. Other types give "value": null and
// their repository id in "type".
nlohmann::json AnyToJson(const CORBA::Any& value);

// {"name", "type", "domain", "fields": [{"name", "type", "value"}...]} plus "body" when
// the remainder of the body holds a value.
nlohmann::json EventToJson(const Corvane::Channels::ReceivedEvent& event);

nlohmann::json VersionToJson(const Corvane::Talis::ComponentVersion& version);

// Serialises for the wire: text that is not valid UTF-8 is replaced, never thrown on.
std::string Dump(const nlohmann::json& value);

}  // namespace WebConsole
