// specimenctl against real naming and event services that fail: the watcher finds its
// channel again after the channel service restarts, and the listing walks every context
// of a naming service and names the drivers that do not answer.
#include <regex.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "testing/EventService.h"
#include "testing/NamingService.h"
#include "testing/SpecimenBoard.h"
#include "tools/channels/ChannelPublisher.h"
#include "tools/channels/ResolveChannel.h"

namespace {

using Corvane::Testing::ChildProcess;
using Corvane::Testing::EventService;
using Corvane::Testing::NamingService;
using Corvane::Testing::RunProgram;
using Corvane::Testing::SpecimenBoard;

const char kChannel[] = "FleetChannel";

CORBA::ORB_var& OrbHolder() {
  static CORBA::ORB_var orb;
  return orb;
}

class OrbEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!CORBA::is_nil(OrbHolder())) {
      OrbHolder()->destroy();
      OrbHolder() = CORBA::ORB::_nil();
    }
  }
};

const ::testing::Environment* const kOrbEnvironment =
    ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

CORBA::ORB_ptr Orb() {
  CORBA::ORB_var& orb = OrbHolder();
  if (CORBA::is_nil(orb)) {
    const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"},
                                {"clientCallTimeOutPeriod", "10000"},
                                {nullptr, nullptr}};
    int argc = 0;
    char* argv[] = {nullptr};
    orb = CORBA::ORB_init(argc, argv, "omniORB4", options);
  }
  return orb.in();
}

// Pushes one event without fields, named `name`, into the channel bound in `naming`. A
// connection cached to a service that was killed fails once; a second try is fresh.
void Publish(const NamingService& naming, const std::string& name) {
  for (int attempt = 1;; ++attempt) {
    try {
      CORBA::Object_var root = Orb()->string_to_object(naming.Corbaloc().c_str());
      CosEventChannelAdmin::EventChannel_var channel =
          Corvane::Channels::ResolveChannel(root.in(), kChannel, "");
      Corvane::Channels::ChannelPublisher publisher(channel.in());
      publisher.Push(Corvane::Channels::MakeStructuredEvent("Test", "Mark", name));
      return;
    } catch (const CORBA::SystemException& e) {
      if (attempt == 3) {
        FAIL() << "publishing " << name << ": " << e._name();
      }
    }
  }
}

int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

