#pragma once

#include <string>

#include <COS/CosEventChannelAdmin.hh>
#include <COS/CosNotification.hh>
#include <omniORB4/CORBA.h>

namespace Corvane::Channels {

// Pushes structured events into a channel as a push supplier.
class ChannelPublisher {
 public:
  // Throws a CORBA exception when the channel cannot be joined.
  explicit ChannelPublisher(CosEventChannelAdmin::EventChannel_ptr channel);
  ~ChannelPublisher();
  ChannelPublisher(const ChannelPublisher&) = delete;
  ChannelPublisher& operator=(const ChannelPublisher&) = delete;

  void Push(const CosNotification::StructuredEvent& event);

 private:
  CosEventChannelAdmin::ProxyPushConsumer_var consumer;
};

// A structured event with the given header and no filterable data yet.
CosNotification::StructuredEvent MakeStructuredEvent(const std::string& domainName,
                                                     const std::string& typeName,
                                                     const std::string& eventName);

// Appends a named value to the event's filterable data.
void AddField(CosNotification::StructuredEvent& event, const std::string& name,
              const CORBA::Any& value);

}  // namespace Corvane::Channels
