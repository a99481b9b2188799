#pragma once

#include <memory>
#include <string>

#include "testing/ChildProcess.h"
#include "testing/NamingService.h"
#include "testing/ScopedTempDir.h"

namespace Corvane::Testing {

// A private omniEvents on a free port with a fresh data directory, its channel factory
// registered in `naming` when the constructor returns; stopped by process id when the
// object is destroyed. The naming service must outlive it.
class EventService {
 public:
  explicit EventService(const NamingService& naming);
  ~EventService();

  int Port() const { return port; }
  // The folder where omniEvents keeps its log of channels and their members.
  const std::string& LogDir() const { return logDir; }
  pid_t Pid() const { return process ? process->Pid() : -1; }

  // Kills omniEvents at once (SIGKILL), as a crash would, and reaps it.
  void Kill();
  // Kills omniEvents and starts it again on the same port: with its data directory, so
  // that it brings back its channels, or with a fresh one (`keepData` false), so that
  // every channel is gone. Returns once its factory is registered again. Throws
  // std::runtime_error when it does not come up.
  void Restart(bool keepData = true);

  // Creates an event channel and binds it under `name` in the naming service.
  // Throws std::runtime_error when eventc fails.
  void CreateChannel(const std::string& name);

 private:
  const NamingService& naming;
  ScopedTempDir dir{"omnievents"};
  bool Start();

  std::unique_ptr<ChildProcess> process;
  std::string logDir;
  int starts = 0;
  int port = 0;
};

}  // namespace Corvane::Testing
