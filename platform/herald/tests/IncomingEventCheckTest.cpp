/*
 * Tests that `IncomingEventCheck` screens pushes arriving at consumer servants before the ORB
 * hands them on. Raw GIOP requests built from CDR bytes go to an untyped PushConsumer and to a
 * StructuredPushConsumer, and both record into one shared `Sink`. `SetUp` installs a report hook
 * that collects the check's report lines and activates both servants; `TearDown` removes the hook
 * and deactivates the servants. Each case compares sink and report counts before and after its
 * request: deeply nested anys are refused or emptied, large events pass intact, and cut-short
 * events fail with MARSHAL.
 */
#include "platform/herald/IncomingEventCheck.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// GCC's -Warray-bounds misreads the construction of the skeletons' virtual bases when
// sanitizers are on; the diagnostic is attributed to these headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <COS/CosEventComm.hh>
#include <COS/CosNotifyComm.hh>
#pragma GCC diagnostic pop

#include "platform/herald/tests/EventEncoding.h"
#include "platform/herald/tests/TestOrb.h"
#include "testing/RawGiop.h"

namespace Corvane::Herald {
namespace {

using Testing::GiopReply;
using Testing::IiopTarget;
using Testing::SendGiopRequest;

// Keeps every event pushed to it, untyped or structured.
class Sink {
 public:
  void Keep(const CosNotification::StructuredEvent* event) {
    std::lock_guard<std::mutex> lock(mutex);
    // A null (an untyped push whose any held no structured event) is stored as an empty event, so
    // `events` and `structured` stay index-aligned.
    events.push_back(event != nullptr ? *event : CosNotification::StructuredEvent());
    structured.push_back(event != nullptr);
  }
  std::vector<CosNotification::StructuredEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy taken under the lock, so callers can read it while pushes may still arrive on
    // other threads.
    return events;
  }
  // How many of the calls carried a structured event.
  std::size_t Structured() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<std::size_t>(std::count(structured.begin(), structured.end(), true));
  }
  std::size_t Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    // Each `Keep` appends exactly one flag, so this counts every call, structured or not.
    return structured.size();
  }

 private:
  std::mutex mutex;
  std::vector<CosNotification::StructuredEvent> events;
  std::vector<bool> structured;
};

class AnyConsumer : public POA_CosEventComm::PushConsumer {
 public:
  explicit AnyConsumer(Sink& sinkIn) : sink(sinkIn) {}
  void push(const CORBA::Any& data) override {
    const CosNotification::StructuredEvent* event = nullptr;
    // An untyped push whose any is not a structured event is still recorded, as a non-structured
    // call.
    sink.Keep((data >>= event) ? event : nullptr);
  }
  void disconnect_push_consumer() override {}

 private:
  Sink& sink;
};

class StructuredConsumer : public POA_CosNotifyComm::StructuredPushConsumer {
 public:
  explicit StructuredConsumer(Sink& sinkIn) : sink(sinkIn) {}
  void push_structured_event(const CosNotification::StructuredEvent& event) override {
    // A reference's address is never null, so every structured push counts as structured.
    sink.Keep(&event);
  }
  void disconnect_structured_push_consumer() override {}
  void offer_change(const CosNotification::EventTypeSeq&,
                    const CosNotification::EventTypeSeq&) override {}

 private:
  Sink& sink;
};

class IncomingEventCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lock is needed because report lines may arrive from threads other than the test's.
    IncomingEventCheck::SetReport([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(reportMutex);
      reports.push_back(line);
    });
    anyTarget = Activate(anyConsumer);
    structuredTarget = Activate(structuredConsumer);
  }

  void TearDown() override {
    // The hook captures `this`, so it is cleared before the fixture goes away.
    IncomingEventCheck::SetReport(nullptr);
    for (PortableServer::ServantBase* servant : activated) {
      broker.DeactivateObject(servant);
      // Drops the reference created by `new` in the fields below; deactivation alone does not
      // release the servant.
      servant->_remove_ref();
    }
  }

  IiopTarget Activate(PortableServer::ServantBase* servant) {
    activated.push_back(servant);
    CORBA::Object_var object = broker.ActivateObject(servant);
    // The stringified reference is parsed into a raw IIOP target, so requests can be sent byte for
    // byte without a stub.
    return Testing::ParseIor(broker.ObjectToString(object.in()));
  }

  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> lock(reportMutex);
    return reports;
  }

  TalisFramework::IObjectBroker& broker = TestOrb::Get().Broker();
  Sink sink;
  // Owned by reference count, and released in `TearDown`.
  AnyConsumer* anyConsumer = new AnyConsumer(sink);
  StructuredConsumer* structuredConsumer = new StructuredConsumer(sink);
  IiopTarget anyTarget;
  IiopTarget structuredTarget;
  std::vector<PortableServer::ServantBase*> activated;
  std::mutex reportMutex;
  std::vector<std::string> reports;
};

std::vector<std::uint8_t> Event(const std::string& name, const std::vector<EncodedField>& fields,
                                bool asAny) {
  CdrEncoder out;
  if (asAny) {
    // The untyped form wraps the structured event in an any, as the argument of `push`.
    WriteEventAny(out, name, fields);
  } else {
    WriteEvent(out, name, fields);
  }
  return out.Bytes();
}

