#pragma once

#include <string>

namespace Corvane::Herald {

// Checks of encoded events that refuse, before anything is decoded, the values whose
// decoding would pin a receiver. Decoding an any whose value is another any costs the ORB
// about twice the work of the inner one, so an event of a few hundred bytes whose field
// nests anys thirty deep keeps a thread busy for hours, in every process it reaches. The
// checks read the encoding once, in time linear in its size, and decode no value.
//
// The rules, for each any that an event holds (the values of its variable header and of
// its filterable data, and its remainder of body):
//  - at most `maxAnyDepth` anys may follow it in a chain (an any whose value is an any
//    whose value is an any...);
//  - the value that ends the chain holds no any at all: a struct, union, sequence, array,
//    value type or abstract interface with an any inside (or a recursive or absurdly deep
//    type, which cannot be vouched for) is refused, whatever the depth.
// An event's own anys are the one exception to the second rule.
//
// [begin, end) is the encoded value, with `begin` aligned as the value's first byte was in
// its stream (its address modulo 8 is the value's offset modulo 8 from the start of the
// stream, or of the encapsulation: for an encapsulation, pass the address just after its
// byte-order octet, in a buffer that starts 8-aligned, and that octet's flag). Nothing
// outside [begin, end) is read; bytes after the value are ignored. `why` receives the
// reason for a refusal, or what could not be read.
//
// Thread-safe (each call has its own state). Never throws for any input but std::bad_alloc.

// What a check found: nothing to fear; anys nested too deep or inside a constructed value;
// or an encoding that could not be read to its end (cut short, or malformed), which a
// receiver must not accept either.
enum class AnyCheck { Accept, Refuse, Unverifiable };

constexpr int kDefaultMaxAnyDepth = 8;

// A CosNotification::StructuredEvent.
AnyCheck CheckEncodedStructuredEvent(const void* begin, const void* end, bool littleEndian,
                                     int maxAnyDepth, std::string& why);

// A CosNotification::EventBatch: a sequence of structured events, each checked as above.
AnyCheck CheckEncodedEventBatch(const void* begin, const void* end, bool littleEndian,
                                int maxAnyDepth, std::string& why);

// An any, type and value, as an untyped push carries an event: one that holds a structured
// event is checked as above; one that holds anything else follows the rules as an event's
// own any does.
AnyCheck CheckEncodedAny(const void* begin, const void* end, bool littleEndian, int maxAnyDepth,
                         std::string& why);

// Only the type at the start of an encoded any (the chain of anys and the type that ends
// it); the value after it is not read. For an argument whose value may run past what has
// been received, and whose decoding is safe once its type is.
AnyCheck CheckEncodedAnyType(const void* begin, const void* end, bool littleEndian, int maxAnyDepth,
                             std::string& why);

}  // namespace Corvane::Herald
