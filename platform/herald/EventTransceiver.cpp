#include "platform/herald/EventTransceiver.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

// GCC's -Warray-bounds misreads the construction of the skeleton's virtual bases when
// sanitizers are on; the diagnostic is attributed to these headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <COS/CosEventChannelAdmin.hh>
#include <COS/CosEventComm.hh>
#pragma GCC diagnostic pop

#include "platform/herald/GenericEvent.h"
#include "platform/herald/IncomingEventCheck.h"
#include "platform/herald/WireFormat.h"
#include "platform/talis/DecodeCORBAException.h"
#include "platform/talis/IObjectBroker.h"
#include "platform/talis/Logger.h"

namespace Corvane::Herald {

using TalisFramework::DecodeCORBAException;

namespace {

// Each call to the channel (and, on the keeper's thread, to the naming service) gives up
// after this long, so that a channel that hangs holds nobody for long.
constexpr CORBA::ULong kCallTimeoutMs = 2000;
// Leaving is best effort: a channel that does not answer within this is left behind.
constexpr CORBA::ULong kLeaveTimeoutMs = 1000;
// How often the keeper asks whether the channel and its proxies still exist.
constexpr std::chrono::milliseconds kCheckPeriod(1500);
// The back-off between attempts to rejoin.
constexpr std::chrono::milliseconds kFirstRetry(100);
constexpr std::chrono::milliseconds kLastRetry(2000);

// Reasons for losing the channel that say it is gone or has dropped us already.
const std::string kDisconnectedUs = "the event channel disconnected us";
const std::string kNoChannel = "the channel no longer exists";
const std::string kNoAnswer = "the channel does not answer: ";

// Counts the calls in progress through a door that can be shut for good; Close waits
// until the calls inside have ended.
class CallGate {
 public:
  // Admits one call for its lifetime, unless the gate is closed.
  class Pass {
   public:
    explicit Pass(CallGate& gateIn) : gate(gateIn), admitted(gateIn.Enter()) {}
    ~Pass() {
      if (admitted) {
        gate.Leave();
      }
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    explicit operator bool() const { return admitted; }

   private:
    CallGate& gate;
    const bool admitted;
  };

  void Close() {
    std::unique_lock<std::mutex> lock(mutex);
    closed = true;
    idle.wait(lock, [this] { return active == 0; });
  }

 private:
  bool Enter() {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
      return false;
    }
    ++active;
    return true;
  }

  void Leave() {
    std::lock_guard<std::mutex> lock(mutex);
    if (--active == 0) {
      idle.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable idle;
  bool closed = false;
  int active = 0;
};

using LostCallback = std::function<void(const std::string& reason)>;

// A servant counting its references itself, with the standard atomics: the ORB drops its
// last reference on whichever thread ends the last call, and the count's ordering is
// then visible to the thread sanitizer as well.
template <class Skeleton>
class SelfCountedServant : public Skeleton {
 public:
  void _add_ref() override { references.fetch_add(1, std::memory_order_relaxed); }
  void _remove_ref() override {
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
    }
  }
  CORBA::ULong _refcount_value() override { return references.load(); }

 private:
  std::atomic<CORBA::ULong> references{1};
};

// The consumer the channel pushes to. It hands each structured event to its owner until
// Close, which waits for the pushes in progress; the servant itself may outlive the
// transceiver while the ORB still holds it.
class ChannelConsumer : public SelfCountedServant<POA_CosEventComm::PushConsumer> {
 public:
  ChannelConsumer(EventTransceiver& ownerIn, LostCallback lostIn)
      : owner(ownerIn), lost(std::move(lostIn)) {}

  void push(const CORBA::Any& data) override {
    CallGate::Pass pass(gate);
    if (!pass) {
      return;
    }
    const CosNotification::StructuredEvent* event = nullptr;
    if (data >>= event) {
      owner.push_structured_event(*event);
    } else {
      owner.GetLogger().warningStream
          << "EventTransceiver: ignored a channel event that is not a structured event"
          << std::endl;
    }
  }

  void disconnect_push_consumer() override {
    CallGate::Pass pass(gate);
    if (pass) {
      lost(kDisconnectedUs);
    }
  }

