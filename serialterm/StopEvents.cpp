#include "serialterm/StopEvents.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "framework/GetErrorDescription.h"
#include "framework/RetryOnEintr.h"

using Corvane::TalisFramework::GetErrorDescription;
using Corvane::TalisFramework::RetryOnEintr;

namespace {

std::runtime_error CallFailed(const char* operation, const char* call, int errorNumber) {
  return std::runtime_error(std::string("StopEvents::") + operation + ": " + call + " failed: " +
                            std::to_string(errorNumber) + " " + GetErrorDescription(errorNumber));
}

}  // namespace

sigset_t StopEvents::StopSignals() {
  // Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) are not blocked:
  // blocking one that the program itself raises would not hold it back.
  static const int kTerminating[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2,
                                     SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                                     SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,     SIGPWR};
  sigset_t set;
  sigemptyset(&set);
  auto addIfDefault = [&set](int signalNumber) {
    struct sigaction action {};
    if (sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_DFL &&
        (action.sa_flags & SA_SIGINFO) == 0) {
      sigaddset(&set, signalNumber);
    }
  };
  for (int signalNumber : kTerminating) {
    addIfDefault(signalNumber);
  }
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    addIfDefault(signalNumber);
  }
  return set;
}

StopEvents::StopEvents() {
  const sigset_t stopSignals = StopSignals();
  int error = pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask);
  if (error != 0) {
    throw CallFailed("StopEvents", "pthread_sigmask()", error);
  }
  signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd == -1) {
    error = errno;
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    throw CallFailed("StopEvents", "signalfd()", error);
  }
  eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventFd == -1) {
    error = errno;
    ::close(signalFd);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    throw CallFailed("StopEvents", "eventfd()", error);
  }
}

StopEvents::~StopEvents() {
  // Not retried: Linux frees the descriptor even when close() says EINTR.
  ::close(eventFd);
  ::close(signalFd);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

void StopEvents::Request() {
  const uint64_t one = 1;
  if (RetryOnEintr([&] { return ::write(eventFd, &one, sizeof one); }) == -1) {
    throw CallFailed("Request", "write()", errno);
  }
}

StopEvents::Wake StopEvents::Wait(int fd, int timeoutMs) {
  pollfd fds[] = {{fd, POLLIN, 0}, {signalFd, POLLIN, 0}, {eventFd, POLLIN, 0}};
  // A retry after EINTR waits the whole time again; the waits are short or without limit.
  const int ready = RetryOnEintr([&] { return ::poll(fds, 3, timeoutMs); });
  if (ready == -1) {
    throw CallFailed("Wait", "poll()", errno);
  }
  // The signal descriptor is never read: the signal stays pending for the destructor.
  if (fds[1].revents != 0 || fds[2].revents != 0) {
    return Wake::Stop;
  }
  return fds[0].revents != 0 ? Wake::Input : Wake::Timeout;
}
