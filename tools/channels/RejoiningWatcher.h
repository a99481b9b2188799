#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <omniORB4/CORBA.h>

#include "tools/channels/ChannelWatcher.h"

namespace Corvane::Channels {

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

}  // namespace Corvane::Channels
