/*
 * Turns received events and their Any values into one-line readable text, and copies Anys so they
 * no longer share the buffer they arrived in. Describe walks the fields through DescribeAny, which
 * picks a format by type code and falls back first to an octet sequence, then to the type's
 * repository id.
 */
#include "tools/channels/ReceivedEvent.h"

#include <cstdio>
#include <sstream>

namespace Corvane::Channels {

namespace {

// Single-quotes the text with backslash escapes: a, tab, b, quote, c becomes 'a\tb\'c', and byte
// 0x01 becomes \x01, while bytes from 0x80 up pass unchanged.
std::string Quote(const char* text) {
  std::string out = "'";
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\' || c == '\'') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string DescribeOctets(const CORBA::OctetSeq& octets) {
  std::string out = "octets[" + std::to_string(octets.length()) + "]:";
  for (CORBA::ULong i = 0; i < octets.length(); ++i) {
    char hex[4];
    // Two lowercase hex digits per octet with no separator, so {0x0a, 0xff} gives octets[2]:0aff.
    std::snprintf(hex, sizeof hex, "%02x", octets[i]);
    out += hex;
  }
  return out;
}

template <typename T>
std::string Number(T value) {
  std::ostringstream out;
  // With 17 significant digits, a double prints precisely enough to be read back unchanged.
  out.precision(17);
  out << value;
  return out.str();
}

}  // namespace

const CORBA::Any* ReceivedEvent::Field(const std::string& name) const {
  for (const auto& field : fields) {
    // Returns the first field of that name; the pointer stays valid only while fields is not
    // changed.
    if (field.first == name) {
      return &field.second;
    }
  }
  return nullptr;
}

std::string ReceivedEvent::Describe() const {
  std::string out = "event " + eventName + " type=" + typeName + " domain=" + domainName;
  for (const auto& field : fields) {
    out += " " + field.first + "=" + DescribeAny(field.second);
  }
  CORBA::TypeCode_var type = remainderOfBody.type();
  // An event whose body was never set holds a null Any, so no body= part appears.
  if (type->kind() != CORBA::tk_null) {
    out += " body=" + DescribeAny(remainderOfBody);
  }
  return out;
}

std::string DescribeAny(const CORBA::Any& value) {
  CORBA::TypeCode_var type = value.type();
  switch (type->kind()) {
    case CORBA::tk_null:
    case CORBA::tk_void:
      return "(none)";
    case CORBA::tk_boolean: {
      CORBA::Boolean b = false;
      value >>= CORBA::Any::to_boolean(b);
      return b ? "true" : "false";
    }
    case CORBA::tk_char: {
      CORBA::Char c = 0;
      value >>= CORBA::Any::to_char(c);
      const char text[2] = {static_cast<char>(c), '\0'};
      return "char:" + Quote(text);
    }
    case CORBA::tk_octet: {
      CORBA::Octet o = 0;
      value >>= CORBA::Any::to_octet(o);
      // Widened so the stream prints a number instead of the octet as a character.
      return Number(static_cast<unsigned>(o));
    }
#define SPECIMENCTL_NUMBER(kind, Type) \
  case CORBA::kind: {                  \
    Type n = 0;                        \
    value >>= n;                       \
    return Number(n);                  \
  }
      SPECIMENCTL_NUMBER(tk_short, CORBA::Short)
      SPECIMENCTL_NUMBER(tk_ushort, CORBA::UShort)
      SPECIMENCTL_NUMBER(tk_long, CORBA::Long)
      SPECIMENCTL_NUMBER(tk_ulong, CORBA::ULong)
      SPECIMENCTL_NUMBER(tk_longlong, CORBA::LongLong)
      SPECIMENCTL_NUMBER(tk_ulonglong, CORBA::ULongLong)
      SPECIMENCTL_NUMBER(tk_float, CORBA::Float)
      SPECIMENCTL_NUMBER(tk_double, CORBA::Double)
#undef SPECIMENCTL_NUMBER
    case CORBA::tk_string: {
      const char* text = nullptr;
      value >>= text;
      // A failed extraction leaves text null, which prints as ''.
      return Quote(text != nullptr ? text : "");
    }
    case CORBA::tk_any: {
      const CORBA::Any* inner = nullptr;
      value >>= inner;
      return inner != nullptr ? DescribeAny(*inner) : "(none)";
    }
    default:
      break;
  }
  // Any other kind is tried as an octet sequence before falling back to the type's id.
  const CORBA::OctetSeq* octets = nullptr;
  if (value >>= octets) {
    return DescribeOctets(*octets);
  }
  return std::string("(value of type ") + type->id() + ")";
}

CORBA::Any DetachedCopy(const CORBA::Any& value) {
  // Marshalled out and back in: the new Any unmarshals into a buffer of its own.
  cdrMemoryStream stream;
  // Writes the Any together with its type code, so the copy can be rebuilt from the stream alone.
  value >>= stream;
  CORBA::Any copy;
  copy <<= stream;
  return copy;
}

}  // namespace Corvane::Channels
