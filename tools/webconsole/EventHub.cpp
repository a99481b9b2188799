/*
 * Runs one pump thread per distinct channel name. Each pump joins its event channel, turns every
 * event into SSE text and, under the channel mutex, pushes that text into the queue of every live
 * Subscriber. Channels hold subscribers through weak_ptr, so a stream that ends just drops its
 * shared_ptr, and the pump prunes the entry on the next event. Status changes go through
 * SetStatus, which broadcasts only real changes, and a new subscriber receives the current status
 * first. Stop sets the atomic flag, joins the pumps and then closes every subscriber, which wakes
 * any waiting Take.
 */
#include "tools/webconsole/EventHub.h"

#include <algorithm>

#include "tools/channels/ChannelWatcher.h"
#include "tools/channels/ReceivedEvent.h"
#include "tools/channels/ResolveChannel.h"
#include "tools/webconsole/ConsoleJson.h"

namespace WebConsole {

// The bound applies to events only. For example, with a bound of 1024 and 1024 events queued, the
// next event is dropped and both missed and missedTotal rise by one.
void Subscriber::PushEvent(std::string message) {
  std::lock_guard<std::mutex> guard(mutex);
  if (closed) {
    return;
  }
  if (events.size() >= bound) {
    ++missed;
    ++missedTotal;
    return;
  }
  events.push_back(std::move(message));
  changed.notify_all();
}

void Subscriber::PushStatus(std::string message) {
  std::lock_guard<std::mutex> guard(mutex);
  if (closed) {
    return;
  }
  statuses.push_back(std::move(message));
  changed.notify_all();
}

// The predicate form of wait_for copes with spurious wake-ups. Statuses come out first, then
// events, then the missed notice. A closed subscriber returns an empty string even if something is
// still queued.
std::string Subscriber::Take(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait_for(lock, wait, [this] { return closed || !events.empty() || !statuses.empty(); });
  std::string out;
  if (closed) {
    return out;
  }
  for (const std::string& status : statuses) {
    out += status;
  }
  statuses.clear();
  for (const std::string& event : events) {
    out += event;
  }
  events.clear();
  // The gap follows the events that were queued before it.
  if (missed > 0) {
    // For example, three drops give "event: missed" with data {"missed":3}. Only the per-gap count
    // is reset here; missedTotal keeps growing.
    out += "event: missed\ndata: " + Dump({{"missed", missed}}) + "\n\n";
    missed = 0;
  }
  return out;
}

void Subscriber::Close() {
  std::lock_guard<std::mutex> guard(mutex);
  closed = true;
  changed.notify_all();
}

bool Subscriber::Closed() {
  std::lock_guard<std::mutex> guard(mutex);
  return closed;
}

unsigned long long Subscriber::MissedTotal() {
  std::lock_guard<std::mutex> guard(mutex);
  return missedTotal;
}

EventHub::EventHub(CORBA::ORB_ptr orbIn, const std::vector<std::string>& names,
                   std::size_t queueBoundIn)
    : orb(CORBA::ORB::_duplicate(orbIn)), queueBound(queueBoundIn) {
  // Duplicate names are collapsed, so each channel gets exactly one pump.
  for (const std::string& name : names) {
    if (std::none_of(channels.begin(), channels.end(),
                     [&](const std::unique_ptr<Channel>& c) { return c->name == name; })) {
      channels.push_back(std::make_unique<Channel>());
      channels.back()->name = name;
    }
  }
  for (auto& channel : channels) {
    // A raw pointer is passed to the thread; it stays valid because each Channel lives in its own
    // unique_ptr and is not moved when the vector grows.
    Channel* raw = channel.get();
    channel->pump = std::thread([this, raw] { Pump(*raw); });
  }
}

EventHub::~EventHub() { Stop(); }

// Pumps check the flag between steps (200 ms polls, 50 ms back-off slices). Subscribers are closed
// only after their pump has been joined and while the channel mutex is held, so no event is pushed
// after Close. A second call, such as the one from the destructor, finds nothing left to join or
// close.
void EventHub::Stop() {
  stopping = true;
  for (auto& channel : channels) {
    if (channel->pump.joinable()) {
      channel->pump.join();
    }
    std::lock_guard<std::mutex> guard(channel->mutex);
    for (auto& weak : channel->subscribers) {
      if (auto subscriber = weak.lock()) {
        subscriber->Close();
      }
    }
    channel->subscribers.clear();
  }
}

// The flag is read under the same mutex that Stop takes to close subscribers. A subscriber added
// while Stop is running is therefore either closed by Stop or closed here. The status is pushed
// before the subscriber is added to the list, so it is the first message the subscriber sees.
std::shared_ptr<Subscriber> EventHub::Subscribe(const std::string& name) {
  for (auto& channel : channels) {
    if (channel->name == name) {
      auto subscriber = std::make_shared<Subscriber>(queueBound);
      std::lock_guard<std::mutex> guard(channel->mutex);
      if (stopping) {
        subscriber->Close();
      } else {
        subscriber->PushStatus(StatusMessage(*channel));
        channel->subscribers.push_back(subscriber);
      }
      return subscriber;
    }
  }
  return nullptr;
}

nlohmann::json EventHub::Channels() {
  nlohmann::json out = nlohmann::json::array();
  for (auto& channel : channels) {
    std::lock_guard<std::mutex> guard(channel->mutex);
    nlohmann::json entry = {{"name", channel->name},
                            {"joined", channel->joined},
                            {"events", channel->events},
                            {"clients", std::count_if(channel->subscribers.begin(),
                                                      channel->subscribers.end(),
                                                      [](const std::weak_ptr<Subscriber>& s) {
                                                        // Subscribers whose streams have ended but have not
                                                        // been pruned yet are not counted.
                                                        return !s.expired();
                                                      })}};
    if (!channel->error.empty()) {
      entry["error"] = channel->error;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::string EventHub::StatusMessage(const Channel& channel) {
  nlohmann::json status = {{"channel", channel.name}, {"joined", channel.joined}};
  if (!channel.error.empty()) {
    status["error"] = channel.error;
  }
  return "event: channel\ndata: " + Dump(status) + "\n\n";
}

void EventHub::SetStatus(Channel& channel, bool joined, const std::string& error) {
  std::lock_guard<std::mutex> guard(channel.mutex);
  // Dropping unchanged states means a pump retrying with the same error on every back-off does not
  // flood the status queues, which are never bounded.
  if (channel.joined == joined && channel.error == error) {
    return;
  }
  channel.joined = joined;
  channel.error = error;
  const std::string message = StatusMessage(channel);
  for (auto& weak : channel.subscribers) {
    if (auto subscriber = weak.lock()) {
      subscriber->PushStatus(message);
    }
  }
}

// Back-off after failed joins runs 100, 200, 400, 800, 1600 ms and then stays at 2000 ms, and it
// resets to 100 ms after a successful join. The sequence number lives outside the loop, so it
// keeps counting from 1 across rejoins.
void EventHub::Pump(Channel& channel) {
  using Clock = std::chrono::steady_clock;
  const auto kPoll = std::chrono::milliseconds(200);
  const auto kProbeAfter = std::chrono::seconds(2);
  std::chrono::milliseconds backOff(100);
  std::unique_ptr<Corvane::Channels::ChannelWatcher> watcher;
  CosEventChannelAdmin::EventChannel_var reference;
  auto lastHeard = Clock::now();
  unsigned long long sequence = 0;

  while (!stopping) {
    if (!watcher) {
      try {
        reference = Corvane::Channels::ResolveChannel(orb.in(), channel.name, "");
        watcher = std::make_unique<Corvane::Channels::ChannelWatcher>(orb.in(), reference.in());
        SetStatus(channel, true, "");
        backOff = std::chrono::milliseconds(100);
        lastHeard = Clock::now();
      } catch (const CORBA::Exception& e) {
        watcher.reset();
        SetStatus(channel, false, std::string("cannot join the channel: CORBA ") + e._name());
        // Sleeps in 50 ms slices so that Stop is not held for the whole back-off.
        for (auto waited = std::chrono::milliseconds(0); waited < backOff && !stopping;
             waited += std::chrono::milliseconds(50)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        backOff = std::min(backOff * 2, std::chrono::milliseconds(2000));
        continue;
      }
    }

    Corvane::Channels::ReceivedEvent event;
    if (watcher->Next(event, kPoll)) {
      lastHeard = Clock::now();
      nlohmann::json json = EventToJson(event);
      json["seq"] = ++sequence;
      // The message is built before the lock is taken, which keeps the time spent under the
      // channel mutex short.
      const std::string message = "data: " + Dump(json) + "\n\n";
      std::lock_guard<std::mutex> guard(channel.mutex);
      ++channel.events;
      auto& list = channel.subscribers;
      list.erase(std::remove_if(list.begin(), list.end(),
                                [](const std::weak_ptr<Subscriber>& s) { return s.expired(); }),
                 list.end());
      for (auto& weak : list) {
        if (auto subscriber = weak.lock()) {
          subscriber->PushEvent(message);
        }
      }
      continue;
    }

    // A quiet channel is asked whether it is still there; one that is gone is joined
    // again from the naming service.
    if (Clock::now() - lastHeard >= kProbeAfter) {
      // Resetting lastHeard limits the probe to at most once every 2 s of silence. Either a true
      // result from _non_existent or an exception drops the watcher, and the next pass of the loop
      // joins the channel again.
      lastHeard = Clock::now();
      bool gone = false;
      try {
        gone = reference->_non_existent();
      } catch (const CORBA::Exception&) {
        gone = true;
      }
      if (gone) {
        watcher.reset();
        SetStatus(channel, false, "the channel stopped answering");
      }
    }
  }
  watcher.reset();
}

}  // namespace WebConsole
