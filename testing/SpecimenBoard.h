#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testing/ChildProcess.h"
#include "testing/ScopedTempDir.h"

namespace Corvane::Testing {

// One simulated board of a fleet: the real specimen binary in a working directory of its
// own, with its own settings file, serving on its own loopback address 127.0.0.N (port
// chosen by the system) and binding its server name in the given naming service.
class SpecimenBoard {
 public:
  struct Config {
    int hostNumber = 2;  // N of 127.0.0.N, from 1 to 254
    unsigned short boardID = 1;
    unsigned short taskID = 1;
    std::string serverName = "Specimen";
    std::string channel;  // empty: no channel, events are only logged
    std::string description = "simulated board";
    // Whether the driver joins its channel as a consumer too, as a driver does by
    // default. A board of a load test usually has no use for the fleet's events.
    bool receiveEnable = false;
    bool displayReceivedEvents = false;
  };

  // Writes the settings file; does not start the driver yet. Throws std::invalid_argument
  // for an address outside 127.0.0.0/8.
  SpecimenBoard(const std::string& specimenBinary, const Config& config,
                const std::string& namingInitRef, std::vector<std::string> extraArgs = {});
  ~SpecimenBoard();

  // Starts the driver and waits (at most timeoutMs) until it has bound its name and
  // joined its channel. Throws std::runtime_error, with its output, when it does not.
  void Start(int timeoutMs = 20000);
  // Kills the driver (SIGKILL), as a crash would, and reaps it.
  void Kill();
  // Stops the driver (TERM, then KILL) and reaps it.
  void Stop();
  bool Running();

  const Config& GetConfig() const { return config; }
  std::string Address() const { return "127.0.0." + std::to_string(config.hostNumber); }
  // The driver's log so far (standard output and standard error).
  std::string Log() const;
  pid_t Pid() const { return process ? process->Pid() : -1; }
  ChildProcess* Process() { return process.get(); }

 private:
  const std::string binary;
  const Config config;
  const std::string initRef;
  const std::vector<std::string> extraArgs;
  ScopedTempDir workDir{"board"};
  std::unique_ptr<ChildProcess> process;
};

}  // namespace Corvane::Testing
