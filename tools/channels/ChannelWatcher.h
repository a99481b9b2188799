#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <COS/CosEventChannelAdmin.hh>
#include <COS/CosEventComm.hh>
#include <COS/CosNotification.hh>
#include <omniORB4/CORBA.h>

#include "tools/channels/ReceivedEvent.h"

namespace Corvane::Channels {

// Each call of a watcher to its channel gives up after this long, so that a channel
// that hangs holds nobody for long.
constexpr CORBA::ULong kWatcherCallTimeoutMs = 2000;

// Connects a push consumer to a channel for its whole life and queues the structured
// events pushed to it (other values are dropped). Needs an active root POA manager.
// Installs the event library's check of incoming events (IncomingEventCheck) unless the
// ORB has it: events whose anys nest too deep never reach the queue.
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

}  // namespace Corvane::Channels
