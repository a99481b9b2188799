#include "tools/channels/ChannelWatcher.h"

#include <string>
#include <utility>

#include "platform/herald/IncomingEventCheck.h"

namespace Corvane::Channels {

namespace {

class Consumer : public POA_CosEventComm::PushConsumer {
 public:
  Consumer(std::shared_ptr<ChannelWatcher::Queue> sharedQueue,
           std::shared_ptr<std::atomic<bool>> droppedFlag)
      : queue(std::move(sharedQueue)), dropped(std::move(droppedFlag)) {}

  void push(const CORBA::Any& data) override {
    const CosNotification::StructuredEvent* structured = nullptr;
    if (!(data >>= structured)) {
      return;
    }
    ReceivedEvent event;
    event.domainName = structured->header.fixed_header.event_type.domain_name.in();
    event.typeName = structured->header.fixed_header.event_type.type_name.in();
    event.eventName = structured->header.fixed_header.event_name.in();
    for (CORBA::ULong i = 0; i < structured->filterable_data.length(); ++i) {
      event.fields.emplace_back(structured->filterable_data[i].name.in(),
                                DetachedCopy(structured->filterable_data[i].value));
    }
    event.remainderOfBody = DetachedCopy(structured->remainder_of_body);
    // Handed over without copying an Any: this thread keeps no share of what it queues.
    std::lock_guard<std::mutex> guard(queue->mutex);
    queue->events.emplace_back();
    ReceivedEvent& queued = queue->events.back();
    queued.domainName.swap(event.domainName);
    queued.typeName.swap(event.typeName);
    queued.eventName.swap(event.eventName);
    queued.fields.swap(event.fields);
    queued.remainderOfBody.NP_swap(event.remainderOfBody);
    queue->arrived.notify_all();
  }

  void disconnect_push_consumer() override {
    dropped->store(true);
    std::lock_guard<std::mutex> guard(queue->mutex);
    ++queue->drops;
    queue->arrived.notify_all();
  }

 private:
  std::shared_ptr<ChannelWatcher::Queue> queue;
  std::shared_ptr<std::atomic<bool>> dropped;
};

}  // namespace

ChannelWatcher::ChannelWatcher(CORBA::ORB_ptr orb, CosEventChannelAdmin::EventChannel_ptr channel)
    : ChannelWatcher(orb, channel, std::make_shared<Queue>()) {}

// GCC's array-bounds analysis misreads the servant base's layout in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
ChannelWatcher::ChannelWatcher(CORBA::ORB_ptr orb, CosEventChannelAdmin::EventChannel_ptr channel,
                               std::shared_ptr<Queue> shared)
    : channelRef(CosEventChannelAdmin::EventChannel::_duplicate(channel)),
      queue(std::move(shared)),
      dropped(std::make_shared<std::atomic<bool>>(false)) {
  // Already there when the ORB came from StartOrb.
  Herald::IncomingEventCheck::Install();
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  poa = PortableServer::POA::_narrow(object);
  // Each watcher is an object of its own: a proxy that a restarted channel brings back
  // for an earlier watcher finds that one gone and is dropped, instead of pushing every
  // event a second time.
  Consumer* servant = new Consumer(queue, dropped);
  objectId = poa->activate_object(servant);
  // The POA holds the only reference from here on and deletes the servant after it
  // is deactivated and its last call has returned.
  servant->_remove_ref();
  try {
    CORBA::Object_var self = poa->id_to_reference(objectId);
    CosEventComm::PushConsumer_var selfConsumer = CosEventComm::PushConsumer::_narrow(self);
    CosEventChannelAdmin::ConsumerAdmin_var admin = channel->for_consumers();
    supplier = admin->obtain_push_supplier();
    omniORB::setClientCallTimeout(supplier.in(), kWatcherCallTimeoutMs);
    omniORB::setClientCallTimeout(channelRef.in(), kWatcherCallTimeoutMs);
    supplier->connect_push_consumer(selfConsumer);
  } catch (...) {
    try {
      poa->deactivate_object(objectId);
    } catch (const CORBA::Exception&) {
      // The ORB is going away; the servant goes with it.
    }
    throw;
  }
  connected = true;
}
#pragma GCC diagnostic pop

ChannelWatcher::~ChannelWatcher() {
  Disconnect();
  try {
    poa->deactivate_object(objectId);
  } catch (const CORBA::Exception&) {
    // Already gone when the ORB shut down first; nothing left to release.
  }
}

void ChannelWatcher::Disconnect() {
  {
    std::lock_guard<std::mutex> guard(disconnectMutex);
    if (!connected) {
      return;
    }
    connected = false;
  }
  if (dropped->load()) {
    return;  // the channel let us go already
  }
  try {
    supplier->disconnect_push_supplier();
  } catch (const CORBA::Exception&) {
    // The channel may already have dropped us, or be gone.
  }
}

std::string ChannelWatcher::Check() {
  if (dropped->load()) {
    return "the channel disconnected us";
  }
  // The first call over a connection that a restarted channel service closed fails
  // although the service answers again: only a second failure on a fresh connection
  // means the channel is away.
  for (int attempt = 1;; ++attempt) {
    try {
      if (channelRef->_non_existent()) {
        return "the channel no longer exists";
      }
      if (supplier->_non_existent()) {
        return "the channel dropped our consumer";
      }
      return std::string();
    } catch (const CORBA::COMM_FAILURE& e) {
      if (attempt == 2) {
        return std::string("the channel does not answer (") + e._name() + ")";
      }
    } catch (const CORBA::Exception& e) {
      return std::string("the channel does not answer (") + e._name() + ")";
    }
  }
}

bool ChannelWatcher::Queue::Pop(ReceivedEvent& event, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!arrived.wait_for(lock, timeout, [this] { return !events.empty(); })) {
    return false;
  }
  event = std::move(events.front());
  events.pop_front();
  return true;
}

bool ChannelWatcher::Next(ReceivedEvent& event, std::chrono::milliseconds timeout) {
  return queue->Pop(event, timeout);
}

}  // namespace Corvane::Channels
