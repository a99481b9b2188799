#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/talis/Logger.h"

// Runs the driver's one orderly shutdown and makes sure the process ends.
//
// A shutdown is requested by SIGTERM or SIGINT (taken by sigwait-style waiting on a
// thread of its own: BlockTerminationSignals must have blocked them in every thread) or
// by Request (the SHUTDOWN command, through the object broker). The first request logs
// why the driver shuts down, arms a watchdog and runs the orderly steps on the
// supervisor's own thread; later requests are logged and otherwise ignored. When the
// owner has not called Finished within `grace` of the request, the watchdog logs one
// error line naming the stage it was waiting for and ends the process with
// kStuckExitStatus: a driver that accepted a shutdown never keeps running. Both threads
// start with the supervisor, and a shutdown starts none (the watchdog is kept by the
// signal thread), so it runs even when the process can start no more threads.
//
// Thread-safe. The logger must outlive the supervisor.
class ShutdownSupervisor {
 public:
  static constexpr int kStuckExitStatus = 3;

  // Blocks SIGTERM and SIGINT in the calling thread, so in every thread it starts later.
  // Call before any other thread exists.
  static void BlockTerminationSignals();

  ShutdownSupervisor(Corvane::TalisFramework::Logger& logger, std::chrono::milliseconds grace);
  // Finished, then stops and joins its threads.
  ~ShutdownSupervisor();
  ShutdownSupervisor(const ShutdownSupervisor&) = delete;
  ShutdownSupervisor& operator=(const ShutdownSupervisor&) = delete;

  // The orderly steps, run once on the supervisor's thread after the first request (at
  // once when a request came earlier). They must end the request loop.
  void SetOrderlyShutdown(std::function<void()> steps);

  // Asks for the shutdown; `reason` says why. Returns at once.
  void Request(const std::string& reason);

  // What the shutdown is waiting for now; named by the watchdog if it fires.
  void Stage(const std::string& what);

  // Blocks until the orderly steps have returned (the watchdog still runs).
  void WaitForOrderlySteps();

  // The owner has torn everything down: the watchdog stands down.
  void Finished();

  bool Requested() const;

 private:
  void SignalLoop();
  // Logs why the shutdown is stuck and ends the process; `lock` holds `mutex`.
  [[noreturn]] void EndStuckShutdown(std::unique_lock<std::mutex>& lock);
  void Run();

  Corvane::TalisFramework::Logger& logger;
  const std::chrono::milliseconds grace;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::function<void()> steps;
  std::string reason;
  std::string stage = "the request loop to end";
  bool requested = false;
  bool finished = false;
  bool stepsDone = false;
  bool stopping = false;
  std::chrono::steady_clock::time_point deadline;
  std::thread signalThread;
  std::thread runThread;
};