// Anys nested 24 deep (a few seconds of decoding, doubling with each level) never reach a
// consumer, however the request is cut and wherever the anys sit in it: a structured push
// is refused, an untyped one (as a channel pushes) succeeds with an empty any instead.
TEST_F(IncomingEventCheckTest, DeepEventsAreKeptFromConsumersWhereverTheAnysSit) {
  struct Case {
    const char* what;
    bool untyped;
    std::vector<std::uint8_t> arguments;
    std::size_t fragmentBytes;
  };
  // A 64 KB name places the nested anys only after a long run of bytes, and with fragmenting,
  // several fragments into the request.
  const std::string longName(64 * 1024, 'n');
  const std::vector<EncodedField> deep = {{"a", ULongAny(1)}, {"b", NestedString(24, "x")}};
  CdrEncoder nestedString;
  // `NestedString` returns a writer that is applied to an encoder to produce the bytes.
  NestedString(24, "x")(nestedString);
  CdrEncoder sequenceOfAnys;
  AnySequence()(sequenceOfAnys);
  // A `fragmentBytes` of 0 sends the request as one message; other values split it into fragments
  // of that size.
  const Case cases[] = {
      {"structured", false, Event("e", deep, false), 0},
      {"structured after a 64 KB name", false, Event(longName, deep, false), 0},
      {"structured after a 64 KB name, in fragments", false, Event(longName, deep, false), 1024},
      {"untyped event", true, Event("e", deep, true), 0},
      {"untyped event after a 64 KB name, in fragments", true, Event(longName, deep, true), 8192},
      {"untyped string", true, nestedString.Bytes(), 0},
      {"untyped sequence of anys", true, sequenceOfAnys.Bytes(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sink and the report list accumulate across cases, so each case compares against counts
    // taken just before it.
    const std::size_t reportsBefore = Reports().size();
    const std::size_t callsBefore = sink.Calls();
    const GiopReply reply =
        SendGiopRequest(c.untyped ? anyTarget : structuredTarget,
                        c.untyped ? "push" : "push_structured_event", c.arguments, c.fragmentBytes);
    if (c.untyped) {
      // The untyped push succeeds and reaches the consumer once, but not as a structured event.
      EXPECT_EQ(0, reply.status);
      ASSERT_EQ(callsBefore + 1, sink.Calls());
    } else {
      EXPECT_EQ(2, reply.status);
      EXPECT_EQ("IDL:omg.org/CORBA/IMP_LIMIT:1.0", reply.exceptionId);
      EXPECT_EQ(1u, reply.completed);  // completed no
      EXPECT_EQ(callsBefore, sink.Calls());
    }
    // Across all cases so far, no deep event has reached a consumer as a structured event.
    EXPECT_EQ(0u, sink.Structured());
    const std::vector<std::string> lines = Reports();
    // Each screened request adds exactly one report line naming the operation.
    ASSERT_EQ(reportsBefore + 1, lines.size());
    EXPECT_NE(std::string::npos,
              lines.back().find(std::string("IncomingEventCheck: refused ") +
                                (c.untyped ? "push" : "push_structured_event") + " from "))
        << lines.back();
  }
}

// A legitimate event of a megabyte is read whole, checked and delivered intact, in one
// message or in fragments of the ORB's buffer size.
TEST_F(IncomingEventCheckTest, LargeEventsAreCheckedWholeAndDeliveredIntact) {
  std::string blob(1024 * 1024, 'b');
  // Distinct first and last bytes make a lost or shifted byte at either end visible.
  blob.front() = '<';
  blob.back() = '>';
  const std::vector<EncodedField> fields = {
      {"Before", ULongAny(7)}, {"Blob", NestedString(0, blob)}, {"After", NestedString(2, "a")}};
  for (bool untyped : {false, true}) {
    for (std::size_t fragmentBytes : {std::size_t{0}, std::size_t{8192}}) {
      SCOPED_TRACE(std::string(untyped ? "untyped" : "structured") + " in fragments of " +
                   std::to_string(fragmentBytes));
      const std::size_t before = sink.Calls();
      const GiopReply reply = SendGiopRequest(
          untyped ? anyTarget : structuredTarget, untyped ? "push" : "push_structured_event",
          Event("large", fields, untyped), fragmentBytes, 30000);
      ASSERT_EQ(0, reply.status) << reply.exceptionId;
      ASSERT_EQ(before + 1, sink.Calls());
      const CosNotification::StructuredEvent event = sink.Events().back();
      EXPECT_STREQ("large", event.header.fixed_header.event_name.in());
      ASSERT_EQ(3u, event.filterable_data.length());
      const char* text = nullptr;
      ASSERT_TRUE(event.filterable_data[1].value >>= text);
      EXPECT_EQ(blob, text);
      const CORBA::Any* outer = nullptr;
      ASSERT_TRUE(event.filterable_data[2].value >>= outer);
      const CORBA::Any* inner = nullptr;
      ASSERT_TRUE(*outer >>= inner);
      ASSERT_TRUE(*inner >>= text);
      EXPECT_STREQ("a", text);
    }
  }
  // Legitimate events, whatever their size or fragmenting, produce no report.
  EXPECT_TRUE(Reports().empty());
}

// Bytes that end before the event does fail as the ORB fails them, and are reported.
TEST_F(IncomingEventCheckTest, AnEventCutShortFailsAsTheOrbFailsIt) {
  CdrEncoder cut;
  // These bytes stop well before a complete structured event would.
  cut.String("D").String("T").ULong(4096).String("too short");
  const GiopReply reply = SendGiopRequest(structuredTarget, "push_structured_event", cut.Bytes());
  EXPECT_EQ(2, reply.status);
  // The failure carries the ORB's own MARSHAL exception, and the consumer is never called.
  EXPECT_EQ("IDL:omg.org/CORBA/MARSHAL:1.0", reply.exceptionId);
  EXPECT_EQ(0u, sink.Calls());
  ASSERT_EQ(1u, Reports().size());
  EXPECT_NE(std::string::npos, Reports()[0].find("cannot be read to its end")) << Reports()[0];
}

}  // namespace
}  // namespace Corvane::Herald
