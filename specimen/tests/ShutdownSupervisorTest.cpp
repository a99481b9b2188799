#include "specimen/ShutdownSupervisor.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/talis/StdOutLogger.h"

namespace {

using Corvane::TalisFramework::Logger;
using Corvane::TalisFramework::StdOutLogger;
using namespace std::chrono_literals;

// The driver's logger, writing to standard error, where a death test reads.
class ErrorOutputLogger : public StdOutLogger {
 public:
  ErrorOutputLogger() : StdOutLogger("Specimen", 0, Logger::Detail, STDERR_FILENO) {}
};

// An orderly step that never returns (a request stuck in the ORB, a peer that never
// answers) cannot keep the process alive: the watchdog names what it waited for and
// ends the process with its own status.
TEST(ShutdownSupervisorDeathTest, AStuckOrderlyShutdownEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ErrorOutputLogger logger;
        ShutdownSupervisor supervisor(logger, 300ms);
        supervisor.SetOrderlyShutdown([&supervisor] {
          supervisor.Stage("a request that never returns");
          std::promise<void>().get_future().wait();
        });
        supervisor.Request("test request");
        std::this_thread::sleep_for(10s);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(ShutdownSupervisor::kStuckExitStatus),
      "ERROR: Specimen: shutdown \\(test request\\) did not finish within 300 ms; still "
      "waiting for a request that never returns");
}

// The process's address space in bytes (VmSize), or 0 when it cannot be read.
rlim_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmSize:") {
      rlim_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes * 1024;
    }
    status.ignore(4096, '\n');
  }
  return 0;
}

// Whether a limit on the address space keeps a new thread from starting here: it does
// not under user-mode emulation, whose reservation for the guest the limit does not see.
bool AddressSpaceLimitStopsThreads() {
  const pid_t child = ::fork();
  if (child == 0) {
    struct rlimit limit = {};
    const rlim_t inUse = AddressSpaceInUse();
    if (inUse == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0) {
      ::_exit(2);
    }
    limit.rlim_cur = inUse + 2 * 1024 * 1024;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) {
      ::_exit(2);
    }
    pthread_t thread;
    const int error = pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; },
                                     nullptr);
    ::_exit(error == 0 ? 1 : 0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A 32-bit driver serving many connections may have no address space left for another
// thread's stack by the time it is asked to shut down: the shutdown, watchdog included,
// must still run and end the process in order.
TEST(ShutdownSupervisorDeathTest, AShutdownNeedsNoNewThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' run-times cannot work under a limit on the address space";
#endif
  if (!AddressSpaceLimitStopsThreads()) {
    GTEST_SKIP() << "a limit on the address space does not keep threads from starting here";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ErrorOutputLogger logger;
        {
          ShutdownSupervisor supervisor(logger, 2s);
          supervisor.SetOrderlyShutdown([] {});
          // Room for the heap to grow a little, none for an 8 MB thread stack.
          const rlim_t inUse = AddressSpaceInUse();
          struct rlimit limit = {};
          if (inUse == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0) {
            ::_exit(10);
          }
          limit.rlim_cur = inUse + 2 * 1024 * 1024;
          if (::setrlimit(RLIMIT_AS, &limit) != 0) {
            ::_exit(11);
          }
          try {
            std::thread([] {}).join();
            ::_exit(12);  // the limit did not hold: the test shows nothing
          } catch (const std::system_error&) {
          }
          supervisor.Request("test request");
          supervisor.WaitForOrderlySteps();
          supervisor.Finished();
        }
        std::cerr << "supervisor gone" << std::endl;
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "supervisor gone");
}

// An orderly shutdown that finishes in time leaves the process to end by itself.
TEST(ShutdownSupervisorTest, AnOrderlyShutdownStandsTheWatchdogDown) {
  ErrorOutputLogger logger;
  std::promise<void> ran;
  {
    ShutdownSupervisor supervisor(logger, 200ms);
    supervisor.SetOrderlyShutdown([&ran] { ran.set_value(); });
    supervisor.Request("test request");
    supervisor.WaitForOrderlySteps();
    supervisor.Finished();
    EXPECT_TRUE(supervisor.Requested());
  }
  EXPECT_EQ(std::future_status::ready, ran.get_future().wait_for(0s));
  // Well past the grace period, this process still runs.
  std::this_thread::sleep_for(400ms);
}

}  // namespace