bool Matches(const std::string& text, const std::string& pattern) {
  regex_t regex;
  if (regcomp(&regex, pattern.c_str(), REG_EXTENDED | REG_NOSUB | REG_NEWLINE) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  const bool found = regexec(&regex, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&regex);
  return found;
}

// How one watching tool is started and what it prints.
struct WatchTool {
  const char* label;
  std::vector<std::string> (*argv)(const NamingService& naming);
  bool reportsOnErrorStream;  // losses and rejoins on standard error, events on output
  const char* lost;
  const char* rejoined;
  const char* eventBefore;  // an event's line holds eventBefore NAME eventAfter
  const char* eventAfter;
};

const WatchTool kWatchTools[] = {
    {"specimenctl watch",
     [](const NamingService& naming) {
       return std::vector<std::string>{SPECIMENCTL_BINARY, "-ORBInitRef", naming.InitRef(),
                                       "watch", kChannel};
     },
     false, "lost channel 'FleetChannel'", "rejoined channel 'FleetChannel'", "event ", " "},
    {"eventtool watch",
     [](const NamingService& naming) {
       return std::vector<std::string>{EVENTTOOL_BINARY, "-ORBInitRef", naming.InitRef(),
                                       "watch", kChannel};
     },
     true, "lost event channel 'FleetChannel'", "rejoined event channel 'FleetChannel'",
     "name='", "'"},
};

std::string EventText(const WatchTool& tool, const char* name) {
  return std::string(tool.eventBefore) + name + tool.eventAfter;
}

// The channel service dies; it comes back with its data (its channel and our proxy
// restored) or without it (the channel made again under its name). Either way each
// watcher says once that it lost the channel and once that it rejoined, and an event
// published afterwards is printed exactly once: a proxy brought back for the old
// membership must not deliver it a second time.
TEST(WatchRejoinTest, WatchersRejoinAChannelServiceThatRestarts) {
  for (const WatchTool& tool : kWatchTools) {
    for (const bool keepData : {true, false}) {
      SCOPED_TRACE(std::string(tool.label) +
                   (keepData ? ", restarted with its data" : ", restarted empty, made again"));
      NamingService naming;
      EventService events(naming);
      events.CreateChannel(kChannel);
      ChildProcess watch(tool.argv(naming));
      const auto reports = [&] {
        return tool.reportsOnErrorStream ? watch.ErrorOutput() : watch.Output();
      };
      const auto waitReport = [&](const std::string& text, int timeoutMs) {
        return tool.reportsOnErrorStream ? watch.WaitForErrorOutput(text, timeoutMs)
                                         : watch.WaitForOutput(text, timeoutMs);
      };
      ASSERT_TRUE(waitReport(tool.reportsOnErrorStream ? "joined event channel" : "watching",
                             15000))
          << watch.ErrorOutput();
      Publish(naming, "Before");
      ASSERT_TRUE(watch.WaitForOutput(EventText(tool, "Before"), 10000)) << watch.Output();

      events.Kill();
      ASSERT_TRUE(waitReport(tool.lost, 10000)) << reports();
      events.Restart(keepData);
      if (!keepData) {
        events.CreateChannel(kChannel);
      }
      ASSERT_TRUE(waitReport(tool.rejoined, 20000)) << reports();
      Publish(naming, "After");
      Publish(naming, "Barrier");
      ASSERT_TRUE(watch.WaitForOutput(EventText(tool, "Barrier"), 10000)) << watch.Output();

      EXPECT_EQ(1, Count(reports(), tool.lost)) << reports();
      EXPECT_EQ(1, Count(reports(), tool.rejoined)) << reports();
      EXPECT_EQ(1, Count(watch.Output(), EventText(tool, "After"))) << watch.Output();
      EXPECT_TRUE(watch.Running());
    }
  }
}

// Two drivers on two loopback addresses, a second name of one of them in a context of
// its own, a binding that is no driver, and a driver that died without unbinding.
TEST(ListTest, ListsEveryDriverOfEveryContextAndTheOnesThatDoNotAnswer) {
  NamingService naming;
  SpecimenBoard::Config first;
  first.hostNumber = 2;
  first.boardID = 3;
  first.taskID = 4;
  first.serverName = "BoardA";
  first.description = "first board";
  SpecimenBoard::Config second = first;
  second.hostNumber = 3;
  second.boardID = 5;
  second.taskID = 6;
  second.serverName = "BoardB";
  second.description = "second board";
  SpecimenBoard boardA(SPECIMEN_BINARY, first, naming.InitRef());
  SpecimenBoard boardB(SPECIMEN_BINARY, second, naming.InitRef());
  boardA.Start();
  boardB.Start();

  int status = -1;
  const std::string initRef = naming.InitRef();
  const std::string ior = naming.NameClient("resolve", "BoardA", &status);
  ASSERT_EQ(0, status);
  const std::string iorA = ior.substr(0, ior.find_first_of("\r\n"));
  const std::string rootIor = RunProgram({"nameclt", "-ORBInitRef", initRef, "-advanced", "new_context"},
                                         &status);
  RunProgram({"nameclt", "-ORBInitRef", initRef, "bind", "notadriver",
              rootIor.substr(0, rootIor.find_first_of("\r\n"))},
             &status);
  ASSERT_EQ(0, status);
  RunProgram({"nameclt", "-ORBInitRef", initRef, "bind_new_context", "fleet"}, &status);
  ASSERT_EQ(0, status);
  RunProgram({"nameclt", "-ORBInitRef", initRef, "bind", "fleet/Again.driver", iorA}, &status);
  ASSERT_EQ(0, status);
  boardB.Kill();

  const auto list = [&] {
    const std::string output =
        RunProgram({SPECIMENCTL_BINARY, "-ORBInitRef", initRef, "list"}, &status, 30000);
    EXPECT_EQ(0, status);
    return output;
  };
  std::string output = list();
  EXPECT_TRUE(Matches(output,
                      "^BoardA board=3 task=4 description='first board' state=enabled "
                      "software='[^']*' [0-9]+\\.[0-9]+\\.[0-9]+ ping=[0-9]+\\.[0-9]{6} "
                      "\\([0-9.]+ ms\\)$"))
      << output;
  EXPECT_TRUE(Matches(output, "^fleet/Again\\.driver board=3 task=4 "))
      << output;
  EXPECT_TRUE(Matches(output, "^BoardB does not answer: [A-Z_]+$")) << output;
  EXPECT_TRUE(Matches(output, "^2 drivers answered$")) << output;
  EXPECT_EQ(4, Count(output, "\n")) << output;

  // A naming service restarted on its data still knows every driver.
  naming.Restart();
  output = list();
  EXPECT_TRUE(Matches(output, "^BoardA board=3 task=4 ")) << output;
  EXPECT_TRUE(Matches(output, "^fleet/Again\\.driver board=3 task=4 ")) << output;
}

}  // namespace
