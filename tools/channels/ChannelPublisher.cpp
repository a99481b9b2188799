/*
 * Joins an event channel as a push supplier and pushes structured events into it, each wrapped in
 * an Any, with helpers to build such events. The proxy consumer is obtained and connected in the
 * constructor and disconnected in the destructor.
 */
#include "tools/channels/ChannelPublisher.h"

namespace Corvane::Channels {

ChannelPublisher::ChannelPublisher(CosEventChannelAdmin::EventChannel_ptr channel) {
  CosEventChannelAdmin::SupplierAdmin_var admin = channel->for_suppliers();
  consumer = admin->obtain_push_consumer();
  // A nil supplier leaves the channel no object to call back when it disconnects this publisher.
  consumer->connect_push_supplier(CosEventComm::PushSupplier::_nil());
}

ChannelPublisher::~ChannelPublisher() {
  try {
    consumer->disconnect_push_consumer();
  } catch (const CORBA::Exception&) {
    // The channel is gone already; there is nothing to disconnect from.
  }
}

void ChannelPublisher::Push(const CosNotification::StructuredEvent& event) {
  CORBA::Any data;
  data <<= event;
  consumer->push(data);
}

CosNotification::StructuredEvent MakeStructuredEvent(const std::string& domainName,
                                                     const std::string& typeName,
                                                     const std::string& eventName) {
  CosNotification::StructuredEvent event;
  event.header.fixed_header.event_type.domain_name = domainName.c_str();
  event.header.fixed_header.event_type.type_name = typeName.c_str();
  event.header.fixed_header.event_name = eventName.c_str();
  // Both sequences start empty, so AddField appends from index 0.
  event.header.variable_header.length(0);
  event.filterable_data.length(0);
  return event;
}

void AddField(CosNotification::StructuredEvent& event, const std::string& name,
              const CORBA::Any& value) {
  // Grows the sequence by one and fills the new last slot; a name given twice is stored twice.
  const CORBA::ULong index = event.filterable_data.length();
  event.filterable_data.length(index + 1);
  event.filterable_data[index].name = name.c_str();
  event.filterable_data[index].value = value;
}

}  // namespace Corvane::Channels