  void Close() { gate.Close(); }

 private:
  EventTransceiver& owner;
  const LostCallback lost;
  CallGate gate;
};

// The supplier the channel knows us by, so that it can tell us when it drops us.
class ChannelSupplier : public SelfCountedServant<POA_CosEventComm::PushSupplier> {
 public:
  explicit ChannelSupplier(LostCallback lostIn) : lost(std::move(lostIn)) {}

  void disconnect_push_supplier() override {
    CallGate::Pass pass(gate);
    if (pass) {
      lost(kDisconnectedUs);
    }
  }

  void Close() { gate.Close(); }

 private:
  const LostCallback lost;
  CallGate gate;
};

std::string ChannelText(const EventTransceiverSettings& settings) {
  std::string text = "'" + settings.eventServiceName + "'";
  if (!settings.eventServiceKind.empty()) {
    text += " (kind '" + settings.eventServiceKind + "')";
  }
  return text;
}

// A POA name that no other transceiver, in this process or any earlier run, has used:
// references to objects of an earlier run then find nothing here.
std::string UniquePoaName() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  std::ostringstream name;
  name << "EventTransceiver-" << ::getpid() << '-' << std::hex << random() << random() << '-'
       << std::dec << ++counter;
  return name.str();
}

bool IsUnreachable(const CORBA::SystemException& e) {
  return dynamic_cast<const CORBA::TIMEOUT*>(&e) != nullptr ||
         dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr ||
         dynamic_cast<const CORBA::COMM_FAILURE*>(&e) != nullptr;
}

}  // namespace

// The references of a joined channel. Shared, so that a transmission in progress keeps
// them while another thread disconnects.
class EventTransceiver::ChannelLink {
 public:
  CosEventChannelAdmin::EventChannel_var channel;
  CosEventChannelAdmin::ProxyPushConsumer_var toChannel;
  CosEventChannelAdmin::ProxyPushSupplier_var fromChannel;
  PortableServer::POA_var poa;
  ChannelSupplier* supplier = nullptr;
  PortableServer::ObjectId_var supplierId;
  ChannelConsumer* consumer = nullptr;
  PortableServer::ObjectId_var consumerId;
  std::atomic<bool> left{false};
};

// What keeps the transceiver on its channel: the keeper thread and its state (guarded by
// the transceiver's mutex), the POA of the link objects, and the gate of deliveries.
class EventTransceiver::Membership {
 public:
  // Created on first use, so that a transceiver without a channel needs no ORB.
  PortableServer::POA_ptr Poa(TalisFramework::IObjectBroker& broker) {
    std::lock_guard<std::mutex> lock(poaMutex);
    if (CORBA::is_nil(poa.in())) {
      PortableServer::POA_ptr root = broker.GetRootPOA();
      PortableServer::POAManager_var manager = root->the_POAManager();
      CORBA::PolicyList defaults;  // transient, ids chosen by the POA
      poa = root->create_POA(UniquePoaName().c_str(), manager.in(), defaults);
    }
    return PortableServer::POA::_duplicate(poa.in());
  }

  void DestroyPoa() {
    std::lock_guard<std::mutex> lock(poaMutex);
    if (!CORBA::is_nil(poa.in())) {
      try {
        poa->destroy(false, false);
      } catch (const CORBA::Exception&) {
        // The ORB has shut down, and the POA with it.
      }
      poa = PortableServer::POA::_nil();
    }
  }

  std::mutex leaveMutex;  // one Disconnect at a time; starting and joining the keeper
  std::thread keeper;
  std::condition_variable wake;
  bool stopping = false;  // no more rejoining: Disconnect was called
  bool lost = false;      // the current link failed; the keeper is rejoining
  std::string lossReason;
  CallGate deliveries;

