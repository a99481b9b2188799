#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <omniORB4/CORBA.h>

namespace WebConsole {

// One stream client's queue of Server-Sent Events messages. Bounded: when it is full,
// further events are counted instead of queued, and the client is told how many it
// missed right after the events it still gets. Thread-safe.
class Subscriber {
 public:
  explicit Subscriber(std::size_t boundIn) : bound(boundIn) {}

  // Queues an event message (dropped and counted when the queue is full).
  void PushEvent(std::string message);
  // Queues a message that is never dropped (channel status; there are few).
  void PushStatus(std::string message);
  // Everything queued, as one text to write, waiting at most `wait` for something;
  // empty on time-out or once Close() was called.
  std::string Take(std::chrono::milliseconds wait);
  void Close();
  bool Closed();
  // Events dropped so far, over the whole life of the subscriber.
  unsigned long long MissedTotal();

 private:
  const std::size_t bound;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> events;
  std::deque<std::string> statuses;
  unsigned long long missed = 0;
  unsigned long long missedTotal = 0;
  bool closed = false;
};

// Watches event channels for the whole life of the console and fans each event out to
// the subscribers of its channel as an SSE message "data: JSON". A channel that cannot
// be joined, or that stops answering, is joined again with a back-off of 0.1 s doubling
// to 2 s; each change is sent to the subscribers as "event: channel".
class EventHub {
 public:
  EventHub(CORBA::ORB_ptr orb, const std::vector<std::string>& channels, std::size_t queueBound);
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // A new subscriber of `channel`, or null when the console does not watch it.
  std::shared_ptr<Subscriber> Subscribe(const std::string& channel);
  // [{"name", "joined", "error"?, "events", "clients"}...]
  nlohmann::json Channels();
  // Stops the watchers and closes every subscriber; called by the destructor.
  void Stop();

 private:
  struct Channel {
    std::string name;
    std::mutex mutex;
    std::vector<std::weak_ptr<Subscriber>> subscribers;
    bool joined = false;
    std::string error;
    unsigned long long events = 0;
    std::thread pump;
  };

  void Pump(Channel& channel);
  void SetStatus(Channel& channel, bool joined, const std::string& error);
  static std::string StatusMessage(const Channel& channel);

  CORBA::ORB_var orb;
  const std::size_t queueBound;
  std::atomic<bool> stopping{false};
  std::vector<std::unique_ptr<Channel>> channels;
};

}  // namespace WebConsole
