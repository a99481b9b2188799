/*
 * Builds little-endian CDR argument buffers and checks how RequestGuard::CheckArguments judges
 * them. Encoding appends 4-aligned ulongs and NUL-terminated strings to an 8-byte-aligned buffer.
 * NestedString writes a chain of tk_any type codes that ends in a string. The tests vary the
 * nesting depth on either side of a limit of 8, change the operation name, and cut the buffer
 * short.
 */
#include "specimen/RequestGuard.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <omniORB4/CORBA.h>

namespace {

using RequestGuard::CheckArguments;
using RequestGuard::Verdict;

// Little-endian CDR in an 8-aligned buffer, as the ORB holds a message.
class Encoding {
 public:
  Encoding& ULong(uint32_t value) {
    // Padding goes by the bytes written so far, so a size of 6 becomes 8 before the value is
    // copied.
    Align(4);
    std::memcpy(Bytes() + size, &value, 4);
    size += 4;
    return *this;
  }
  Encoding& String(const std::string& text) {
    // The length counts the terminating NUL: "t1" writes 3, then three bytes.
    ULong(static_cast<uint32_t>(text.size() + 1));
    std::memcpy(Bytes() + size, text.c_str(), text.size() + 1);
    size += text.size() + 1;
    return *this;
  }
  // Any whose value is `depth` anys around the string `text`.
  Encoding& NestedString(int depth, const std::string& text) {
    // Each tk_any code adds one level; a depth of 0 leaves a plain string any.
    for (int i = 0; i < depth; ++i) {
      ULong(11);  // tk_any
    }
    ULong(18).ULong(0);  // tk_string, unbounded
    return String(text);
  }
  const void* Begin() const { return words.data(); }
  // Passing `cut` drops trailing bytes, which lets a test hand over a truncated buffer.
  const void* End(std::size_t cut = 0) const {
    return reinterpret_cast<const char*>(words.data()) + size - cut;
  }

 private:
  void Align(std::size_t to) {
    while (size % to != 0) {
      Bytes()[size++] = 0;
    }
  }
  char* Bytes() { return reinterpret_cast<char*>(words.data()); }
  // Storing uint64_t words makes offset 0 8-aligned, so offsets from Align match real address
  // alignment.
  std::vector<uint64_t> words = std::vector<uint64_t>(1024);
  std::size_t size = 0;
};

TEST(RequestGuardTest, LeadingAnysNestedPastTheLimitAreRefused) {
  struct Case {
    const char* operation;
    int depth;
    Verdict verdict;
  };
  // With a limit of 8, depth 8 is the deepest accepted and 9 the first refused; Ping accepts even
  // 40.
  const Case cases[] = {
      {"SendCommand", 0, Verdict::Accept},       {"SendCommand", 8, Verdict::Accept},
      {"SendCommand", 9, Verdict::Refuse},       {"SendCommand", 40, Verdict::Refuse},
      {"SendCommandWorkaround", 40, Verdict::Refuse}, {"SampleNow", 40, Verdict::Refuse},
      {"SetSamplePending", 40, Verdict::Refuse}, {"Ping", 40, Verdict::Accept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.depth));
    Encoding in;
    in.NestedString(c.depth, "HELLO").String("requester").String("t1");
    std::string why;
    EXPECT_EQ(c.verdict, CheckArguments(c.operation, in.Begin(), in.End(), true, 8, why));
    if (c.verdict == Verdict::Refuse) {
      EXPECT_EQ("anys nested more than 8 deep", why);
    }
  }
}

TEST(RequestGuardTest, ArgumentsNotBufferedCannotBeVerified) {
  Encoding in;
  in.NestedString(20, "HELLO");
  std::string why;
  // The chain of type codes breaks off after five levels.
  const void* cut = static_cast<const char*>(in.Begin()) + 5 * 4;
  EXPECT_EQ(Verdict::Unverifiable, CheckArguments("SendCommand", in.Begin(), cut, true, 8, why));
  // An empty range is unverifiable too.
  EXPECT_EQ(Verdict::Unverifiable,
            CheckArguments("SendCommand", in.Begin(), in.Begin(), true, 8, why));
}

// A structured event pushed to the driver: the anys of its properties and body count.
TEST(RequestGuardTest, AnysInsideAPushedEventAreChecked) {
  for (int depth : {0, 8, 9}) {
    SCOPED_TRACE(depth);
    Encoding in;
    in.String("Domain").String("Type").String("Name");
    in.ULong(0);                                           // variable header: none
    in.ULong(2);                                           // filterable data: two
    in.String("first").ULong(3).ULong(7);                  // a long
    in.String("second").NestedString(depth, "deep");       // nested anys
    in.ULong(0);                                           // remainder: tk_null
    std::string why;
    // The nested any sits inside the event's filterable data and is still counted against the
    // limit of 8.
    EXPECT_EQ(depth <= 8 ? Verdict::Accept : Verdict::Refuse,
              CheckArguments("push_structured_event", in.Begin(), in.End(), true, 8, why))
        << why;
  }
}

}  // namespace
