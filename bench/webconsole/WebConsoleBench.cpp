// Events per second from an event channel through the web console to 1 and to 10 SSE
// clients, each without loss, next to a bare push consumer of the same channel in the
// same run, and the console's resident memory. Everything runs on 127.0.0.1 with a
// private naming service and event channel.
// Usage: webconsole_bench WEBCONSOLE_BINARY [EVENTS_PER_ROUND]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/EventService.h"
#include "testing/NamingService.h"
#include "tools/channels/ChannelPublisher.h"
#include "tools/channels/ChannelWatcher.h"
#include "tools/channels/ReceivedEvent.h"
#include "tools/channels/ResolveChannel.h"

namespace {

using Clock = std::chrono::steady_clock;

// One SSE client: counts the event messages (data lines not announced by "event:").
struct StreamClient {
  int fd = -1;
  // Counts data lines that no "event: " line announced, so each counts as one channel event; it is
  // compared with target by the reader thread.
  std::atomic<long> events{0};
  // The sum of the numbers carried by named "missed" messages; main counts these with events when
  // it waits for a client to account for the whole round.
  std::atomic<long> missed{0};
  // Set when a named message's data holds "joined":true; main publishes nothing until every client
  // has it.
  std::atomic<bool> joined{false};
  // Stamped once, when events reaches target; it stays default if the client never gets them all.
  Clock::time_point lastAt;
  std::thread reader;
  // Set by main just after construction; no counted event can arrive before then, since publishing
  // waits for every client to join.
  long target = 0;

  StreamClient(int port, const std::string& channel) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With a one-second receive timeout, recv on a quiet stream fails with EAGAIN and Read
    // retries. Only the end of the stream or another error stops the reader.
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the console");
    }
    // The HTTP status and header lines that come back match neither prefix in Read, so they are
    // skipped.
    const std::string request = "GET /api/channels/" + channel +
                                "/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The thread captures this, so the client must stay where it is; main holds each client
    // through a unique_ptr.
    reader = std::thread([this] { Read(); });
  }
  // The shutdown makes the blocked recv return 0, so Read returns and the join can finish.
  ~StreamClient() {
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    ::close(fd);
  }
  // Splits the byte stream into lines. An "event: " line marks the next data line as named. For
  // example, "event: x" then "data: {\"missed\":3}" adds 3 to missed, while a lone "data: ..."
  // adds 1 to events.
  void Read() {
    std::string pending;
    bool announced = false;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        return;
      }
      if (n < 0) {
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t start = 0;
      // A partial last line stays in pending until its newline arrives; the erase below keeps only
      // that tail.
      for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = pending.substr(start, end - start);
        if (line.rfind("event: ", 0) == 0) {
          announced = true;
        } else if (line.rfind("data: ", 0) == 0) {
          if (!announced) {
            if (++events == target) {
              lastAt = Clock::now();
            }
          } else if (line.find("\"missed\"") != std::string::npos) {
            missed += std::atol(line.c_str() + line.find(':', 8) + 1);
          } else if (line.find("\"joined\":true") != std::string::npos) {
            joined = true;
          }
          // Reset after every data line, so an announcement covers one data line only.
          announced = false;
        }
      }
      pending.erase(0, start);
    }
  }
};

// Reads a line such as "VmRSS:   1234 kB" from the process status; atol skips the spaces and stops
// at " kB". Gives -1 if the key or the file is missing.
long RssKiB(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) {
      return std::atol(line.c_str() + std::string(key).size());
    }
  }
  return -1;
}

