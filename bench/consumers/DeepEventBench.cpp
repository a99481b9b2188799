// The CPU each consumer of a channel spends on one event whose field nests anys DEPTH
// deep (24 unless given): the driver, the web console, specimenctl watch and eventtool
// watch, on one private naming service and event channel on 127.0.0.1. The event goes to
// each consumer's object as the channel would push it (straight, with the consumers'
// references from the channel service's log: through the channel it would keep the
// channel service busy long enough for every consumer to take the channel for lost,
// join again and never see it). Then it goes through the channel once, for the channel
// service's own cost (not ours), and the events "done" that follow must reach every
// consumer. Prints each consumer's CPU seconds and reply time, and the channel's.
// Usage: deep_event_bench SPECIMEN SPECIMENCTL EVENTTOOL WEBCONSOLE [DEPTH]
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <COS/CosEventChannelAdmin.hh>

#include "platform/herald/tests/EventEncoding.h"
#include "testing/ChildProcess.h"
#include "testing/EventService.h"
#include "testing/NamingService.h"
#include "testing/RawGiop.h"
#include "testing/SpecimenBoard.h"
#include "tools/channels/ResolveChannel.h"
#include "tools/channels/StartOrb.h"

namespace {

using Corvane::Testing::ChildProcess;
using Clock = std::chrono::steady_clock;

const char kChannel[] = "Deep";

// CPU seconds (user + system) the process has used so far.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int index = 3; rest >> field; ++index) {
    if (index == 14 || index == 15) {
      ticks += std::stol(field);
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The TCP ports on which the process listens.
std::set<int> ListeningPorts(pid_t pid) {
  std::set<std::string> sockets;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = ::opendir(fds.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      char target[64] = {};
      if (::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1) > 0 &&
          std::string(target).rfind("socket:[", 0) == 0) {
        sockets.insert(std::string(target + 8, std::strlen(target) - 9));
      }
    }
    ::closedir(dir);
  }
  std::set<int> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state == "0A" && sockets.count(inode) != 0) {
      ports.insert(std::stoi(local.substr(local.find(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

// The references of the channel's consumers, as the channel service's log keeps them.
std::vector<std::string> ConsumerReferences(const std::string& logDir) {
  std::map<std::string, std::string> members;
  DIR* dir = ::opendir(logDir.c_str());
  if (dir == nullptr) {
    return {};
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0) {
      continue;
    }
    std::ifstream log(logDir + "/" + name);
    std::string line;
    while (std::getline(log, line)) {
      const bool removed = !line.empty() && line[0] == '-';
      const std::size_t key = line.find("ConsumerAdmin/ProxyPushSupplier/");
      if (key == std::string::npos) {
        continue;
      }
      const std::string id = line.substr(key, line.find(' ', key) - key);
      const std::size_t ior = line.find("IOR=");
      if (removed) {
        members.erase(id);
      } else if (ior != std::string::npos) {
        members[id] = line.substr(ior + 4, line.find(' ', ior) - ior - 4);
      }
    }
  }
  ::closedir(dir);
  std::vector<std::string> references;
  for (const auto& member : members) {
    references.push_back(member.second);
  }
  return references;
}

// An open event stream of the console, read as it comes.
class ConsoleStream {
 public:
  ConsoleStream(int port, const std::string& channel) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      std::fprintf(stderr, "cannot reach the console\n");
      std::exit(1);
    }
    const std::string request =
        "GET /api/channels/" + channel + "/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~ConsoleStream() { ::close(fd); }
  ConsoleStream(const ConsoleStream&) = delete;
  ConsoleStream& operator=(const ConsoleStream&) = delete;
  const std::string& Text() {
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  int fd = -1;
  std::string text;
};

struct Consumer {
  std::string name;
  pid_t pid;
  // Whether the consumer has shown the event of that name.
  std::function<bool(const std::string&)> shown;
};

struct Finish {
  double seconds = -1;  // from the start, -1 when not within the limit
  double cpu = 0;       // CPU seconds used by then
};

// Waits until every consumer has shown `event`, calling `again` every two seconds
// meanwhile: a consumer that lost the channel while the channel service was busy, and
// joined again, only sees the events pushed after that.
std::vector<Finish> WaitForAll(const std::vector<Consumer>& consumers, const std::string& event,
                               Clock::time_point start, std::chrono::seconds limit,
                               const std::function<void()>& again) {
  std::vector<Finish> finish(consumers.size());
  auto nudge = Clock::now() + std::chrono::seconds(2);
  for (std::size_t done = 0; done < consumers.size() && Clock::now() - start < limit;) {
    for (std::size_t i = 0; i < consumers.size(); ++i) {
      if (finish[i].seconds < 0 && consumers[i].shown(event)) {
        finish[i].seconds = std::chrono::duration<double>(Clock::now() - start).count();
        finish[i].cpu = CpuSeconds(consumers[i].pid);
        ++done;
      }
    }
    if (Clock::now() > nudge) {
      again();
      nudge = Clock::now() + std::chrono::seconds(2);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (std::size_t i = 0; i < consumers.size(); ++i) {
    if (finish[i].seconds < 0) {
      finish[i].cpu = CpuSeconds(consumers[i].pid);
    }
  }
  return finish;
}

void Push(CosEventChannelAdmin::EventChannel_ptr channel, CORBA::ORB_ptr orb,
          const Corvane::Herald::CdrEncoder& any) {
  CosEventChannelAdmin::SupplierAdmin_var admin = channel->for_suppliers();
  CosEventChannelAdmin::ProxyPushConsumer_var proxy = admin->obtain_push_consumer();
  proxy->connect_push_supplier(CosEventComm::PushSupplier::_nil());
  CORBA::String_var ior = orb->object_to_string(proxy.in());
  // The channel decodes a deep event before it answers: give it time.
  const Corvane::Testing::GiopReply reply = Corvane::Testing::SendGiopRequest(
      Corvane::Testing::ParseIor(ior.in()), "push", any.Bytes(), 0, 600000);
  if (reply.status != 0) {
    std::fprintf(stderr, "the channel refused the push (%s)\n", reply.exceptionId.c_str());
    std::exit(1);
  }
  proxy->disconnect_push_consumer();
}

Corvane::Herald::CdrEncoder Event(const std::string& name, int depth) {
  Corvane::Herald::CdrEncoder any;
  Corvane::Herald::WriteEventAny(any, name, {{"b", Corvane::Herald::NestedString(depth, "x")}});
  return any;
}

}  // namespace

int Run(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SPECIMEN SPECIMENCTL EVENTTOOL WEBCONSOLE [DEPTH]\n", argv[0]);
    return 2;
  }
  const int depth = argc > 5 ? std::atoi(argv[5]) : 24;
  // The driver runs in a folder of its own: every program by its full path.
  std::vector<std::string> programs;
  for (int i = 1; i <= 4; ++i) {
    char* full = ::realpath(argv[i], nullptr);
    if (full == nullptr) {
      std::fprintf(stderr, "no program %s\n", argv[i]);
      return 2;
    }
    programs.emplace_back(full);
    std::free(full);
  }
  Corvane::Testing::NamingService naming;
  Corvane::Testing::EventService events(naming);
  events.CreateChannel(kChannel);
  const std::string namingHost = "127.0.0.1:" + std::to_string(naming.Port());

  Corvane::Testing::SpecimenBoard::Config config;
  config.channel = kChannel;
  config.receiveEnable = true;
  config.displayReceivedEvents = true;
  Corvane::Testing::SpecimenBoard driver(programs[0], config, naming.InitRef());
  driver.Start();
  ChildProcess ctl({programs[1], "-ORBInitRef", naming.InitRef(), "watch", kChannel});
  ChildProcess tool({programs[2], "--naming", namingHost, "watch", kChannel});
  ChildProcess console(
      {programs[3], "--listen", "127.0.0.1:0", "--naming", namingHost, "--channel", kChannel});
  const std::string marker = "serving http://127.0.0.1:";
  if (!ctl.WaitForOutput("watching", 30000) || !tool.WaitForErrorOutput("watching", 30000) ||
      !console.WaitForOutput(marker, 30000)) {
    std::fprintf(stderr, "a watcher did not start\n");
    return 1;
  }
  const std::string consoleOut = console.Output();
  ConsoleStream stream(std::stoi(consoleOut.substr(consoleOut.find(marker) + marker.size())),
                       kChannel);
  const std::vector<Consumer> consumers = {
      {"driver", driver.Pid(),
       [&](const std::string& e) { return driver.Log().find("'" + e + "'") != std::string::npos; }},
      {"webconsole", console.Pid(),
       [&](const std::string& e) {
         return stream.Text().find("\"name\":\"" + e + "\"") != std::string::npos;
       }},
      {"specimenctl watch", ctl.Pid(),
       [&](const std::string& e) { return ctl.Output().find(e) != std::string::npos; }},
      {"eventtool watch", tool.Pid(),
       [&](const std::string& e) { return tool.Output().find(e) != std::string::npos; }},
  };

  CORBA::ORB_var orb = Corvane::Channels::StartOrb(
      {"deep_event_bench", "-ORBendPoint", "giop:tcp:127.0.0.1:", "-ORBInitRef", naming.InitRef()});
  CORBA::Object_var namingObject = orb->string_to_object(naming.Corbaloc().c_str());
  CosEventChannelAdmin::EventChannel_var channel =
      Corvane::Channels::ResolveChannel(namingObject.in(), kChannel, "");
  // Every consumer has joined once it shows this one.
  const auto ready = [&] { Push(channel.in(), orb.in(), Event("ready", 0)); };
  ready();
  for (const Finish& f :
       WaitForAll(consumers, "ready", Clock::now(), std::chrono::seconds(60), ready)) {
    if (f.seconds < 0) {
      std::fprintf(stderr, "a consumer did not join the channel\n");
      return 1;
    }
  }

  // Straight to each consumer, as the channel would push it.
  const Corvane::Herald::CdrEncoder deep = Event("deep", depth);
  std::vector<double> cpu(consumers.size(), -1);
  std::vector<double> replied(consumers.size(), -1);
  for (const std::string& reference : ConsumerReferences(events.LogDir())) {
    const Corvane::Testing::IiopTarget target = Corvane::Testing::ParseIor(reference);
    for (std::size_t i = 0; i < consumers.size(); ++i) {
      if (ListeningPorts(consumers[i].pid).count(target.port) == 0) {
        continue;
      }
      const double before = CpuSeconds(consumers[i].pid);
      const auto start = Clock::now();
      const Corvane::Testing::GiopReply reply =
          Corvane::Testing::SendGiopRequest(target, "push", deep.Bytes(), 0, 900000);
      replied[i] = std::chrono::duration<double>(Clock::now() - start).count();
      // What the ORB does after its reply counts too: a moment for it to settle.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cpu[i] = CpuSeconds(consumers[i].pid) - before;
      if (reply.status != 0) {
        std::fprintf(stderr, "%s answered %d %s\n", consumers[i].name.c_str(), reply.status,
                     reply.exceptionId.c_str());
      }
    }
  }
  std::printf("one event nested %d deep, pushed to each consumer as the channel would\n", depth);
  std::printf("%-18s  %8s  %13s\n", "consumer", "CPU s", "answered in s");
  for (std::size_t i = 0; i < consumers.size(); ++i) {
    std::printf("%-18s  %8.2f  %13.2f\n", consumers[i].name.c_str(), cpu[i], replied[i]);
  }
  std::fflush(stdout);

  const double channelBefore = CpuSeconds(events.Pid());
  const auto start = Clock::now();
  Push(channel.in(), orb.in(), deep);
  const double pushed = std::chrono::duration<double>(Clock::now() - start).count();
  const double channelCpu = CpuSeconds(events.Pid()) - channelBefore;
  const auto done = [&] { Push(channel.in(), orb.in(), Event("done", 0)); };
  done();
  const std::vector<Finish> finish =
      WaitForAll(consumers, "done", start, std::chrono::minutes(5), done);
  std::printf(
      "through the channel: the channel service took %.2f s of CPU and answered after "
      "%.2f s; 'done' shown by",
      channelCpu, pushed);
  for (std::size_t i = 0; i < consumers.size(); ++i) {
    std::printf(" %s at %.2f s%s", consumers[i].name.c_str(), finish[i].seconds,
                i + 1 < consumers.size() ? "," : "\n");
  }
  orb->destroy();
  return 0;
}

int main(int argc, char** argv) {
  // Caught here, so that every service and consumer started is stopped on the way out.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "deep_event_bench: %s\n", e.what());
  } catch (const CORBA::Exception& e) {
    std::fprintf(stderr, "deep_event_bench: CORBA exception %s\n", e._name());
  }
  return 1;
}
