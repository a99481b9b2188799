/*
 * Counts detached worker threads under one mutex. Start reserves a slot before it spawns a thread,
 * each worker gives its slot back through Finished, and StopAndWait sets stopping and then blocks
 * on the shared condition variable until the count is zero. The same condition variable cuts
 * InterruptibleSleep short once stopping is set.
 */
#include "specimen/AsyncWorkerGroup.h"

#include <stdexcept>
#include <thread>
#include <utility>

// Limits below 1 become 1, so 0 or -5 both allow a single worker.
AsyncWorkerGroup::AsyncWorkerGroup(int limitIn) : limit(limitIn < 1 ? 1 : limitIn) {}

AsyncWorkerGroup::~AsyncWorkerGroup() { StopAndWait(); }

void AsyncWorkerGroup::Start(std::function<void()> work,
                             std::function<void(const std::exception&)> onError) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    if (stopping) {
      throw Stopped("AsyncWorkerGroup::Start: the group is stopping");
    }
    if (running >= limit) {
      throw Full("AsyncWorkerGroup::Start: " + std::to_string(running) +
                 " workers are running, the limit is " + std::to_string(limit));
    }
    // The worker is counted before its thread exists, so a concurrent Start or StopAndWait already
    // sees it.
    ++running;
  }
  try {
    std::thread([this, work = std::move(work), onError = std::move(onError)] {
      try {
        work();
      } catch (const std::exception& e) {
        onError(e);
      } catch (...) {
        onError(std::runtime_error("unknown exception"));
      }
      Finished();
    }).detach();
  } catch (...) {
    // Thread creation failed: the reserved slot is given back before the exception goes on.
    Finished();
    throw;
  }
}

void AsyncWorkerGroup::Finished() {
  // Notified under the lock: once the waiter in StopAndWait sees zero it may destroy
  // the group, so this thread must not touch it after releasing the lock.
  std::lock_guard<std::mutex> guard(mutex);
  --running;
  changed.notify_all();
}

bool AsyncWorkerGroup::InterruptibleSleep(unsigned long micros) {
  std::unique_lock<std::mutex> lock(mutex);
  // wait_for with a predicate returns the value of stopping. The result is true only when the full
  // time passed without a stop, and false at once if stopping was already set.
  return !changed.wait_for(lock, std::chrono::microseconds(micros), [this] { return stopping; });
}

bool AsyncWorkerGroup::Stopping() const {
  std::lock_guard<std::mutex> guard(mutex);
  return stopping;
}

void AsyncWorkerGroup::StopAndWait() {
  std::unique_lock<std::mutex> lock(mutex);
  stopping = true;
  changed.notify_all();
  changed.wait(lock, [this] { return running == 0; });
}

int AsyncWorkerGroup::Running() const {
  std::lock_guard<std::mutex> guard(mutex);
  return running;
}

int AsyncWorkerGroup::Limit() const {
  std::lock_guard<std::mutex> guard(mutex);
  return limit;
}

void AsyncWorkerGroup::SetLimit(int limitIn) {
  std::lock_guard<std::mutex> guard(mutex);
  // Running workers are not affected; a limit below Running() makes Start throw Full until enough
  // of them return.
  limit = limitIn < 1 ? 1 : limitIn;
}
