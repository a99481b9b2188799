#include "testing/EventService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "testing/FreeTcpPort.h"

namespace Corvane::Testing {

namespace {

// Whether something accepts connections on 127.0.0.1:port.
bool PortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

}  // namespace

EventService::EventService(const NamingService& namingService) : naming(namingService) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreeTcpPort();
    // A fresh log folder every start, or omniEvents brings back old channels.
    logDir = dir.File("log" + std::to_string(attempt));
    int status = -1;
    RunProgram({"mkdir", "-p", logDir}, &status);
    if (Start()) {
      return;
    }
  }
  throw std::runtime_error("EventService: omniEvents did not start");
}

bool EventService::Start() {
  process = std::make_unique<ChildProcess>(std::vector<std::string>{
      "omniEvents", "-f", "-p", std::to_string(port), "-l", logDir, "-ORBendPointPublish",
      "giop:tcp:127.0.0.1:" + std::to_string(port), "-ORBInitRef", naming.InitRef()});
  // It keeps running without its factory when registration fails: poll the name. After a
  // restart the name is still bound from the last run, so the port must answer too.
  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline && process->Running()) {
    naming.NameClient("resolve", "EventChannelFactory", &status);
    if (status == 0 && PortAccepts(port)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  process.reset();
  return false;
}

void EventService::Kill() {
  if (process) {
    process->Signal(SIGKILL);
    process->Wait(10000);
    process.reset();
  }
}

void EventService::Restart(bool keepData) {
  Kill();
  if (!keepData) {
    logDir = dir.File("restart" + std::to_string(++starts));
    int status = -1;
    RunProgram({"mkdir", "-p", logDir}, &status);
  }
  // The port was the dead process's own; another program may take it meanwhile, which
  // makes the start fail rather than pass silently.
  if (!Start()) {
    throw std::runtime_error("EventService: omniEvents did not restart on port " +
                             std::to_string(port));
  }
}

EventService::~EventService() = default;

void EventService::CreateChannel(const std::string& name) {
  // Just after a restart the factory may not serve yet although its port answers.
  int status = -1;
  for (int attempt = 0; attempt < 10 && status != 0; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    RunProgram({"eventc", "-n", name, "-ORBInitRef", naming.InitRef(),
                "-ORBclientConnectTimeOutPeriod", "2000", "-ORBclientCallTimeOutPeriod", "5000"},
               &status, 15000);
  }
  if (status != 0) {
    throw std::runtime_error("EventService: eventc could not create channel " + name);
  }
}

}  // namespace Corvane::Testing
