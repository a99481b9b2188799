// Every process that receives the channel's events drops an event whose anys nest too deep
// before decoding it, and goes on with the next: the driver, specimenctl watch and
// eventtool watch. The driver also refuses such an event pushed to it directly, however
// long the text before the anys.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/herald/tests/EventEncoding.h"
#include "specimen/tests/DriverRig.h"
#include "testing/ChildProcess.h"
#include "testing/RawGiop.h"

namespace {

using Corvane::Herald::CdrEncoder;
using Corvane::Herald::NestedString;
using Corvane::Herald::ULongAny;
using Corvane::Testing::ChildProcess;
using Corvane::Testing::GiopReply;

constexpr int kWaitMs = 30000;

TEST(EventConsumersTest, DeepEventsReachNoConsumerAndLaterEventsDo) {
  DriverRig rig;
  ChildProcess ctl(
      {SPECIMENCTL_BINARY, "-ORBInitRef", rig.Naming().InitRef(), "watch", RigNames::kChannel});
  ChildProcess tool({EVENTTOOL_BINARY, "--naming",
                     "127.0.0.1:" + std::to_string(rig.Naming().Port()), "watch",
                     RigNames::kChannel});
  ASSERT_TRUE(ctl.WaitForOutput("watching SpecimenChannel", kWaitMs)) << ctl.ErrorOutput();
  ASSERT_TRUE(tool.WaitForErrorOutput("eventtool: watching channel", kWaitMs))
      << tool.ErrorOutput();

  // Twelve levels cost the channel service little; what it passes on is refused.
  const std::size_t mark = rig.LogMark();
  CdrEncoder deep;
  Corvane::Herald::WriteEventAny(deep, "deep", {{"b", NestedString(12, "x")}});
  ASSERT_EQ(0, rig.PushEncodedAny(deep.Bytes()).status);
  ASSERT_TRUE(rig.Barrier("after"));
  // Each tool prints one line per event, with the event's name.
  ASSERT_TRUE(ctl.WaitForOutput("after", kWaitMs)) << ctl.Output();
  ASSERT_TRUE(tool.WaitForOutput("after", kWaitMs)) << tool.Output();

  const std::string refused = "IncomingEventCheck: refused push from ";
  EXPECT_NE(std::string::npos, rig.LogSince(mark).find(refused)) << rig.LogSince(mark);
  EXPECT_EQ(std::string::npos, rig.LogSince(mark).find("'deep'"));
  EXPECT_NE(std::string::npos, ctl.ErrorOutput().find(refused)) << ctl.ErrorOutput();
  EXPECT_EQ(std::string::npos, ctl.Output().find("deep")) << ctl.Output();
  EXPECT_NE(std::string::npos, tool.ErrorOutput().find(refused)) << tool.ErrorOutput();
  EXPECT_EQ(std::string::npos, tool.Output().find("deep")) << tool.Output();

  // Straight to the driver, 24 levels (seconds of decoding) after a 16 KB name: beyond
  // the ORB's first buffer, and refused all the same.
  CdrEncoder direct;
  Corvane::Herald::WriteEvent(direct, std::string(16 * 1024, 'n'),
                              {{"a", ULongAny(1)}, {"b", NestedString(24, "x")}});
  const GiopReply reply = Corvane::Testing::SendGiopRequest(
      {"127.0.0.1", rig.Port(), RigNames::kServer}, "push_structured_event", direct.Bytes());
  EXPECT_EQ(2, reply.status);
  EXPECT_EQ("IDL:omg.org/CORBA/IMP_LIMIT:1.0", reply.exceptionId);
  EXPECT_TRUE(
      rig.WaitForLogAfter(mark, "IncomingEventCheck: refused push_structured_event from", kWaitMs));
  EXPECT_NO_THROW(rig.Reference()->Ping());
}

}  // namespace
