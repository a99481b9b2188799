/*
 * Holds one event property value as a CORBA::Any with a storage type out of the twelve in
 * kStorageWords, and converts between the value, its text and the type's lower-case name.
 * SetAsString parses text strictly for the chosen type and only then replaces both type and value.
 * SetFromAny accepts an any whose kind, once aliases are looked through, maps to a storage type.
 * ToText returns strings and chars as raw text and passes every other type to
 * WireFormat::DescribeAny.
 */
#include "platform/herald/EventPropertyValue.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "platform/herald/WireFormat.h"

namespace Corvane::Herald {

namespace {

struct StorageWord {
  const char* word;
  EventPropertyValue::StorageType type;
};

using Type = EventPropertyValue::StorageType;

// Both name lookups walk this table in order. ToString falls back to "string" for a type that is
// not in it.
const StorageWord kStorageWords[] = {
    {"bool", Type::Bool},   {"char", Type::Char},         {"octet", Type::Octet},
    {"short", Type::Short}, {"ushort", Type::UShort},     {"long", Type::Long},
    {"ulong", Type::ULong}, {"longlong", Type::LongLong}, {"ulonglong", Type::ULongLong},
    {"float", Type::Float}, {"double", Type::Double},     {"string", Type::String},
};

[[noreturn]] void Refuse(Type type, const std::string& text) {
  throw std::invalid_argument("EventPropertyValue::SetAsString: '" + text + "' is not a valid " +
                              EventPropertyValue::ToString(type));
}

// Converts the whole of `text`; no white space, at most one leading '+' (or '-' for the
// signed types). from_chars already refuses a minus sign for unsigned types.
template <class Number>
Number ParseNumber(Type type, const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  // The '+' is skipped only when something follows it that is not another sign. So "+5" gives 5,
  // while "+", "++5" and "+-5" reach from_chars unchanged and fail there.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') {
    ++first;
  }
  Number value{};
  const auto result = std::from_chars(first, last, value);
  // "" fails on first == last. "12abc" fails because ptr stops before the end. "300" as an octet
  // fails with result_out_of_range.
  if (first == last || result.ec != std::errc() || result.ptr != last) {
    Refuse(type, text);
  }
  // from_chars also reads "inf", "infinity" and "nan"; a field value is a finite number.
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) {
      Refuse(type, text);
    }
  }
  return value;
}

// Whether `text` is `word` (lower-case ASCII) in any case. The storage words are ASCII, so
// folding ASCII letters alone matches what a locale-aware comparison matches, without
// building a locale for every field of every command.
bool IsWordInAnyCase(const std::string& text, const char* word) {
  std::size_t i = 0;
  // Only A to Z are folded. Both strings must end together, so "tru" and "truex" do not match
  // "true".
  for (; i < text.size() && word[i] != '\0'; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const unsigned char lower = byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
    if (lower != static_cast<unsigned char>(word[i])) {
      return false;
    }
  }
  return i == text.size() && word[i] == '\0';
}

bool ParseBool(const std::string& text) {
  // "01", "yes" and " true" are all refused.
  if (text == "1" || IsWordInAnyCase(text, "true")) {
    return true;
  }
  if (text == "0" || IsWordInAnyCase(text, "false")) {
    return false;
  }
  Refuse(Type::Bool, text);
}

}  // namespace

EventPropertyValue::EventPropertyValue(TalisFramework::IObjectBroker& brokerIn)
    : broker(&brokerIn) {
  value <<= "";
}

bool EventPropertyValue::FromString(const std::string& word, StorageType& typeOut) {
  for (const StorageWord& entry : kStorageWords) {
    if (IsWordInAnyCase(word, entry.word)) {
      typeOut = entry.type;
      return true;
    }
  }
  return false;
}

const char* EventPropertyValue::ToString(StorageType typeIn) {
  for (const StorageWord& entry : kStorageWords) {
    if (entry.type == typeIn) {
      return entry.word;
    }
  }
  return "string";
}

