/*
 * Tests the checks that refuse encoded events and anys whose anys nest too deep or hold a
 * constructed value, and that answer Unverifiable when the bytes cannot be read to their end. Each
 * test builds a CDR encoding with the shared encoding helpers, runs one check over its bytes
 * through CheckBytes, and compares the outcome and, where it matters, the reason written to `why`.
 * The cases sit on both sides of the limit (8 deep is accepted, 9 is refused) and cover an event's
 * fields and body, every event of a batch, a pushed any and an any's type alone.
 */
#include "platform/herald/NestedAnyCheck.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/herald/tests/EventEncoding.h"

namespace Corvane::Herald {
namespace {

using Check = AnyCheck (*)(const void*, const void*, bool, int, std::string&);

// Runs `check` over the encoder's bytes, less the last `cut` of them. A vector's storage
// starts 8-aligned, as the encoding's first byte was.
AnyCheck CheckBytes(Check check, const CdrEncoder& in, std::string& why, std::size_t cut = 0) {
  const std::vector<std::uint8_t>& bytes = in.Bytes();
  // The end pointer leaves out the last `cut` bytes, so a cut of 1 on a 10-byte encoding shows the
  // check 9 bytes; `cut` must not exceed the encoding's size.
  return check(bytes.data(), bytes.data() + bytes.size() - cut, true, kDefaultMaxAnyDepth, why);
}

// Each case encodes one event from its fields and body, and expects both the outcome and the exact
// reason text, which stays empty on Accept.
TEST(NestedAnyCheckTest, AnEventsAnysMayNestUpToTheLimitAndHoldNoAnyInAConstructedValue) {
  struct Case {
    const char* what;
    std::vector<EncodedField> fields;
    AnyWriter body;
    AnyCheck expected;
    const char* why;
  };
  // These texts must match what the check writes character for character, since the cases compare
  // them as strings.
  const std::string deep = "anys nested more than 8 deep";
  const std::string constructed =
      "an any holds a value whose type has an any, a value type or too many parts";
  // The 8 and 9 deep cases bracket the limit, and the 40 deep field after 64 KiB of text shows
  // that the depth is still found behind a long field.
  const Case cases[] = {
      {"plain fields",
       {{"a", ULongAny(7)}, {"b", NestedString(0, "x")}},
       EmptyAny(),
       AnyCheck::Accept,
       ""},
      {"a field 8 deep",
       {{"a", ULongAny(7)}, {"b", NestedString(8, "x")}},
       EmptyAny(),
       AnyCheck::Accept,
       ""},
      {"a field 9 deep",
       {{"a", ULongAny(7)}, {"b", NestedString(9, "x")}},
       EmptyAny(),
       AnyCheck::Refuse,
       deep.c_str()},
      {"a field 40 deep after a long text",
       {{"text", NestedString(0, std::string(64 * 1024, 't'))}, {"b", NestedString(40, "x")}},
       EmptyAny(),
       AnyCheck::Refuse,
       deep.c_str()},
      {"a body 9 deep", {}, NestedString(9, "x"), AnyCheck::Refuse, deep.c_str()},
      {"a sequence of anys",
       {{"a", AnySequence()}},
       EmptyAny(),
       AnyCheck::Refuse,
       constructed.c_str()},
  };
  // Each case gets a fresh encoder and a fresh `why`, so no reason carries over from the case
  // before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CdrEncoder in;
    WriteEvent(in, "event", c.fields, c.body);
    std::string why;
    EXPECT_EQ(c.expected, CheckBytes(&CheckEncodedStructuredEvent, in, why));
    EXPECT_EQ(c.why, why);
  }
}

// Four inputs that end too soon: one byte cut off, no bytes at all, a length far past the end, and
// a batch that counts more events than it holds.
TEST(NestedAnyCheckTest, WhatCannotBeReadToItsEndIsUnverifiable) {
  CdrEncoder event;
  WriteEvent(event, "event", {{"a", NestedString(2, "x")}});
  std::string why;
  // `why` is reused across these calls and only the outcome is compared.
  EXPECT_EQ(AnyCheck::Unverifiable, CheckBytes(&CheckEncodedStructuredEvent, event, why, 1));
  EXPECT_EQ(AnyCheck::Unverifiable, CheckBytes(&CheckEncodedStructuredEvent, CdrEncoder(), why));
  // A length that promises far more than there is: no reading (or allocating) past the end.
  CdrEncoder lying;
  lying.String("D").String("T").ULong(0xfffffff0u);
  EXPECT_EQ(AnyCheck::Unverifiable, CheckBytes(&CheckEncodedStructuredEvent, lying, why));
  CdrEncoder batch;
  // The batch announces 1000 events but holds one, so reading runs out after the first.
  batch.ULong(1000);
  WriteEvent(batch, "only one", {});
  EXPECT_EQ(AnyCheck::Unverifiable, CheckBytes(&CheckEncodedEventBatch, batch, why));
}

TEST(NestedAnyCheckTest, EveryEventOfABatchIsChecked) {
  // Only the second event changes, so a refusal at 9 shows that checking goes on past an accepted
  // first event.
  for (int depth : {8, 9}) {
    SCOPED_TRACE(depth);
    CdrEncoder batch;
    batch.ULong(2);
    WriteEvent(batch, "first", {{"a", ULongAny(1)}});
    WriteEvent(batch, "second", {{"a", NestedString(depth, "x")}});
    std::string why;
    // Streaming `why` prints the reason when the expectation fails.
    EXPECT_EQ(depth <= 8 ? AnyCheck::Accept : AnyCheck::Refuse,
              CheckBytes(&CheckEncodedEventBatch, batch, why))
        << why;
  }
}

// An untyped push's any: a structured event inside is checked as an event, any other
// value as one of an event's anys.
TEST(NestedAnyCheckTest, APushedAnyIsCheckedAsTheEventOrTheValueItHolds) {
  struct Case {
    const char* what;
    AnyWriter any;
    AnyCheck expected;
  };
  // Returns a writer bound to `depth`, so each case encodes a whole structured event inside an
  // any.
  const auto event = [](int depth) {
    return [depth](CdrEncoder& out) {
      WriteEventAny(out, "event", {{"a", ULongAny(1)}, {"b", NestedString(depth, "x")}});
    };
  };
  const Case cases[] = {
      {"an event with a field 8 deep", event(8), AnyCheck::Accept},
      {"an event with a field 9 deep", event(9), AnyCheck::Refuse},
      {"a string 8 deep", NestedString(8, "x"), AnyCheck::Accept},
      {"a string 9 deep", NestedString(9, "x"), AnyCheck::Refuse},
      {"a sequence of anys", AnySequence(), AnyCheck::Refuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CdrEncoder in;
    c.any(in);
    std::string why;
    EXPECT_EQ(c.expected, CheckBytes(&CheckEncodedAny, in, why)) << why;
  }
}

TEST(NestedAnyCheckTest, TheTypeOfAnAnyIsCheckedWithoutItsValue) {
  CdrEncoder in;
  // NestedString gives a writer; calling it fills the encoder.
  NestedString(3, std::string(100, 'x'))(in);
  std::string why;
  // Cut inside the string: the type is whole.
  EXPECT_EQ(AnyCheck::Accept, CheckBytes(&CheckEncodedAnyType, in, why, 50));
  CdrEncoder deep;
  NestedString(9, "x")(deep);
  EXPECT_EQ(AnyCheck::Refuse, CheckBytes(&CheckEncodedAnyType, deep, why));
  // Cut inside the chain of type codes.
  EXPECT_EQ(AnyCheck::Unverifiable,
            CheckEncodedAnyType(deep.Bytes().data(), deep.Bytes().data() + 12, true, 8, why));
}

}  // namespace
}  // namespace Corvane::Herald
