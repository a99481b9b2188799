/*
 * Builds, searches and renders the name/value pairs in a CosNotification structured event's
 * filterable data. The Add functions wrap a value in an Any and append it as a new pair. Find
 * scans for the first pair with a given name, and each Read function goes through ReadField, which
 * returns false when the name is absent and throws when the stored Any holds another type. For
 * rendering, DescribeEvent writes the header names and then each field through WriteName and
 * DescribeAny. DescribeAny strips aliases, picks a writer by type kind, and recurses into nested
 * Anys through WriteOther. No state is kept; the functions share only the escaping helpers in the
 * anonymous namespace.
 */
#include "platform/herald/WireFormat.h"

#include <charconv>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <type_traits>

namespace Corvane::Herald {

namespace {

// std::to_chars with no format argument writes the shortest text that reads back to the same
// value, so 0.1 comes out as "0.1". 64 bytes holds any float or double in that form.
template <class Float>
void WriteFloat(std::ostream& out, Float value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.write(text, result.ptr - text);
}

// Always writes four characters: a backslash, 'x', then the high nibble (byte >> 4) and the low
// nibble (byte & 0xf) as lowercase hex, so byte 0x1b becomes \x1b.
void WriteHex(std::ostream& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  out << "\\x" << kHex[byte >> 4] << kHex[byte & 0xf];
}

// Bytes written as they are go out in runs, one write each: a description is written for
// every event received, and a stream insertion per byte would cost more than the rest.
void WriteRun(std::ostream& out, const unsigned char* from, const unsigned char* to) {
  if (from != to) {
    out.write(reinterpret_cast<const char*>(from), to - from);
  }
}

// `run` marks the first byte not yet written. When a byte needs escaping, the pending run is
// flushed, the escape is written and the run restarts after it. The input is bounded by `count`,
// so a zero byte inside an octet sequence becomes \x00 instead of ending the text. For example,
// the bytes x, apostrophe, 0x1b are written as 'x\'\x1b'.
void WriteQuoted(std::ostream& out, const unsigned char* bytes, std::size_t count) {
  out << '\'';
  const unsigned char* run = bytes;
  const unsigned char* const end = bytes + count;
  for (const unsigned char* next = bytes; next != end; ++next) {
    const unsigned char byte = *next;
    if (byte == '\'' || byte == '\\') {
      WriteRun(out, run, next);
      out << '\\' << static_cast<char>(byte);
      run = next + 1;
    } else if (byte < 0x20 || byte >= 0x7f) {
      WriteRun(out, run, next);
      WriteHex(out, byte);
      run = next + 1;
    }
  }
  // Flushes whatever follows the last escape, or the whole input when nothing needed escaping.
  WriteRun(out, run, end);
  out << '\'';
}

void WriteQuoted(std::ostream& out, const char* text) {
  // The length comes from strlen, so only the bytes before the first zero byte are written.
  WriteQuoted(out, reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// Extraction with >>= succeeds only when the Any holds exactly this type. On failure the function
// returns false and writes nothing, so DescribeAny can fall back to its kind placeholder. Floating
// types go through WriteFloat to get the shortest round-trip form; integers use stream insertion.
template <class Number>
bool WriteNumber(std::ostream& out, const CORBA::Any& value) {
  Number number{};
  if (!(value >>= number)) {
    return false;
  }
  if constexpr (std::is_floating_point_v<Number>) {
    WriteFloat(out, number);
  } else {
    out << number;
  }
  return true;
}

// Texts, nested Anys and octet sequences; false for any other type.
bool WriteOther(std::ostream& out, const CORBA::Any& value) {
  const char* text = nullptr;
  if (value >>= text) {
    WriteQuoted(out, text);
    return true;
  }
  const CORBA::Any* inner = nullptr;
  if (value >>= inner) {
    WireFormat::DescribeAny(out, *inner);
    return true;
  }
  const CORBA::OctetSeq* bytes = nullptr;
  if (value >>= bytes) {
    // Quoted by its length like text, so zero bytes and high bytes in the sequence show as \xNN.
    WriteQuoted(out, bytes->get_buffer(), bytes->length());
    return true;
  }
  return false;
}

[[noreturn]] void ThrowWrongType(const char* name, const char* expected) {
  // The message reads "event field NAME does not hold a TYPE", with TYPE being the word the Read
  // function passed in.
  throw std::runtime_error(std::string("event field ") + name + " does not hold a " + expected);
}

// Finds `name` and extracts it with `extract`; see the class comment.
template <class Extract>
bool ReadField(const CosNotification::StructuredEvent& event, const char* name,
               const char* expected, Extract extract) {
  // Find returns the first pair with this name, so any later pair with the same name is never
  // read.
  const CORBA::Any* value = WireFormat::Find(event, name);
  if (value == nullptr) {
    return false;
  }
  // A field that is present but has the wrong type throws instead of returning false, so callers
  // can tell a missing field from a malformed one.
  if (!extract(*value)) {
    ThrowWrongType(name, expected);
  }
  return true;
}

}  // namespace

void WireFormat::Add(CosNotification::StructuredEvent& event, const char* name,
                     const CORBA::Any& value) {
  // Grows the sequence by one element and fills the new last slot. Names are not checked for
  // duplicates, so a repeated Add leaves the earlier value as the one Find returns.
  const CORBA::ULong index = event.filterable_data.length();
  event.filterable_data.length(index + 1);
  event.filterable_data[index].name = CORBA::string_dup(name);
  event.filterable_data[index].value = value;
}

void WireFormat::AddUShort(CosNotification::StructuredEvent& event, const char* name,
                           unsigned short value) {
  CORBA::Any any;
  any <<= static_cast<CORBA::UShort>(value);
  Add(event, name, any);
}

void WireFormat::AddDouble(CosNotification::StructuredEvent& event, const char* name,
                           double value) {
  CORBA::Any any;
  any <<= static_cast<CORBA::Double>(value);
  Add(event, name, any);
}

void WireFormat::AddString(CosNotification::StructuredEvent& event, const char* name,
                           const std::string& value) {
  CORBA::Any any;
  // The text is inserted as a C string, so a std::string with an embedded zero byte is stored only
  // up to that byte.
  any <<= value.c_str();
  Add(event, name, any);
}

void WireFormat::AddBoolean(CosNotification::StructuredEvent& event, const char* name, bool value) {
  CORBA::Any any;
  // from_boolean is needed because the C++ types of CORBA boolean, octet and char cannot pick the
  // right insertion overload on their own.
  any <<= CORBA::Any::from_boolean(value);
  Add(event, name, any);
}

const CORBA::Any* WireFormat::Find(const CosNotification::StructuredEvent& event,
                                   const char* name) {
  for (CORBA::ULong i = 0; i < event.filterable_data.length(); ++i) {
    if (std::strcmp(event.filterable_data[i].name.in(), name) == 0) {
      return &event.filterable_data[i].value;
    }
  }
  return nullptr;
}

bool WireFormat::ReadUShort(const CosNotification::StructuredEvent& event, const char* name,
                            unsigned short& out) {
  // `out` is assigned only after a successful extraction, so it stays unchanged both when the
  // field is missing and when ReadField throws.
  return ReadField(event, name, "ushort", [&](const CORBA::Any& any) {
    CORBA::UShort value = 0;
    if (!(any >>= value)) {
      return false;
    }
    out = value;
    return true;
  });
}

bool WireFormat::ReadOctet(const CosNotification::StructuredEvent& event, const char* name,
                           unsigned char& out) {
  return ReadField(event, name, "octet", [&](const CORBA::Any& any) {
    CORBA::Octet value = 0;
    // The to_octet wrapper selects octet extraction, for the same reason as from_boolean on
    // insertion.
    if (!(any >>= CORBA::Any::to_octet(value))) {
      return false;
    }
    out = value;
    return true;
  });
}

bool WireFormat::ReadLong(const CosNotification::StructuredEvent& event, const char* name,
                          long& out) {
  // Only a CORBA Long (32-bit) is accepted; a longlong or a short in the field throws.
  return ReadField(event, name, "long", [&](const CORBA::Any& any) {
    CORBA::Long value = 0;
    if (!(any >>= value)) {
      return false;
    }
    out = value;
    return true;
  });
}

bool WireFormat::ReadDouble(const CosNotification::StructuredEvent& event, const char* name,
                            double& out) {
  return ReadField(event, name, "double", [&](const CORBA::Any& any) {
    CORBA::Double value = 0;
    if (!(any >>= value)) {
      return false;
    }
    out = value;
    return true;
  });
}

bool WireFormat::ReadString(const CosNotification::StructuredEvent& event, const char* name,
                            std::string& out) {
  return ReadField(event, name, "string", [&](const CORBA::Any& any) {
    const char* value = nullptr;
    if (!(any >>= value)) {
      return false;
    }
    // The extracted pointer belongs to the Any, so the text is copied into `out` before the Any
    // can go away.
    out = value;
    return true;
  });
}

bool WireFormat::ReadBoolean(const CosNotification::StructuredEvent& event, const char* name,
                             bool& out) {
  return ReadField(event, name, "boolean", [&](const CORBA::Any& any) {
    CORBA::Boolean value = false;
    if (!(any >>= CORBA::Any::to_boolean(value))) {
      return false;
    }
    out = value;
    return true;
  });
}

// Unlike WriteQuoted, there are no quotes and no backslash-prefixed escapes: every escaped byte,
// the backslash included, becomes \xNN, so a backslash in the output always starts an escape. With
// " /" as separators, "T y" is written T\x20y. The loop leaves `next` on the terminator, which
// bounds the final run.
void WireFormat::WriteName(std::ostream& out, const char* name, const char* separators) {
  const unsigned char* run = reinterpret_cast<const unsigned char*>(name);
  const unsigned char* next = run;
  for (; *next != '\0'; ++next) {
    const unsigned char byte = *next;
    // `byte` is never zero inside the loop, so strchr cannot match the separators' own terminator.
    if (byte < 0x20 || byte >= 0x7f || byte == '\\' || std::strchr(separators, byte) != nullptr) {
      WriteRun(out, run, next);
      WriteHex(out, byte);
      run = next + 1;
    }
  }
  WriteRun(out, run, next);
}

void WireFormat::WriteType(std::ostream& out, const char* domainName, const char* typeName) {
  // Escaping '/' inside both names keeps the single slash written between them unambiguous.
  WriteName(out, domainName, " /");
  out << '/';
  WriteName(out, typeName, " /");
}

void WireFormat::WriteQuotedText(std::ostream& out, const char* text) {
  WriteQuoted(out, text);
}

void WireFormat::DescribeAny(std::ostream& out, const CORBA::Any& value) {
  CORBA::TypeCode_var type = value.type();
  // Follows alias type codes down to the real kind, so a typedef'd long is still written as a
  // number.
  while (type->kind() == CORBA::tk_alias) {
    type = type->content_type();
  }
  // Starts true so that the null and void cases, which extract nothing, count as written.
  bool written = true;
  switch (type->kind()) {
    case CORBA::tk_null:
    case CORBA::tk_void:
      out << '-';
      break;
    case CORBA::tk_boolean: {
      CORBA::Boolean v = false;
      written = value >>= CORBA::Any::to_boolean(v);
      out << (v ? "true" : "false");
      break;
    }
    case CORBA::tk_char: {
      CORBA::Char v = 0;
      written = value >>= CORBA::Any::to_char(v);
      // A char is written as a one-byte quoted text, for example 'x'. An apostrophe comes out as
      // '\''.
      const unsigned char byte = static_cast<unsigned char>(v);
      WriteQuoted(out, &byte, 1);
      break;
    }
    case CORBA::tk_octet: {
      CORBA::Octet v = 0;
      written = value >>= CORBA::Any::to_octet(v);
      // Cast to unsigned so the stream prints a number instead of a character; octet 255 is
      // written 255.
      out << static_cast<unsigned>(v);
      break;
    }
    case CORBA::tk_short:
      written = WriteNumber<CORBA::Short>(out, value);
      break;
    case CORBA::tk_ushort:
      written = WriteNumber<CORBA::UShort>(out, value);
      break;
    case CORBA::tk_long:
      written = WriteNumber<CORBA::Long>(out, value);
      break;
    case CORBA::tk_ulong:
      written = WriteNumber<CORBA::ULong>(out, value);
      break;
    case CORBA::tk_longlong:
      written = WriteNumber<CORBA::LongLong>(out, value);
      break;
    case CORBA::tk_ulonglong:
      written = WriteNumber<CORBA::ULongLong>(out, value);
      break;
    case CORBA::tk_float:
      written = WriteNumber<CORBA::Float>(out, value);
      break;
    case CORBA::tk_double:
      written = WriteNumber<CORBA::Double>(out, value);
      break;
    default:
      // Strings, nested Anys and octet sequences are handled here. Any other kind falls through to
      // the placeholder.
      written = WriteOther(out, value);
      break;
  }
  if (!written) {
    // The placeholder is "<kind N>", where N is the numeric TCKind value of the alias-stripped
    // type.
    out << "<kind " << static_cast<int>(type->kind()) << '>';
  }
}

void WireFormat::DescribeEvent(std::ostream& out, const CosNotification::StructuredEvent& event) {
  const CosNotification::EventType& type = event.header.fixed_header.event_type;
  // The output starts with a space so it can follow a label directly, as Describe uses it.
  out << " name=";
  WriteQuoted(out, event.header.fixed_header.event_name.in());
  out << " type=";
  WriteType(out, type.domain_name.in(), type.type_name.in());
  for (CORBA::ULong i = 0; i < event.filterable_data.length(); ++i) {
    out << ' ';
    // Escaping ' ' and '=' in field names keeps one name from being read as two fields or as a
    // name and a value.
    WriteName(out, event.filterable_data[i].name.in(), " =");
    out << '=';
    DescribeAny(out, event.filterable_data[i].value);
  }
  CORBA::TypeCode_var bodyType = event.remainder_of_body.type();
  // Only a tk_null body is left out. A tk_void body is still written, as " body=-".
  if (bodyType->kind() != CORBA::tk_null) {
    out << " body=";
    DescribeAny(out, event.remainder_of_body);
  }
}

std::string WireFormat::Describe(const char* label, const CosNotification::StructuredEvent& event) {
  // The label is written as given, unescaped, in front of the event description.
  std::ostringstream text;
  text << label;
  DescribeEvent(text, event);
  return text.str();
}

}  // namespace Corvane::Herald
