#pragma once

#include <string>

#include <omniORB4/CORBA.h>

namespace Corvane::Herald {

// Reads encoded events and anys from a stream, value by value, without decoding any
// value, and throws Refusal at the first any that breaks the rules of NestedAnyCheck.h.
// Each walk leaves the stream just after what it read. Reading failures are the stream's
// own exceptions (CORBA::MARSHAL for bytes cut short, CORBA::BAD_TYPECODE...), and
// whatever the stream throws for its connection. Not thread-safe; one walk at a time.
class EncodedAnyWalker {
 public:
  struct Refusal {
    std::string why;
  };

  EncodedAnyWalker(cdrStream& input, int maxAnyDepthIn);

  // A CosNotification::StructuredEvent.
  void StructuredEvent();
  // A CosNotification::EventBatch.
  void EventBatch();
  // An any as an untyped push carries it: a structured event, or any other value.
  void PushedAny();
  // The type of an any only: the chain of anys and the type that ends it.
  void AnyType();

 private:
  void SkipString();
  void Properties();
  // One of an event's own anys, type and value.
  void EventAny();
  // `type` holds an any's type code on entry; follows the chain of anys it starts and
  // leaves in `type` the type that ends it, after checking that this one holds no any.
  void FollowChain(CORBA::TypeCode_var& type);

  cdrStream& in;
  const int maxAnyDepth;
};

}  // namespace Corvane::Herald
