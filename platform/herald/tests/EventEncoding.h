#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testing/RawGiop.h"

namespace Corvane::Herald {

// Events and anys encoded by hand, little endian, for the checks of encoded anys: values
// nested deeper than any ORB client would bother to build.
using Testing::CdrEncoder;
using AnyWriter = std::function<void(CdrEncoder&)>;

// An any whose value is `depth` anys around the string `text`.
AnyWriter NestedString(int depth, const std::string& text);
// An any holding an unsigned long.
AnyWriter ULongAny(std::uint32_t value);
// An any holding an empty sequence of anys: a value whose type holds an any.
AnyWriter AnySequence();
// An empty any (type tk_null).
AnyWriter EmptyAny();

struct EncodedField {
  std::string name;
  AnyWriter value;
};

// A structured event of domain "D" and type "T" named `name`, with `fields` as its
// filterable data and `body` as its remainder of body.
void WriteEvent(CdrEncoder& out, const std::string& name, const std::vector<EncodedField>& fields,
                const AnyWriter& body = EmptyAny());

// An any holding that event, as an untyped push carries it: the type code of
// CosNotification::StructuredEvent as the ORB writes it, then the event.
void WriteEventAny(CdrEncoder& out, const std::string& name,
                   const std::vector<EncodedField>& fields);

}  // namespace Corvane::Herald