 private:
  std::mutex poaMutex;
  PortableServer::POA_var poa;
};

EventTransceiver::EventTransceiver(const EventTransceiverSettings& settingsIn,
                                   TalisFramework::IObjectBroker& brokerIn,
                                   TalisFramework::Logger& loggerIn)
    : settings(settingsIn),
      broker(brokerIn),
      logger(loggerIn),
      membership(std::make_unique<Membership>()) {}

EventTransceiver::~EventTransceiver() {
  try {
    StopDeliveries();
  } catch (...) {
    // Nothing may leave a destructor; Disconnect already logged what went wrong.
  }
  membership->DestroyPoa();
}

void EventTransceiver::RegisterEventClassFactory(const EventType& type,
                                                 EventClassFactory* factory) {
  RegisterEventClassFactory(type, boost::shared_ptr<EventClassFactory>(factory));
}

void EventTransceiver::RegisterEventClassFactory(const EventType& type,
                                                 boost::shared_ptr<EventClassFactory> factory) {
  std::lock_guard<std::mutex> lock(mutex);
  factories[type] = std::move(factory);
}

EventTransceiver::EventSignal& EventTransceiver::SignalForEventName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<EventSignal>& signal = signals[name];
  if (!signal) {
    signal = std::make_unique<EventSignal>();
  }
  return *signal;
}

EventTransceiver::EventSignal& EventTransceiver::SignalForAllEvents() {
  return allEventsSignal;
}

void EventTransceiver::Initialize(CORBA::Object* /*self*/) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (initialized) {
      throw std::logic_error("EventTransceiver::Initialize: called twice");
    }
    initialized = true;
  }
  if (settings.eventServiceName.empty()) {
    logger.infoStream << "EventTransceiver::Initialize: no event channel configured; events "
                         "are only logged"
                      << std::endl;
    return;
  }
  if (settings.receiveEnable) {
    // Before the consumer exists: nothing the channel pushes may reach it unchecked.
    IncomingEventCheck::Install();
  }
  auto newLink = std::make_shared<ChannelLink>();
  try {
    JoinChannel(*newLink, "EventTransceiver::Initialize", false);
  } catch (...) {
    LeaveChannel(*newLink, true);
    std::lock_guard<std::mutex> lock(mutex);
    initialized = false;
    throw;
  }
  {
    std::lock_guard<std::mutex> serial(membership->leaveMutex);
    bool installed = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!membership->stopping) {
        link = newLink;
        installed = true;
      }
    }
    if (!installed) {
      // Disconnected meanwhile: the member that just joined leaves at once.
      LeaveChannel(*newLink, true);
      return;
    }
    membership->keeper = std::thread(&EventTransceiver::KeepMembership, this);
  }
  logger.infoStream << "EventTransceiver::Initialize: joined event channel "
                    << ChannelText(settings)
                    << (settings.receiveEnable ? " as supplier and consumer" : " as supplier")
                    << std::endl;
}

