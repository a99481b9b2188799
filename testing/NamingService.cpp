/*
 * Runs a private omniNames on a port from FreeTcpPort with a fresh data folder, polling with
 * nameclt list until it answers. The constructor sets port and dataDir before Start; Restart
 * reuses both and omits -start, so omniNames reads back its stored bindings.
 */
#include "testing/NamingService.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "testing/FreeTcpPort.h"

namespace Corvane::Testing {

NamingService::NamingService() {
  // The port is free when picked but may be taken before omniNames binds it: retry.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port = FreeTcpPort();
    // omniNames refuses -start over an existing data file: a fresh folder per attempt.
    dataDir = dir.File("data" + std::to_string(attempt));
    int status = -1;
    RunProgram({"mkdir", "-p", dataDir}, &status);
    if (Start(true)) {
      return;
    }
  }
  throw std::runtime_error("NamingService: omniNames did not start");
}

// fresh adds -start with the port, which only a first start in an empty data folder may pass.
bool NamingService::Start(bool fresh) {
  std::vector<std::string> argv = {"omniNames"};
  if (fresh) {
    argv.insert(argv.end(), {"-start", std::to_string(port)});
  }
  argv.insert(argv.end(), {"-datadir", dataDir, "-ORBendPoint",
                           "giop:tcp:127.0.0.1:" + std::to_string(port)});
  process = std::make_unique<ChildProcess>(argv);
  int status = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The loop ends early if omniNames exits, as when its port was taken; a failed start destroys
  // the child object before returning false.
  while (std::chrono::steady_clock::now() < deadline && process->Running()) {
    NameClient("list", "", &status);
    if (status == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  process.reset();
  return false;
}

void NamingService::Kill() {
  if (process) {
    process->Signal(SIGKILL);
    process->Wait(10000);
    process.reset();
  }
}

void NamingService::Restart() {
  Kill();
  if (!Start(false)) {
    throw std::runtime_error("NamingService: omniNames did not restart on port " +
                             std::to_string(port));
  }
}

NamingService::~NamingService() = default;

std::string NamingService::Corbaloc() const {
  return "corbaloc::127.0.0.1:" + std::to_string(port) + "/NameService";
}

// The connect and call timeouts keep nameclt from hanging on a dead server, and RunProgram gets
// its own limit as well.
std::string NamingService::NameClient(const std::string& operation, const std::string& argument,
                                      int* exitStatus) const {
  std::vector<std::string> argv = {"nameclt", "-ORBInitRef", InitRef(),
                                   "-ORBclientConnectTimeOutPeriod", "2000",
                                   "-ORBclientCallTimeOutPeriod", "5000", operation};
  // An empty argument is left out, so "list" runs with no extra word.
  if (!argument.empty()) {
    argv.push_back(argument);
  }
  return RunProgram(argv, exitStatus, 10000);
}

}  // namespace Corvane::Testing
