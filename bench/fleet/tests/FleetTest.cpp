// Three boards on three loopback addresses and one ground: the channel service dies and
// comes back, and every board's events reach the ground again without any driver being
// restarted.
#include <gtest/gtest.h>

#include <thread>

#include "bench/fleet/Fleet.h"

namespace {

using Corvane::Fleet::Clock;
using Corvane::Fleet::Fleet;

void RestartChannelUnderLoad(bool keepData) {
  Fleet::Options options;
  options.specimenBinary = SPECIMEN_BINARY;
  Fleet fleet(options);
  fleet.AddBoards(3);
  std::vector<pid_t> drivers;
  for (int i = 0; i < fleet.BoardCount(); ++i) {
    EXPECT_EQ("127.0.0." + std::to_string(i + 2), fleet.Board(i).Address());
    drivers.push_back(fleet.Board(i).Pid());
  }
  const std::vector<long> from = fleet.Marks();
  fleet.StartLoad(50);
  ASSERT_GE(fleet.WaitEveryBoardSince(Clock::now(), std::chrono::seconds(10)), 0);

  const Clock::time_point fault = Clock::now();
  fleet.Events().Restart(keepData);
  if (!keepData) {
    fleet.MakeChannel();
  }
  const Clock::time_point back = Clock::now();
  const double recovery = fleet.WaitEveryBoardSince(back, std::chrono::seconds(15));
  fleet.StopLoad();
  EXPECT_GE(recovery, 0) << "some board's events did not arrive again";

  for (int i = 0; i < fleet.BoardCount(); ++i) {
    EXPECT_EQ(drivers[i], fleet.Board(i).Pid());
    EXPECT_TRUE(fleet.Board(i).Running()) << fleet.Board(i).Log();
  }
  // Only what was sent while the channel was away may be lost, and nothing comes twice.
  const Fleet::Stats total = fleet.Collect(from, fleet.Marks(), std::chrono::seconds(5));
  const Fleet::Stats outage =
      fleet.CollectBetween(fault - std::chrono::milliseconds(200),
                           back + std::chrono::milliseconds(static_cast<long>(recovery * 1000) + 1));
  EXPECT_EQ(total.lost, outage.lost);
  EXPECT_EQ(0, total.duplicates);
}

TEST(FleetTest, ChannelServiceRestartedWithItsDataCarriesEveryBoardAgain) {
  RestartChannelUnderLoad(true);
}

TEST(FleetTest, ChannelMadeAgainInAnEmptyServiceCarriesEveryBoardAgain) {
  RestartChannelUnderLoad(false);
}

}  // namespace
