#include "tools/channels/ReceivedEvent.h"

#include <gtest/gtest.h>
#include <omniORB4/anyStream.h>

#include "tools/channels/ChannelPublisher.h"
#include "tools/channels/StartOrb.h"

// A value taken out of a received event shares the buffer of the Any it came in; the
// watcher's queued copies are read on other threads, so they must not.
TEST(ReceivedEventTest, DetachedCopiesOwnTheirStorage) {
  CORBA::ORB_var orb =
      Corvane::Channels::StartOrb({"test", "-ORBendPoint", "giop:tcp:127.0.0.1:"});
  CosNotification::StructuredEvent event = Corvane::Channels::MakeStructuredEvent("d", "t", "n");
  CORBA::Any field;
  field <<= static_cast<CORBA::Double>(2.5);
  Corvane::Channels::AddField(event, "Value", field);
  event.remainder_of_body <<= "body";
  CORBA::Any received;
  received <<= event;
  // As a request's argument arrives: unmarshalled from the wire.
  cdrMemoryStream wire;
  received >>= wire;
  CORBA::Any argument;
  argument <<= wire;

  const CosNotification::StructuredEvent* inside = nullptr;
  ASSERT_TRUE(argument >>= inside);
  const CORBA::Any& value = inside->filterable_data[0].value;
  CORBA::Any shared(value);
  CORBA::Any detached = Corvane::Channels::DetachedCopy(value);
  EXPECT_EQ(shared.PR_streamToRead().bufPtr(), value.PR_streamToRead().bufPtr())
      << "plain copies no longer share; the detached copy is not needed";
  EXPECT_NE(detached.PR_streamToRead().bufPtr(), value.PR_streamToRead().bufPtr());

  CORBA::Any body = Corvane::Channels::DetachedCopy(inside->remainder_of_body);

  shared = CORBA::Any();
  argument = CORBA::Any();  // the request is gone, and its buffer with it
  CORBA::Double number = 0;
  ASSERT_TRUE(detached >>= number);
  EXPECT_EQ(number, 2.5);
  EXPECT_EQ(Corvane::Channels::DescribeAny(body), "'body'");
  orb->destroy();
}
