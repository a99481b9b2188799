#include "specimen/ShutdownSupervisor.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <future>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>

#include <omniORB4/CORBA.h>

namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void ShutdownSupervisor::BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ShutdownSupervisor::ShutdownSupervisor(Corvane::TalisFramework::Logger& loggerIn,
                                       std::chrono::milliseconds graceIn)
    : logger(loggerIn), grace(graceIn) {
  signalThread = std::thread(&ShutdownSupervisor::SignalLoop, this);
  runThread = std::thread(&ShutdownSupervisor::Run, this);
}

ShutdownSupervisor::~ShutdownSupervisor() {
  {
    std::lock_guard<std::mutex> guard(mutex);
    finished = true;
    stopping = true;
    changed.notify_all();
  }
  runThread.join();
  signalThread.join();
}

void ShutdownSupervisor::SetOrderlyShutdown(std::function<void()> stepsIn) {
  std::lock_guard<std::mutex> guard(mutex);
  steps = std::move(stepsIn);
  changed.notify_all();
}

void ShutdownSupervisor::Request(const std::string& why) {
  std::lock_guard<std::mutex> guard(mutex);
  if (requested) {
    logger.noticeStream << "Specimen: " << why << " while already shutting down ("
                        << reason << ")" << std::endl;
    return;
  }
  requested = true;
  reason = why;
  deadline = std::chrono::steady_clock::now() + grace;
  logger.noticeStream << "Specimen: shutting down (" << why << ")" << std::endl;
  changed.notify_all();
}

void ShutdownSupervisor::Stage(const std::string& what) {
  std::lock_guard<std::mutex> guard(mutex);
  stage = what;
}

void ShutdownSupervisor::WaitForOrderlySteps() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [this] { return stepsDone; });
}

void ShutdownSupervisor::Finished() {
  std::lock_guard<std::mutex> guard(mutex);
  finished = true;
  changed.notify_all();
}

bool ShutdownSupervisor::Requested() const {
  std::lock_guard<std::mutex> guard(mutex);
  return requested;
}

void ShutdownSupervisor::SignalLoop() {
  const sigset_t set = TerminationSignals();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (stopping) {
        return;
      }
      // The watchdog lives here, on a thread that exists from the start: by the time a
      // shutdown is requested there may be no room left for another thread.
      if (requested && !finished && std::chrono::steady_clock::now() >= deadline) {
        EndStuckShutdown(lock);
      }
    }
    // A short wait so that the destructor is never held up for long, and the watchdog
    // fires within this much of its deadline.
    const struct timespec poll = {0, 100 * 1000 * 1000};
    const int signalNumber = sigtimedwait(&set, nullptr, &poll);
    if (signalNumber == SIGTERM || signalNumber == SIGINT) {
      Request(signalNumber == SIGTERM ? "SIGTERM received" : "SIGINT received");
    }
  }
}

void ShutdownSupervisor::EndStuckShutdown(std::unique_lock<std::mutex>& lock) {
  std::ostringstream line;
  line << "Specimen: shutdown (" << reason << ") did not finish within " << grace.count()
       << " ms; still waiting for " << stage << "; exiting with status " << kStuckExitStatus;
  lock.unlock();
  // The logger itself may be what hangs (a full output pipe): the process ends after a
  // second whether or not the line got out, and without it when no thread can be started.
  auto written = std::make_shared<std::promise<void>>();
  std::future<void> done = written->get_future();
  try {
    std::thread([this, text = line.str(), written] {
      logger.errorStream << text << std::endl;
      written->set_value();
    }).detach();
    done.wait_for(std::chrono::seconds(1));
  } catch (const std::system_error&) {
  }
  ::_exit(kStuckExitStatus);
}

void ShutdownSupervisor::Run() {
  std::function<void()> orderly;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return finished || (requested && steps); });
    if (finished) {
      return;
    }
    orderly = steps;
  }
  // The steps may block on a hung peer or a request stuck inside the ORB: the watchdog
  // (in SignalLoop) ends the process then.
  try {
    orderly();
  } catch (const std::exception& e) {
    logger.errorStream << "Specimen: orderly shutdown failed: " << e.what() << std::endl;
  } catch (const CORBA::Exception& e) {
    logger.errorStream << "Specimen: orderly shutdown failed: " << e._name() << std::endl;
  }
  std::lock_guard<std::mutex> guard(mutex);
  stepsDone = true;
  changed.notify_all();
}
