// The driver keeps its place on the event channel: across restarts of itself on the same
// port, across a crash and restart of the channel service, and it leaves the channel
// cleanly on SHUTDOWN.
#include <chrono>
#include <csignal>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "specimen/tests/DriverRig.h"
#include "tools/channels/ReceivedEvent.h"

namespace {

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::string HandledPattern(double latitude) {
  std::ostringstream text;
  text << latitude;
  return "\\(GPSSampleHandler\\) Received [^\n]*Latitude=" + text.str() + " ";
}

// Publishes a GPS sample with `latitude` through `publish` every few hundred ms until the
// driver's GPS handler has logged it; the time it took, or a negative value when it did
// not arrive within `timeout`.
template <class Publish>
double SecondsUntilHandled(DriverRig& rig, double latitude, Publish publish,
                           std::chrono::milliseconds timeout) {
  const std::size_t mark = rig.LogMark();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    publish(latitude);
    for (int poll = 0; poll < 30; ++poll) {
      if (RegexSearch(rig.LogSince(mark), HandledPattern(latitude))) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return -1;
}

// Restarted on the same port, after a crash or an orderly stop, the driver hears the
// channel again: nothing the channel kept of the previous run may cut the new one off.
TEST(SpecimenChannelTest, ARestartedDriverOnTheSamePortKeepsReceivingEvents) {
  DriverRig rig;
  const int signals[] = {SIGKILL, SIGTERM, SIGKILL, SIGKILL, SIGTERM, SIGKILL,
                         SIGTERM, SIGKILL, SIGKILL, SIGTERM, SIGKILL, SIGKILL};
  int failed = 0;
  int run = 0;
  for (int signalNumber : signals) {
    ++run;
    try {
      rig.RestartDriver(signalNumber);
    } catch (const CORBA::Exception& e) {
      FAIL() << "restart " << run << ": " << e._name();
    }
    const double latitude = 10.5 + run;
    const double seconds = SecondsUntilHandled(
        rig, latitude,
        [&](double lat) { rig.PublishGps(1700000000 + run, true, lat, -run - 0.25); },
        std::chrono::seconds(8));
    if (seconds < 0) {
      ++failed;
      ADD_FAILURE() << "restart " << run << " (signal " << signalNumber
                    << "): the GPS sample never reached the driver; its log:\n"
                    << rig.Driver().Output();
      if (failed == 3) {
        break;  // the fault is shown; spare the time-outs of the remaining runs
      }
      continue;
    }
    // The position changed: a TELEM event carries it.
    rig.Send("TELEM Where WhereType WhereDomain");
    Corvane::Channels::ReceivedEvent event;
    ASSERT_TRUE(rig.NextEvent("Where", event)) << "restart " << run;
    EXPECT_EQ(latitude, DoubleField(event, "Latitude")) << "restart " << run;
    EXPECT_EQ(-run - 0.25, DoubleField(event, "Longitude")) << "restart " << run;
  }
  std::cout << "restarts that lost the channel: " << failed << " of " << run << std::endl;
}

// The channel service crashes and comes back on its port, with its data directory (it
// brings the channel back) or without it (the channel is created anew under its name):
// the driver hears GPS samples again, published by a new supplier that looks the channel
// up afresh, and publishes again.
TEST(SpecimenChannelTest, TheDriverHearsTheChannelAgainAfterTheServiceRestarts) {
  struct Case {
    const char* what;
    bool keepData;
  };
  const Case cases[] = {{"with its data", true}, {"with a fresh data directory", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverRig rig;
    // The rig returns when the announcement reaches the channel, which may be before the
    // driver has its answer; a round trip after it shows that start-up is over.
    rig.Send("TELEM Ready ReadyType ReadyDomain");
    Corvane::Channels::ReceivedEvent ready;
    ASSERT_TRUE(rig.NextEvent("Ready", ready));
    const std::size_t mark = rig.LogMark();
    rig.Events().Restart(c.keepData);
    const auto restarted = std::chrono::steady_clock::now();
    if (!c.keepData) {
      rig.Events().CreateChannel(RigNames::kChannel);
    }
    auto publish = [&](double latitude) {
      int status = -1;
      Corvane::Testing::RunProgram(
          {EVENTTOOL_BINARY, "--naming", "127.0.0.1:" + std::to_string(rig.Naming().Port()), "gps",
           RigNames::kChannel, "--name", RigNames::kGpsEvent, "--type", RigNames::kGpsType,
           "--domain", RigNames::kGpsDomain, "--lat", std::to_string(latitude), "--lon", "3"},
          &status, 10000);
    };
    const double seconds = SecondsUntilHandled(rig, 42.5, publish, std::chrono::seconds(20));
    ASSERT_GE(seconds, 0) << rig.LogSince(mark) << rig.Driver().ErrorOutput();
    std::cout << "restarted " << c.what << ": GPS heard again "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count()
              << " s after the channel service was up" << std::endl;
    for (const char* line : {"rejoining", "rejoined"}) {
      const std::string log = rig.LogSince(mark);
      const std::size_t at = log.find(line);
      if (at != std::string::npos) {
        const std::size_t begin = log.rfind('\n', at) + 1;
        std::cout << "  " << log.substr(begin, log.find('\n', at) - begin) << std::endl;
      }
    }
    // Its first event may meet its connection to the service that went; later ones go
    // out (and reach the rig's watcher where the channel is the one it watches).
    bool published = false;
    for (int attempt = 0; attempt < 20 && !published; ++attempt) {
      try {
        rig.Send("TELEM After AfterType AfterDomain");
        Corvane::Channels::ReceivedEvent event;
        published = !c.keepData || rig.NextEvent("After", event, std::chrono::seconds(2));
      } catch (const CORBA::Exception&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    }
    EXPECT_TRUE(published) << rig.LogSince(mark);
  }
}

// SHUTDOWN leaves the channel while the ORB still runs: one leave line, no complaint.
TEST(SpecimenChannelTest, ShutdownLeavesTheChannelBeforeTheOrbStops) {
  DriverRig rig;
  rig.Send("SHUTDOWN");
  ASSERT_TRUE(rig.Driver().Wait(30000));
  EXPECT_EQ(0, rig.Driver().ExitStatus()) << rig.Driver().ErrorOutput();
  const std::string log = rig.Driver().Output() + rig.Driver().ErrorOutput();
  EXPECT_EQ(std::string::npos, log.find("BAD_INV_ORDER")) << log;
  EXPECT_EQ(std::string::npos, log.find(" WARN: ")) << log;
  EXPECT_EQ(1, Occurrences(log, "EventTransceiver: left event channel")) << log;
}

}  // namespace
