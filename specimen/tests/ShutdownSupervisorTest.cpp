#include "specimen/ShutdownSupervisor.h"

#include <unistd.h>

#include <chrono>
#include <future>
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
