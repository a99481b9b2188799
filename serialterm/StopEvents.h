#pragma once

#include <signal.h>

// What ends the wait for the next console key besides the key itself: a signal whose
// default action ends the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, ...,
// not the faults: see ConsoleMode) sent to the process, or Request() from another thread.
//
// The constructor blocks those signals in the calling thread, so the threads it starts
// afterwards inherit the block: a signal then stays pending instead of ending the process
// with the console left in raw mode. The destructor restores the previous signal mask,
// which delivers a still-pending signal with its usual effect once the console has been
// put back. A signal that the process ignores or handles on entry is left alone.
//
// Not copyable. Request and Wait may be called from different threads.
class StopEvents {
 public:
  enum class Wake { Input, Stop, Timeout };

  // Throws std::runtime_error when the signal mask, the signal descriptor or the event
  // descriptor cannot be set up; nothing is left changed then.
  StopEvents();
  ~StopEvents();
  StopEvents(const StopEvents&) = delete;
  StopEvents& operator=(const StopEvents&) = delete;

  // Makes every Wait, current and later, return Stop. Throws std::runtime_error.
  void Request();

  // Waits up to `timeoutMs` (-1: without limit, 0: not at all) until a stop signal is
  // pending or a stop was requested, Stop, or else until `fd` can be read (or reports an
  // error or hang-up, which the read then shows), Input. A pending signal is left pending.
  // Throws std::runtime_error when poll fails.
  Wake Wait(int fd, int timeoutMs);

  // Wait without a time limit: true for Input, false for Stop.
  bool WaitForInput(int fd) { return Wait(fd, -1) == Wake::Input; }

  // The signals a stop is made for: those whose default action ends the process without a
  // fault, and that have that default action now.
  static sigset_t StopSignals();

 private:
  sigset_t previousMask{};
  int signalFd = -1;
  int eventFd = -1;
};