void EventPropertyValue::SetAsString(StorageType typeIn, const std::string& text) {
  // A Refuse throw happens before type and value are assigned, so the object keeps its previous
  // value.
  CORBA::Any converted;
  switch (typeIn) {
    case Type::Bool:
      converted <<= CORBA::Any::from_boolean(ParseBool(text));
      break;
    case Type::Char:
      // The byte is stored as is, so "é" in UTF-8 is two bytes and is refused.
      if (text.size() != 1) {
        Refuse(typeIn, text);
      }
      converted <<= CORBA::Any::from_char(text[0]);
      break;
    case Type::Octet:
      converted <<= CORBA::Any::from_octet(ParseNumber<unsigned char>(typeIn, text));
      break;
    case Type::Short:
      converted <<= ParseNumber<CORBA::Short>(typeIn, text);
      break;
    case Type::UShort:
      converted <<= ParseNumber<CORBA::UShort>(typeIn, text);
      break;
    case Type::Long:
      converted <<= ParseNumber<CORBA::Long>(typeIn, text);
      break;
    case Type::ULong:
      converted <<= ParseNumber<CORBA::ULong>(typeIn, text);
      break;
    case Type::LongLong:
      converted <<= ParseNumber<CORBA::LongLong>(typeIn, text);
      break;
    case Type::ULongLong:
      converted <<= ParseNumber<CORBA::ULongLong>(typeIn, text);
      break;
    case Type::Float:
      converted <<= ParseNumber<CORBA::Float>(typeIn, text);
      break;
    case Type::Double:
      converted <<= ParseNumber<CORBA::Double>(typeIn, text);
      break;
    case Type::String:
      // c_str ends at an embedded NUL, so only the text before the NUL is stored.
      converted <<= text.c_str();
      break;
  }
  type = typeIn;
  value = converted;
}

void EventPropertyValue::SetString(const std::string& text) {
  SetAsString(Type::String, text);
}

void EventPropertyValue::SetFromAny(const CORBA::Any& any) {
  CORBA::TypeCode_var code = any.type();
  // The stored any keeps its original, possibly aliased, type code. Aliases are looked through
  // only to choose the storage type.
  while (code->kind() == CORBA::tk_alias) {
    code = code->content_type();
  }
  static const struct {
    CORBA::TCKind kind;
    StorageType type;
  } kKinds[] = {
      {CORBA::tk_boolean, Type::Bool},        {CORBA::tk_char, Type::Char},
      {CORBA::tk_octet, Type::Octet},         {CORBA::tk_short, Type::Short},
      {CORBA::tk_ushort, Type::UShort},       {CORBA::tk_long, Type::Long},
      {CORBA::tk_ulong, Type::ULong},         {CORBA::tk_longlong, Type::LongLong},
      {CORBA::tk_ulonglong, Type::ULongLong}, {CORBA::tk_float, Type::Float},
      {CORBA::tk_double, Type::Double},       {CORBA::tk_string, Type::String},
  };
  for (const auto& entry : kKinds) {
    if (entry.kind == code->kind()) {
      type = entry.type;
      value = any;
      return;
    }
  }
  // A struct or sequence, for example, ends here with type and value left unchanged.
  throw std::invalid_argument("EventPropertyValue::SetFromAny: the value is of no storage type");
}

void EventPropertyValue::CopyOut(CORBA::Any& out) const {
  out = value;
}

std::string EventPropertyValue::ToText() const {
  if (type == Type::String) {
    const char* text = "";
    value >>= text;
    return text;
  }
  if (type == Type::Char) {
    CORBA::Char c = 0;
    value >>= CORBA::Any::to_char(c);
    return std::string(1, static_cast<char>(c));
  }
  std::ostringstream text;
  WireFormat::DescribeAny(text, value);
  return text.str();
}

}  // namespace Corvane::Herald