void EventTransceiver::JoinChannel(ChannelLink& newLink, const std::string& context,
                                   bool untilStopped) {
  const std::string prefix = context + ": event channel " + ChannelText(settings);
  // The keeper gives up between calls once asked to stop, so that it ends soon.
  auto checkStop = [&] {
    if (untilStopped) {
      std::lock_guard<std::mutex> lock(mutex);
      if (membership->stopping) {
        throw ChannelError(prefix + ": not joined, stopping");
      }
    }
  };
  CORBA::Object_var object;
  try {
    object =
        broker.ResolveName(settings.eventServiceName.c_str(), settings.eventServiceKind.c_str());
  } catch (const CORBA::ORB::InvalidName&) {
    throw ChannelError(prefix + ": no naming service is configured");
  } catch (const CosNaming::NamingContext::NotFound&) {
    throw ChannelError(prefix + " is not bound in the naming service");
  } catch (const CORBA::Exception& e) {
    throw ChannelError(prefix + ": naming service lookup failed: " + DecodeCORBAException(e));
  }
  // A failure of the link's own objects (the callbacks name the link they belong to, so
  // that news of a link already replaced changes nothing).
  const ChannelLink* const which = &newLink;
  LostCallback lost = [this, which](const std::string& reason) { LinkLost(which, reason); };
  try {
    newLink.channel = CosEventChannelAdmin::EventChannel::_narrow(object.in());
    if (CORBA::is_nil(newLink.channel.in())) {
      throw ChannelError(prefix + " is not an event channel");
    }
    omniORB::setClientCallTimeout(newLink.channel.in(), kCallTimeoutMs);
    newLink.poa = membership->Poa(broker);
    checkStop();

    CosEventChannelAdmin::SupplierAdmin_var suppliers = newLink.channel->for_suppliers();
    omniORB::setClientCallTimeout(suppliers.in(), kCallTimeoutMs);
    newLink.toChannel = suppliers->obtain_push_consumer();
    omniORB::setClientCallTimeout(newLink.toChannel.in(), kCallTimeoutMs);
    checkStop();
    newLink.supplier = new ChannelSupplier(lost);
    newLink.supplierId = newLink.poa->activate_object(newLink.supplier);
    CORBA::Object_var supplierObject = newLink.poa->id_to_reference(newLink.supplierId.in());
    CosEventComm::PushSupplier_var supplierRef =
        CosEventComm::PushSupplier::_narrow(supplierObject.in());
    newLink.toChannel->connect_push_supplier(supplierRef.in());
    checkStop();

    if (settings.receiveEnable) {
      newLink.consumer = new ChannelConsumer(*this, lost);
      newLink.consumerId = newLink.poa->activate_object(newLink.consumer);
      CORBA::Object_var consumerObject = newLink.poa->id_to_reference(newLink.consumerId.in());
      CosEventComm::PushConsumer_var consumerRef =
          CosEventComm::PushConsumer::_narrow(consumerObject.in());
      CosEventChannelAdmin::ConsumerAdmin_var consumers = newLink.channel->for_consumers();
      omniORB::setClientCallTimeout(consumers.in(), kCallTimeoutMs);
      newLink.fromChannel = consumers->obtain_push_supplier();
      omniORB::setClientCallTimeout(newLink.fromChannel.in(), kCallTimeoutMs);
      checkStop();
      newLink.fromChannel->connect_push_consumer(consumerRef.in());
    }
  } catch (const CORBA::Exception& e) {
    throw ChannelError(prefix + ": could not join: " + DecodeCORBAException(e));
  }
}

bool EventTransceiver::LeaveChannel(ChannelLink& oldLink, bool quiet, bool tellChannel) {
  if (oldLink.left.exchange(true)) {
    return false;
  }
  // Deliveries stop first, so that the channel's goodbye and late pushes go unnoticed.
  if (oldLink.consumer != nullptr) {
    oldLink.consumer->Close();
  }
  if (oldLink.supplier != nullptr) {
    oldLink.supplier->Close();
  }
  // The channel may already be gone; leaving is best effort, and once the channel does
  // not answer, the rest is not tried. A channel that dropped us or went away is not
  // asked at all: one being destroyed must not be called into again.
  bool answering = tellChannel;
  auto leave = [&](CORBA::Object_ptr proxy, const char* role, auto disconnect) {
    if (CORBA::is_nil(proxy) || !answering) {
      return;
    }
    omniORB::setClientCallTimeout(proxy, kLeaveTimeoutMs);
    try {
      disconnect();
    } catch (const CORBA::OBJECT_NOT_EXIST&) {
      // The channel dropped this proxy already.
    } catch (const CORBA::SystemException& e) {
      answering = !IsUnreachable(e);
      if (!quiet) {
        logger.warningStream << "EventTransceiver: leaving the channel as " << role
                             << " failed: " << DecodeCORBAException(e) << std::endl;
      }
    } catch (const CORBA::Exception& e) {
      if (!quiet) {
        logger.warningStream << "EventTransceiver: leaving the channel as " << role
                             << " failed: " << DecodeCORBAException(e) << std::endl;
      }
    }
  };
  leave(oldLink.fromChannel.in(), "consumer",
        [&] { oldLink.fromChannel->disconnect_push_supplier(); });
  leave(oldLink.toChannel.in(), "supplier", [&] { oldLink.toChannel->disconnect_push_consumer(); });
  auto retire = [&](PortableServer::ServantBase*& servant, PortableServer::ObjectId_var& id) {
    if (servant == nullptr) {
      return;
    }
    if (id.operator->() != nullptr) {
      try {
        oldLink.poa->deactivate_object(id.in());
      } catch (const CORBA::Exception&) {
        // After a shutdown the POAs are gone and their objects with them.
      }
    }
    servant->_remove_ref();
    servant = nullptr;
  };
  PortableServer::ServantBase* consumer = oldLink.consumer;
  PortableServer::ServantBase* supplier = oldLink.supplier;
  retire(consumer, oldLink.consumerId);
  retire(supplier, oldLink.supplierId);
  oldLink.consumer = nullptr;
  oldLink.supplier = nullptr;
  return true;
}

