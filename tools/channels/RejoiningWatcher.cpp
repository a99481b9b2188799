#include "tools/channels/RejoiningWatcher.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "tools/channels/ResolveChannel.h"

namespace Corvane::Channels {

namespace {

constexpr std::chrono::milliseconds kFirstRetry(100);
constexpr std::chrono::milliseconds kLastRetry(2000);

std::string ChannelText(const std::string& name, const std::string& kind) {
  return "'" + name + "'" + (kind.empty() ? "" : " (kind '" + kind + "')");
}

}  // namespace

RejoiningWatcher::RejoiningWatcher(CORBA::ORB_ptr orbIn, CORBA::Object_ptr namingService,
                                   const std::string& nameIn, const std::string& kindIn,
                                   Report reportIn, std::chrono::milliseconds checkPeriodIn)
    : orb(CORBA::ORB::_duplicate(orbIn)),
      naming(CORBA::Object::_duplicate(namingService)),
      name(nameIn),
      kind(kindIn),
      report(std::move(reportIn)),
      checkPeriod(checkPeriodIn),
      queue(std::make_shared<ChannelWatcher::Queue>()) {
  current = Join();
  keeper = std::thread([this] { Keep(); });
}

RejoiningWatcher::~RejoiningWatcher() {
  {
    std::lock_guard<std::mutex> guard(queue->mutex);
    stopping = true;
    queue->arrived.notify_all();
  }
  keeper.join();
  current.reset();
}

std::unique_ptr<ChannelWatcher> RejoiningWatcher::Join() {
  CORBA::Object_var ns = CORBA::Object::_duplicate(naming.in());
  omniORB::setClientCallTimeout(ns.in(), kWatcherCallTimeoutMs);
  CosEventChannelAdmin::EventChannel_var channel = ResolveChannel(ns.in(), name, kind);
  return std::make_unique<ChannelWatcher>(orb.in(), channel.in(), queue);
}

bool RejoiningWatcher::Next(ReceivedEvent& event, std::chrono::milliseconds timeout) {
  return queue->Pop(event, timeout);
}

void RejoiningWatcher::Keep() {
  std::uint64_t drops = 0;
  {
    std::lock_guard<std::mutex> guard(queue->mutex);
    drops = queue->drops;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(queue->mutex);
      queue->arrived.wait_for(lock, checkPeriod, [&] { return stopping || queue->drops != drops; });
      if (stopping) {
        return;
      }
      drops = queue->drops;
    }
    const std::string reason = current->Check();
    if (reason.empty()) {
      continue;
    }
    ++losses;
    report("lost channel " + ChannelText(name, kind) + ": " + reason + "; rejoining");
    // A channel service restarted on its data brings our place back with it: while the
    // channel only does not answer, the old membership is kept and asked again first.
    // Once the channel is gone or has dropped us, it is told to leave (when it still
    // answers) and no longer served, so that a proxy kept for it can reach us no more.
    const std::string silent = "the channel does not answer";
    if (reason.compare(0, silent.size(), silent) != 0) {
      current.reset();
    }
    const auto start = std::chrono::steady_clock::now();
    std::chrono::milliseconds delay = kFirstRetry;
    for (int attempt = 1;; ++attempt) {
      {
        std::unique_lock<std::mutex> lock(queue->mutex);
        if (queue->arrived.wait_for(lock, delay, [this] { return stopping; })) {
          return;
        }
      }
      delay = std::min(delay * 2, kLastRetry);
      std::string how;
      if (current) {
        const std::string again = current->Check();
        if (again.empty()) {
          how = " (the channel kept our place)";
        } else if (again.compare(0, silent.size(), silent) != 0) {
          current.reset();
        }
      }
      if (how.empty()) {
        try {
          std::unique_ptr<ChannelWatcher> fresh = Join();
          current = std::move(fresh);
        } catch (const CORBA::Exception&) {
          continue;  // not back yet, or its name is not bound again yet
        }
      }
      {
        std::lock_guard<std::mutex> guard(queue->mutex);
        drops = queue->drops;
      }
      ++rejoins;
      std::ostringstream line;
      line.precision(3);
      line << "rejoined channel " << ChannelText(name, kind) << how << " after " << attempt
           << (attempt == 1 ? " attempt" : " attempts") << " in "
           << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
           << " s";
      report(line.str());
      break;
    }
  }
}

}  // namespace Corvane::Channels
