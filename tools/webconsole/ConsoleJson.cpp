/*
 * Converts CORBA values, received channel events and component versions into nlohmann JSON objects
 * for the web console, and serialises them. AnyToJson dispatches on the TypeCode kind of an Any,
 * recursing into nested Anys, and EventToJson applies it to each field and to the remainder of the
 * body. Typed and Floating build the common {"type", "value"} shape that all these objects share.
 */
#include "tools/webconsole/ConsoleJson.h"
#include "tools/channels/ReceivedEvent.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace WebConsole {

namespace {

template <typename T>
nlohmann::json Typed(const char* type, T value) {
  // Builds the {"type": TYPE, "value": VALUE} object that every converted value starts from.
  return {{"type", type}, {"value", value}};
}

template <typename T>
nlohmann::json Floating(const char* type, T value) {
  // JSON has no NaN or infinity, so only finite values become numbers; widening to double keeps a
  // float's value exact in the output.
  if (std::isfinite(value)) {
    return Typed(type, static_cast<double>(value));
  }
  // A non-finite value gets a null "value" and keeps the stream's spelling of it, such as inf or
  // nan, in "text".
  std::ostringstream text;
  text << value;
  return {{"type", type}, {"value", nullptr}, {"text", text.str()}};
}

}  // namespace

nlohmann::json AnyToJson(const CORBA::Any& value) {
  CORBA::TypeCode_var type = value.type();
  switch (type->kind()) {
    case CORBA::tk_null:
    case CORBA::tk_void:
      return {{"type", "none"}, {"value", nullptr}};
    case CORBA::tk_boolean: {
      CORBA::Boolean b = false;
      // Boolean, char and octet may share one C++ type, so the to_* wrappers are needed to pick
      // the right extraction; if it fails, the zero-initialised default is kept.
      value >>= CORBA::Any::to_boolean(b);
      return Typed("bool", static_cast<bool>(b));
    }
    case CORBA::tk_char: {
      CORBA::Char c = 0;
      value >>= CORBA::Any::to_char(c);
      return Typed("char", std::string(1, static_cast<char>(c)));
    }
    case CORBA::tk_octet: {
      CORBA::Octet o = 0;
      value >>= CORBA::Any::to_octet(o);
      // Widened to unsigned so JSON shows the byte as a number, not as a character.
      return Typed("octet", static_cast<unsigned>(o));
    }
// Each numeric kind extracts into its own CORBA type; if extraction fails, n stays 0.
#define WEBCONSOLE_NUMBER(kind, Type, name) \
  case CORBA::kind: {                       \
    Type n = 0;                             \
    value >>= n;                            \
    return Typed(name, n);                  \
  }
      WEBCONSOLE_NUMBER(tk_short, CORBA::Short, "short")
      WEBCONSOLE_NUMBER(tk_ushort, CORBA::UShort, "ushort")
      WEBCONSOLE_NUMBER(tk_long, CORBA::Long, "long")
      WEBCONSOLE_NUMBER(tk_ulong, CORBA::ULong, "ulong")
      WEBCONSOLE_NUMBER(tk_longlong, CORBA::LongLong, "longlong")
      WEBCONSOLE_NUMBER(tk_ulonglong, CORBA::ULongLong, "ulonglong")
#undef WEBCONSOLE_NUMBER
    case CORBA::tk_float: {
      CORBA::Float f = 0;
      value >>= f;
      return Floating("float", f);
    }
    case CORBA::tk_double: {
      CORBA::Double d = 0;
      value >>= d;
      return Floating("double", d);
    }
    case CORBA::tk_string: {
      const char* text = nullptr;
      // A failed extraction leaves text null, which becomes an empty string.
      value >>= text;
      return Typed("string", std::string(text != nullptr ? text : ""));
    }
    case CORBA::tk_any: {
      const CORBA::Any* inner = nullptr;
      value >>= inner;
      // Recurses into the contained Any, so an Any inside an Any reports the innermost value's
      // type.
      return inner != nullptr ? AnyToJson(*inner) : nlohmann::json{{"type", "none"}, {"value", nullptr}};
    }
    default:
      break;
  }
  // Kinds without a case of their own are tried as an octet sequence, which extracts only when the
  // Any holds exactly that type.
  const CORBA::OctetSeq* octets = nullptr;
  if (value >>= octets) {
    std::string hex;
    for (CORBA::ULong i = 0; i < octets->length(); ++i) {
      char digits[4];
      // Each byte becomes two lower-case hex digits plus the terminator that digits holds, so
      // bytes 0x0a, 0xff give "0aff".
      std::snprintf(digits, sizeof digits, "%02x", (*octets)[i]);
      hex += digits;
    }
    return Typed("octets", hex);
  }
  // Anything else reports only its repository id, with a null value.
  return {{"type", std::string(type->id())}, {"value", nullptr}};
}

nlohmann::json EventToJson(const Corvane::Channels::ReceivedEvent& event) {
  nlohmann::json fields = nlohmann::json::array();
  for (const auto& field : event.fields) {
    // Fields keep the order of event.fields; the name is added to the converted value's object.
    nlohmann::json entry = AnyToJson(field.second);
    entry["name"] = field.first;
    fields.push_back(std::move(entry));
  }
  nlohmann::json out = {{"name", event.eventName},
                        {"type", event.typeName},
                        {"domain", event.domainName},
                        {"fields", std::move(fields)}};
  CORBA::TypeCode_var bodyType = event.remainderOfBody.type();
  // "body" is present only when the remainder holds something other than an empty (null or void)
  // Any.
  if (bodyType->kind() != CORBA::tk_null && bodyType->kind() != CORBA::tk_void) {
    out["body"] = AnyToJson(event.remainderOfBody);
  }
  return out;
}

nlohmann::json VersionToJson(const Corvane::Talis::ComponentVersion& version) {
  return {{"versionText", std::string(version.versionText.in())},
          {"major", version.major},
          {"minor", version.minor},
          {"revision", version.revision}};
}

std::string Dump(const nlohmann::json& value) {
  // Compact output with no indentation, non-ASCII left as UTF-8, and invalid UTF-8 replaced by
  // U+FFFD instead of raising an exception.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace WebConsole
