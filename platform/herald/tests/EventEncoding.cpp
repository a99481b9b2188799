#include "platform/herald/tests/EventEncoding.h"

#include <COS/CosNotification.hh>
#include <omniORB4/CORBA.h>

namespace Corvane::Herald {

namespace {

constexpr std::uint32_t kTkNull = 0;
constexpr std::uint32_t kTkULong = 5;
constexpr std::uint32_t kTkAny = 11;
constexpr std::uint32_t kTkString = 18;
constexpr std::uint32_t kTkSequence = 19;

}  // namespace

AnyWriter NestedString(int depth, const std::string& text) {
  return [depth, text](CdrEncoder& out) {
    for (int i = 0; i < depth; ++i) {
      out.ULong(kTkAny);
    }
    out.ULong(kTkString).ULong(0).String(text);
  };
}

AnyWriter ULongAny(std::uint32_t value) {
  return [value](CdrEncoder& out) { out.ULong(kTkULong).ULong(value); };
}

AnyWriter AnySequence() {
  return [](CdrEncoder& out) {
    // tk_sequence, its parameters in an encapsulation of 12 bytes: the byte order, then
    // (aligned within the encapsulation) the element type tk_any and the bound 0.
    out.ULong(kTkSequence).ULong(12).Octet(1).Octet(0).Octet(0).Octet(0);
    out.ULong(kTkAny).ULong(0);
    out.ULong(0);  // no elements
  };
}

AnyWriter EmptyAny() {
  return [](CdrEncoder& out) { out.ULong(kTkNull); };
}

void WriteEvent(CdrEncoder& out, const std::string& name, const std::vector<EncodedField>& fields,
                const AnyWriter& body) {
  out.String("D").String("T").String(name);
  out.ULong(0);  // variable header
  out.ULong(static_cast<std::uint32_t>(fields.size()));
  for (const EncodedField& field : fields) {
    out.String(field.name);
    field.value(out);
  }
  body(out);
}

void WriteEventAny(CdrEncoder& out, const std::string& name,
                   const std::vector<EncodedField>& fields) {
  cdrMemoryStream type;
  CORBA::TypeCode::marshalTypeCode(CosNotification::_tc_StructuredEvent, type);
  // A type code holds 4-aligned numbers and encapsulations, which align within themselves.
  out.Align(4).Raw(type.bufPtr(), type.bufSize());
  WriteEvent(out, name, fields);
}

}  // namespace Corvane::Herald