void EventTransceiver::LinkLost(const ChannelLink* which, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex);
  if (link.get() == which && !membership->lost && !membership->stopping) {
    membership->lost = true;
    membership->lossReason = reason;
    membership->wake.notify_all();
  }
}

std::string EventTransceiver::CheckLink(ChannelLink& current) {
  // The first call over a connection that a restarted channel service has closed fails
  // with COMM_FAILURE even when the service answers again; only a second failure in a
  // row is a loss.
  for (int attempt = 1;; ++attempt) {
    try {
      if (current.channel->_non_existent()) {
        return kNoChannel;
      }
      if (!CORBA::is_nil(current.fromChannel.in()) && current.fromChannel->_non_existent()) {
        return "the channel dropped our consumer";
      }
      if (current.toChannel->_non_existent()) {
        return "the channel dropped our supplier";
      }
      return std::string();
    } catch (const CORBA::BAD_INV_ORDER&) {
      return std::string();  // the ORB has shut down: the process is ending, not the channel
    } catch (const CORBA::COMM_FAILURE& e) {
      if (attempt >= 2) {
        return kNoAnswer + DecodeCORBAException(e);
      }
    } catch (const CORBA::Exception& e) {
      return kNoAnswer + DecodeCORBAException(e);
    }
  }
}

void EventTransceiver::KeepMembership() {
  // The naming service too must not hold this thread for long (a per-thread setting
  // needs the thread known to omniORB).
  omni_thread::ensure_self knownToOmniOrb;
  omniORB::setClientThreadCallTimeout(kCallTimeoutMs);
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    membership->wake.wait_for(lock, kCheckPeriod,
                              [this] { return membership->stopping || membership->lost; });
    if (membership->stopping) {
      return;
    }
    std::string reason;
    if (membership->lost) {
      reason = membership->lossReason;
    } else {
      const std::shared_ptr<ChannelLink> current = link;
      if (!current) {
        continue;
      }
      lock.unlock();
      reason = CheckLink(*current);
      lock.lock();
      if (reason.empty() || membership->stopping || membership->lost || link != current) {
        continue;
      }
      membership->lost = true;  // news of this link's end changes nothing now
    }
    lock.unlock();
    const std::shared_ptr<ChannelLink> fresh = Rejoin(reason);
    lock.lock();
    if (!fresh) {
      return;  // stopping
    }
    if (membership->stopping) {
      lock.unlock();
      LeaveChannel(*fresh, true);
      return;
    }
    link = fresh;
    membership->lost = false;
  }
}

std::shared_ptr<EventTransceiver::ChannelLink> EventTransceiver::Rejoin(const std::string& reason) {
  const bool dropped = reason == kDisconnectedUs;
  const bool gone = reason.compare(0, kNoAnswer.size(), kNoAnswer) == 0 || reason == kNoChannel;
  if (dropped) {
    logger.warningStream << "EventTransceiver: the event channel disconnected us; rejoining "
                         << ChannelText(settings) << std::endl;
  } else {
    logger.warningStream << "EventTransceiver: lost event channel " << ChannelText(settings) << ": "
                         << reason << "; rejoining" << std::endl;
  }
  std::shared_ptr<ChannelLink> old;
  {
    std::lock_guard<std::mutex> lock(mutex);
    old = link;
  }
  if (old) {
    LeaveChannel(*old, true, !dropped && !gone);
  }
  const auto start = std::chrono::steady_clock::now();
  std::chrono::milliseconds delay = kFirstRetry;
  std::shared_ptr<ChannelLink> fresh;
  for (int attempt = 1;; ++attempt) {
    // A pause before every attempt, the first too: a channel that has just dropped us
    // may be on its way out.
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (membership->wake.wait_for(lock, delay, [this] { return membership->stopping; })) {
        return nullptr;
      }
    }
    delay = std::min(delay * 2, kLastRetry);
    fresh = std::make_shared<ChannelLink>();
    try {
      JoinChannel(*fresh, "EventTransceiver", true);
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (membership->stopping) {
          break;
        }
      }
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      logger.infoStream << "EventTransceiver: rejoined event channel " << ChannelText(settings)
                        << " after " << attempt << (attempt == 1 ? " attempt" : " attempts")
                        << " in " << seconds << " s" << std::endl;
      return fresh;
    } catch (const std::exception&) {
      // Not back yet (the channel service restarts, or its name is not bound again).
      LeaveChannel(*fresh, true);
    }
  }
  // Asked to stop just as the channel took us back.
  LeaveChannel(*fresh, true);
  return nullptr;
}

