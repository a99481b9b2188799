#include "platform/herald/EncodedAnyWalker.h"

#include <COS/CosNotification.hh>
#include <omniORB4/internal/tcParser.h>

namespace Corvane::Herald {

namespace {

// Types deeper than this (recursive ones included) or with more parts than this are not
// looked into, but refused: a type code can name an earlier one again, so a few hundred
// bytes can describe a type of millions of parts.
constexpr int kMaxTypeLevels = 32;
constexpr int kMaxTypeParts = 4096;

// Whether a value of this type may hold an any. Value types and abstract interfaces may
// carry derived members that the type code does not list. `parts` counts the type codes
// looked at so far.
bool MayHoldAny(CORBA::TypeCode_ptr type, int level, int& parts) {
  if (level > kMaxTypeLevels || ++parts > kMaxTypeParts) {
    return true;
  }
  switch (type->kind()) {
    case CORBA::tk_any:
    case CORBA::tk_value:
    case CORBA::tk_abstract_interface:
    case CORBA::tk_local_interface:
      return true;
    case CORBA::tk_struct:
    case CORBA::tk_except:
    case CORBA::tk_union: {
      const CORBA::ULong count = type->member_count();
      for (CORBA::ULong i = 0; i < count; ++i) {
        CORBA::TypeCode_var member = type->member_type(i);
        if (MayHoldAny(member.in(), level + 1, parts)) {
          return true;
        }
      }
      return false;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array:
    case CORBA::tk_alias:
    case CORBA::tk_value_box: {
      CORBA::TypeCode_var content = type->content_type();
      return MayHoldAny(content.in(), level + 1, parts);
    }
    default:
      return false;
  }
}

// The kind of a type with its aliases looked through.
CORBA::TCKind UnaliasedKind(CORBA::TypeCode_ptr type) {
  CORBA::TypeCode_var current = CORBA::TypeCode::_duplicate(type);
  for (int i = 0; i < kMaxTypeLevels && current->kind() == CORBA::tk_alias; ++i) {
    current = current->content_type();
  }
  return current->kind();
}

}  // namespace

EncodedAnyWalker::EncodedAnyWalker(cdrStream& input, int maxAnyDepthIn)
    : in(input), maxAnyDepth(maxAnyDepthIn) {}

void EncodedAnyWalker::StructuredEvent() {
  SkipString();  // header.fixed_header.event_type.domain_name
  SkipString();  // header.fixed_header.event_type.type_name
  SkipString();  // header.fixed_header.event_name
  Properties();  // header.variable_header
  Properties();  // filterable_data
  EventAny();    // remainder_of_body
}

void EncodedAnyWalker::EventBatch() {
  CORBA::ULong count;
  count <<= in;
  // Each event takes bytes: a count beyond what was received ends in MARSHAL.
  for (CORBA::ULong i = 0; i < count; ++i) {
    StructuredEvent();
  }
}

void EncodedAnyWalker::PushedAny() {
  CORBA::TypeCode_var type = CORBA::TypeCode::unmarshalTypeCode(in);
  // Equivalence, not the repository id alone: a type that only claims the name is checked
  // as any other value, and its layout is then not the event's.
  if (type->equivalent(CosNotification::_tc_StructuredEvent)) {
    StructuredEvent();
    return;
  }
  FollowChain(type);
  omni::tcParser::skip(type.in(), in);
}

void EncodedAnyWalker::AnyType() {
  CORBA::TypeCode_var type = CORBA::TypeCode::unmarshalTypeCode(in);
  FollowChain(type);
}

void EncodedAnyWalker::SkipString() {
  CORBA::ULong length;
  length <<= in;
  in.skipInput(length);
}

void EncodedAnyWalker::Properties() {
  CORBA::ULong count;
  count <<= in;
  for (CORBA::ULong i = 0; i < count; ++i) {
    SkipString();  // name
    EventAny();
  }
}

void EncodedAnyWalker::EventAny() {
  CORBA::TypeCode_var type = CORBA::TypeCode::unmarshalTypeCode(in);
  FollowChain(type);
  omni::tcParser::skip(type.in(), in);
}

void EncodedAnyWalker::FollowChain(CORBA::TypeCode_var& type) {
  // An any's value starts with the inner any's type code: the chain is a run of type
  // codes, read one after another without any value between them.
  for (int depth = 0; UnaliasedKind(type.in()) == CORBA::tk_any;) {
    if (++depth > maxAnyDepth) {
      throw Refusal{"anys nested more than " + std::to_string(maxAnyDepth) + " deep"};
    }
    type = CORBA::TypeCode::unmarshalTypeCode(in);
  }
  int parts = 0;
  if (MayHoldAny(type.in(), 0, parts)) {
    throw Refusal{"an any holds a value whose type has an any, a value type or too many parts"};
  }
}

}  // namespace Corvane::Herald
