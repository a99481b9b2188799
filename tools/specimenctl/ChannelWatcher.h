#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <COS/CosEventChannelAdmin.hh>
#include <COS/CosEventComm.hh>
#include <COS/CosNotification.hh>
#include <omniORB4/CORBA.h>

namespace SpecimenCtl {

// One structured event as it arrived on the channel.
struct ReceivedEvent {
  std::string domainName;
  std::string typeName;
  std::string eventName;
  // filterable_data in arrival order.
  std::vector<std::pair<std::string, CORBA::Any>> fields;
  CORBA::Any remainderOfBody;

  // The named field, or null when the event has none.
  const CORBA::Any* Field(const std::string& name) const;
  // One line: "event NAME type=TYPE domain=DOMAIN Field=value ... body=...".
  std::string Describe() const;
};

// A readable form of a value: numbers in decimal, booleans as true/false, strings in
// single quotes with control characters escaped, octet sequences as "octets[N]:hex",
// an empty Any as "(none)" and a nested Any as its own value.
std::string DescribeAny(const CORBA::Any& value);

// A copy of `value` that owns its own storage. A plain copy of an Any taken out of an
// incoming request shares the request's buffer through a reference count; the events
// queued here are read on other threads, so they hold copies of their own.
CORBA::Any DetachedCopy(const CORBA::Any& value);

// The naming-service entry NAME (kind KIND) as an event channel. Throws a CORBA
// exception when it is missing or is no channel.
CosEventChannelAdmin::EventChannel_ptr ResolveChannel(CORBA::ORB_ptr orb, const std::string& name,
                                                      const std::string& kind);
// The same, in the naming service given by its reference.
CosEventChannelAdmin::EventChannel_ptr ResolveChannel(CORBA::Object_ptr namingService,
                                                      const std::string& name,
                                                      const std::string& kind);

// Connects a push consumer to a channel for its whole life and queues the structured
// events pushed to it (other values are dropped). Needs an active root POA manager.
// Next() is thread-safe.
class ChannelWatcher {
 public:
  // Shared by the watcher and its servant: the POA releases the servant only once no
  // push runs on it any more, which may be after the watcher is gone. Several watchers
  // (one after another, as a channel is rejoined) may feed one queue.
  struct Queue {
    std::mutex mutex;
    std::condition_variable arrived;  // an event came, or a channel dropped its consumer
    std::deque<ReceivedEvent> events;
    std::uint64_t drops = 0;  // calls of disconnect_push_consumer so far

    // Takes the oldest event, waiting up to `timeout` for one; false on time-out.
    bool Pop(ReceivedEvent& event, std::chrono::milliseconds timeout);
  };

  // Throws a CORBA exception when the channel cannot be joined.
  ChannelWatcher(CORBA::ORB_ptr orb, CosEventChannelAdmin::EventChannel_ptr channel);
  // The same, queueing into `shared`.
  ChannelWatcher(CORBA::ORB_ptr orb, CosEventChannelAdmin::EventChannel_ptr channel,
                 std::shared_ptr<Queue> shared);
  ~ChannelWatcher();
  ChannelWatcher(const ChannelWatcher&) = delete;
  ChannelWatcher& operator=(const ChannelWatcher&) = delete;

  // Takes the oldest queued event, waiting at most `timeout`. False on time-out.
  bool Next(ReceivedEvent& event, std::chrono::milliseconds timeout);

  // Disconnects from the channel; idempotent. Called by the destructor.
  void Disconnect();

  // Asks the channel whether it still holds this consumer. Empty when it does, otherwise
  // why not (it disconnected us, it or our proxy no longer exists, it does not answer).
  std::string Check();

 private:
  PortableServer::POA_var poa;
  PortableServer::ObjectId_var objectId;
  CosEventChannelAdmin::EventChannel_var channelRef;
  CosEventChannelAdmin::ProxyPushSupplier_var supplier;
  std::shared_ptr<Queue> queue;
  // Set by the servant when the channel disconnects it; shared for the same reason.
  std::shared_ptr<std::atomic<bool>> dropped;
  bool connected = false;
  std::mutex disconnectMutex;
};

// A watcher that keeps its place on a channel named in a naming service: when the
// channel disconnects it, or a check (every `checkPeriod`) finds the channel or its
// proxy gone or silent, it looks the channel up again by name and rejoins, waiting
// 0.1 s before the first attempt and doubling up to 2 s between attempts. Each loss and
// each rejoin is told to `report` as one line (called from the watcher's own thread).
// Events pushed while the channel is lost are lost.
class RejoiningWatcher {
 public:
  using Report = std::function<void(const std::string& line)>;

  // Joins at once; throws a CORBA exception when the channel cannot be resolved or
  // joined. `namingService` is the naming context's reference.
  RejoiningWatcher(CORBA::ORB_ptr orb, CORBA::Object_ptr namingService, const std::string& name,
                   const std::string& kind, Report report,
                   std::chrono::milliseconds checkPeriod = std::chrono::milliseconds(1000));
  ~RejoiningWatcher();
  RejoiningWatcher(const RejoiningWatcher&) = delete;
  RejoiningWatcher& operator=(const RejoiningWatcher&) = delete;

  // Takes the oldest queued event, waiting at most `timeout`. False on time-out.
  bool Next(ReceivedEvent& event, std::chrono::milliseconds timeout);

  // How many times the channel was lost and rejoined so far.
  int Losses() const { return losses.load(); }
  int Rejoins() const { return rejoins.load(); }

 private:
  std::unique_ptr<ChannelWatcher> Join();
  void Keep();

  CORBA::ORB_var orb;
  CORBA::Object_var naming;
  const std::string name;
  const std::string kind;
  const Report report;
  const std::chrono::milliseconds checkPeriod;
  std::shared_ptr<ChannelWatcher::Queue> queue;
  std::unique_ptr<ChannelWatcher> current;  // touched by the keeper thread only
  bool stopping = false;  // guarded by queue->mutex; queue->arrived tells the keeper
  std::atomic<int> losses{0};
  std::atomic<int> rejoins{0};
  std::thread keeper;
};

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

}  // namespace SpecimenCtl