void EventTransceiver::Disconnect() {
  std::lock_guard<std::mutex> serial(membership->leaveMutex);
  std::shared_ptr<ChannelLink> oldLink;
  {
    std::lock_guard<std::mutex> lock(mutex);
    membership->stopping = true;
    membership->wake.notify_all();
    oldLink = std::move(link);
  }
  // The keeper, told to stop, leaves whatever it is joining by itself; not waiting for
  // it here keeps this bounded by the leave calls.
  if (oldLink) {
    LeaveChannel(*oldLink, false);
    logger.infoStream << "EventTransceiver: left event channel " << ChannelText(settings)
                      << std::endl;
  }
}

void EventTransceiver::StopDeliveries() {
  Disconnect();
  {
    std::lock_guard<std::mutex> serial(membership->leaveMutex);
    if (membership->keeper.joinable()) {
      membership->keeper.join();
    }
  }
  membership->deliveries.Close();
}

void EventTransceiver::TransmitEvent(const IEventBase& event) {
  std::shared_ptr<ChannelLink> current;
  {
    std::lock_guard<std::mutex> lock(mutex);
    current = link;
  }
  if (!current && !settings.eventServiceName.empty()) {
    // Never report an event as sent when its channel was configured but is not joined.
    throw std::logic_error("EventTransceiver::TransmitEvent: event '" + event.GetName() +
                           "' not published: not joined to event channel " + ChannelText(settings));
  }
  if (!current) {
    std::ostringstream line;
    line << "EventTransceiver::TransmitEvent: (no channel) ";
    event.Describe(line);
    logger.infoStream << line.str() << std::endl;
    return;
  }
  // Encoded where the Any takes it over: inserting a value would copy every field.
  auto structured = std::make_unique<CosNotification::StructuredEvent>();
  event.Encode(*structured);
  CORBA::Any data;
  data <<= structured.release();
  try {
    current->toChannel->push(data);
  } catch (const CORBA::BAD_INV_ORDER& e) {
    // The ORB has shut down: the process is ending, not the channel.
    throw TransmitError("EventTransceiver::TransmitEvent: event '" + event.GetName() +
                        "' not published: " + DecodeCORBAException(e));
  } catch (const CORBA::Exception& e) {
    LinkLost(current.get(), "publishing failed: " + DecodeCORBAException(e));
    throw TransmitError("EventTransceiver::TransmitEvent: event '" + event.GetName() +
                        "' not published: " + DecodeCORBAException(e));
  }
}

