/*
 * Checks AsyncWorkerGroup: Stop or the destructor wakes workers blocked in InterruptibleSleep and
 * waits for them, a worker's exception reaches only its own handler, and Start refuses workers
 * past the limit (Full) or after StopAndWait (std::logic_error). Each wait on a promise is bounded
 * by 30 seconds, so a hang fails the test instead of blocking it.
 */
#include "specimen/AsyncWorkerGroup.h"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Running is read only after the promise fires, and it fires when the second worker increments
// asleep, so both workers are inside the sleep by then. Leaving the inner block must cut both
// sleeps short for interrupted to reach 2.
TEST(AsyncWorkerGroupTest, StopInterruptsSleepingWorkersAndWaitsForThem) {
  std::atomic<int> interrupted{0};
  std::promise<void> bothAsleep;
  std::atomic<int> asleep{0};
  {
    AsyncWorkerGroup group;
    for (int i = 0; i < 2; ++i) {
      group.Start(
          [&] {
            if (++asleep == 2) {
              bothAsleep.set_value();
            }
            // An hour: only Stop can end this in time for the test.
            if (!group.InterruptibleSleep(3600UL * 1000000UL)) {
              ++interrupted;
            }
          },
          [](const std::exception&) {});
    }
    ASSERT_EQ(std::future_status::ready,
              bothAsleep.get_future().wait_for(std::chrono::seconds(30)));
    EXPECT_EQ(2, group.Running());
  }  // the destructor stops and waits
  EXPECT_EQ(2, interrupted.load());
}

TEST(AsyncWorkerGroupTest, AWorkerExceptionGoesToItsHandlerAndEndsOnlyThatWorker) {
  AsyncWorkerGroup group;
  std::promise<std::string> failure;
  std::promise<void> otherDone;
  // The first worker throws. Its handler gets "boom", and the second worker still runs to its end.
  group.Start([] { throw std::runtime_error("boom"); },
              [&](const std::exception& e) { failure.set_value(e.what()); });
  group.Start([&] { otherDone.set_value(); }, [](const std::exception&) {});
  auto message = failure.get_future();
  ASSERT_EQ(std::future_status::ready, message.wait_for(std::chrono::seconds(30)));
  EXPECT_EQ("boom", message.get());
  EXPECT_EQ(std::future_status::ready,
            otherDone.get_future().wait_for(std::chrono::seconds(30)));
  group.StopAndWait();
  EXPECT_EQ(0, group.Running());
  // A stopped group stays stopped: Start throws std::logic_error instead of starting a thread.
  EXPECT_THROW(group.Start([] {}, [](const std::exception&) {}), std::logic_error);
}

// Workers over the limit are refused without starting a thread; a finished worker
// frees its place.
TEST(AsyncWorkerGroupTest, StartRefusesWorkersOverTheLimit) {
  // The group has room for at most two running workers.
  AsyncWorkerGroup group(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  for (int i = 0; i < 2; ++i) {
    group.Start(
        [&, released] {
          ++ran;
          released.wait();
        },
        [](const std::exception&) {});
  }
  // Both places are still taken, so the third Start throws Full and its lambda never runs; ran
  // stays at 2.
  EXPECT_THROW(group.Start([&] { ++ran; }, [](const std::exception&) {}),
               AsyncWorkerGroup::Full);
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 5 ms, for at most 30 s, until both workers have ended and given up their places.
  while (group.Running() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(0, group.Running());
  std::promise<void> third;
  group.Start([&] { third.set_value(); }, [](const std::exception&) {});
  EXPECT_EQ(std::future_status::ready, third.get_future().wait_for(std::chrono::seconds(30)));
  group.StopAndWait();
  // Only the first two workers increment ran; the worker started after the others finished sets a
  // promise instead.
  EXPECT_EQ(2, ran.load());
}

TEST(AsyncWorkerGroupTest, ShortSleepRunsToItsEnd) {
  AsyncWorkerGroup group;
  // The argument counts microseconds, so this sleep lasts 1 ms and ends by itself with true.
  EXPECT_TRUE(group.InterruptibleSleep(1000));
  EXPECT_FALSE(group.Stopping());
}

}  // namespace