// Polls every 5 ms. It checks done before the deadline, so a condition met on the last poll still
// counts as true.
bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: webconsole_bench WEBCONSOLE_BINARY [EVENTS_PER_ROUND]\n";
    return 2;
  }
  const long events = argc > 2 ? std::atol(argv[2]) : 20000;
  using namespace Corvane::Testing;
  NamingService naming;
  EventService service(naming);
  // Only a stored 0 lets the run go on; the initial -1 counts as failure.
  int status = -1;
  RunProgram({"eventc", "-n", "Bench", "-q", "1000000", "-ORBInitRef", naming.InitRef(),
              "-ORBendPoint", "giop:tcp:127.0.0.1:"},
             &status, 15000);
  if (status != 0) {
    std::cerr << "eventc failed\n";
    return 1;
  }
  const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"}, {nullptr, nullptr}};
  int orbArgc = 0;
  char* orbArgv[] = {nullptr};
  CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv, "omniORB4", options);
  {
    CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    CORBA::Object_var namingObject = orb->string_to_object(naming.Corbaloc().c_str());
    CosEventChannelAdmin::EventChannel_var channel =
        Corvane::Channels::ResolveChannel(namingObject.in(), "Bench", "");
    Corvane::Channels::ChannelWatcher bare(orb, channel);
    Corvane::Channels::ChannelPublisher publisher(channel);

    // Port 0 lets the console pick its own port, which is then parsed from its output.
    ChildProcess console({argv[1], "--listen", "127.0.0.1:0", "--naming",
                          "127.0.0.1:" + std::to_string(naming.Port()), "--channel", "Bench"});
    const std::string marker = "serving http://127.0.0.1:";
    if (!console.WaitForOutput(marker, 20000)) {
      std::cerr << "the console did not start\n";
      return 1;
    }
    const std::string out = console.Output();
    const int port = std::stoi(out.substr(out.find(marker) + marker.size()));
    std::printf("console pid %d, RSS at start %ld KiB; %ld events per round\n", console.Pid(),
                RssKiB(console.Pid(), "VmRSS:"), events);
    std::printf("%-8s %14s %14s %8s %10s %10s\n", "clients", "bare ev/s", "console ev/s",
                "ratio", "lost", "RSS KiB");

    // Each pass makes fresh clients; they are destroyed, and their readers joined, when the pass
    // ends.
    for (const int clients : {1, 10}) {
      std::vector<std::unique_ptr<StreamClient>> streams;
      for (int i = 0; i < clients; ++i) {
        streams.push_back(std::make_unique<StreamClient>(port, "Bench"));
        streams.back()->target = events;
      }
      if (!WaitFor([&] {
            return std::all_of(streams.begin(), streams.end(),
                               [](const auto& s) { return s->joined.load(); });
          }, 20)) {
        std::cerr << "the stream clients were not all joined\n";
        return 1;
      }
      Corvane::Channels::ReceivedEvent drained;
      // Drops events left over from an earlier pass, so bareCount counts only this pass.
      while (bare.Next(drained, std::chrono::milliseconds(0))) {
      }
      std::atomic<long> bareCount{0};
      Clock::time_point bareLast;
      // Stops after all events, or after 20 s without one; bareLast is stamped only when all have
      // arrived.
      std::thread bareReader([&] {
        Corvane::Channels::ReceivedEvent event;
        while (bareCount < events && bare.Next(event, std::chrono::seconds(20))) {
          if (++bareCount == events) {
            bareLast = Clock::now();
          }
        }
      });
      // Both rates run from here to the last event received, so they include the time spent
      // publishing.
      const auto start = Clock::now();
      for (long i = 0; i < events; ++i) {
        CosNotification::StructuredEvent event =
            Corvane::Channels::MakeStructuredEvent("Bench", "Telemetry", "Load");
        CORBA::Any value;
        value <<= static_cast<CORBA::Long>(i);
        Corvane::Channels::AddField(event, "seq", value);
        value <<= 21.5 + static_cast<double>(i % 100);
        Corvane::Channels::AddField(event, "temp", value);
        publisher.Push(event);
      }
      bareReader.join();
      // Waits up to 60 s but ignores the result; any shortfall shows up in lost below.
      WaitFor([&] {
        return std::all_of(streams.begin(), streams.end(), [&](const auto& s) {
          return s->events.load() + s->missed.load() >= events;
        });
      }, 60);
      // lost is the largest shortfall among the clients, and last is the latest arrival. With any
      // loss, the console rate is printed as 0.
      long lost = 0;
      Clock::time_point last = start;
      for (const auto& s : streams) {
        lost = std::max(lost, events - s->events.load());
        last = std::max(last, s->lastAt);
      }
      // 0 when the bare consumer did not get every event; the ratio then prints as 0 too.
      const double bareRate =
          bareCount == events ? events / std::chrono::duration<double>(bareLast - start).count() : 0;
      const double consoleRate =
          lost == 0 ? events / std::chrono::duration<double>(last - start).count() : 0;
      std::printf("%-8d %14.0f %14.0f %8.2f %10ld %10ld\n", clients, bareRate, consoleRate,
                  bareRate > 0 ? consoleRate / bareRate : 0.0, lost,
                  RssKiB(console.Pid(), "VmRSS:"));
      std::fflush(stdout);
    }
    // VmHWM is the highest resident size the console has reached.
    std::printf("console peak RSS %ld KiB\n", RssKiB(console.Pid(), "VmHWM:"));
  }
  // The block has already destroyed the console, publisher, watcher and channel references before
  // the ORB is destroyed.
  orb->destroy();
  return 0;
}