void EventTransceiver::push_structured_event(const CosNotification::StructuredEvent& notification) {
  CallGate::Pass pass(membership->deliveries);
  if (!pass) {
    return;  // deliveries have stopped
  }
  // Nothing may leave: the channel drops a consumer whose push throws, and a factory or
  // an event class may throw anything (a CORBA exception, even a plain int). The event
  // is dropped; later events are delivered as usual.
  std::string failure;
  try {
    Receive(notification);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (const CORBA::Exception& e) {
    failure = DecodeCORBAException(e);
  } catch (...) {
    failure = "unknown exception";
  }
  try {
    std::ostringstream line;
    line << "EventTransceiver: dropped received event ";
    WireFormat::WriteQuotedText(line, notification.header.fixed_header.event_name.in());
    line << ": " << failure;
    logger.errorStream << line.str() << std::endl;
  } catch (...) {
    // Not even the report could be written; the event is dropped all the same.
  }
}

void EventTransceiver::Receive(const CosNotification::StructuredEvent& notification) {
  boost::shared_ptr<IEventBase> event = BuildEvent(notification);
  if (settings.eventFilterEnabled && !PassesFilter(*event)) {
    return;
  }
  const std::string name = event->GetName();
  const auto alias = settings.aliasToEvent.find(name);
  const std::string signalName = alias == settings.aliasToEvent.end() ? name : alias->second;
  Display(*event);
  Deliver(signalName, *event);
}

void EventTransceiver::disconnect_structured_push_consumer() {
  logger.infoStream << "EventTransceiver: a structured supplier disconnected" << std::endl;
}

void EventTransceiver::offer_change(const CosNotification::EventTypeSeq& added,
                                    const CosNotification::EventTypeSeq& removed) {
  std::ostringstream line;
  line << "EventTransceiver: offer change, added";
  for (CORBA::ULong i = 0; i < added.length(); ++i) {
    line << ' ' << added[i].domain_name.in() << '/' << added[i].type_name.in();
  }
  line << "; removed";
  for (CORBA::ULong i = 0; i < removed.length(); ++i) {
    line << ' ' << removed[i].domain_name.in() << '/' << removed[i].type_name.in();
  }
  logger.detailStream << line.str() << std::endl;
}

boost::shared_ptr<IEventBase> EventTransceiver::BuildEvent(
    const CosNotification::StructuredEvent& notification) {
  const EventType type(notification.header.fixed_header.event_type.type_name.in(),
                       notification.header.fixed_header.event_type.domain_name.in());
  boost::shared_ptr<EventClassFactory> factory;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = factories.find(type);
    if (found != factories.end()) {
      factory = found->second;
    }
  }
  boost::shared_ptr<IEventBase> event;
  if (factory) {
    event = factory->CreateCustomEvent(notification, broker);
  }
  if (!event) {
    event.reset(new GenericEvent());
  }
  event->Decode(notification);
  return event;
}

bool EventTransceiver::PassesFilter(const IEventBase& event) const {
  return settings.eventNameFilter.count(event.GetName()) != 0 ||
         settings.eventTypeFilter.count(event.GetType()) != 0;
}

void EventTransceiver::Display(const IEventBase& event) const {
  // A description nobody reads is not built: below the info level the stream drops it.
  if (!settings.displayReceivedEvents || !logger.IsEnabled(TalisFramework::Logger::Info) ||
      settings.doNotDisplayList.count(event.GetName()) != 0) {
    return;
  }
  std::ostringstream line;
  line << "EventTransceiver: received ";
  if (settings.fullyDescribeReceivedEvents) {
    event.Describe(line);
  } else {
    line << "event name=";
    WireFormat::WriteQuotedText(line, event.GetName().c_str());
    line << " type=";
    event.GetType().Describe(line);
  }
  logger.infoStream << line.str() << std::endl;
}

void EventTransceiver::Deliver(const std::string& signalName, const IEventBase& event) {
  EventSignal* named = FindSignal(signalName);
  std::vector<std::string> failures;
  if (named != nullptr) {
    failures = (*named)(*this, event);
  }
  std::vector<std::string> more = allEventsSignal(*this, event);
  failures.insert(failures.end(), more.begin(), more.end());
  for (const std::string& failure : failures) {
    // Assembled first: a name that ends in a line feed must not end the log line.
    std::ostringstream line;
    line << "EventTransceiver: a handler of event ";
    WireFormat::WriteQuotedText(line, signalName.c_str());
    line << " threw " << failure;
    logger.errorStream << line.str() << std::endl;
  }
}

EventTransceiver::EventSignal* EventTransceiver::FindSignal(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = signals.find(name);
  return found == signals.end() ? nullptr : found->second.get();
}

}  // namespace Corvane::Herald
