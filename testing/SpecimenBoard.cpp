/*
 * Runs one simulated board as a child process for tests. The constructor checks the host number
 * and writes the board's settings file into its own temporary directory. Start launches the
 * specimen binary there on the board's loopback address and blocks until its output shows it is
 * ready. Kill and Stop end the driver and drop the ChildProcess, after which Log is empty and Pid
 * is -1.
 */
#include "testing/SpecimenBoard.h"

#include <csignal>
#include <stdexcept>

#include "specimen/SpecimenSettings.h"

namespace Corvane::Testing {

SpecimenBoard::SpecimenBoard(const std::string& specimenBinary, const Config& configIn,
                             const std::string& namingInitRef, std::vector<std::string> extra)
    : binary(specimenBinary), config(configIn), initRef(namingInitRef), extraArgs(std::move(extra)) {
  if (config.hostNumber < 1 || config.hostNumber > 254) {
    throw std::invalid_argument("SpecimenBoard: host number " + std::to_string(config.hostNumber) +
                                " is not in 1..254");
  }
  using Corvane::Herald::EventSettings;
  SpecimenSettings settings;
  settings.SetServerName(config.serverName);
  settings.SetCommandCompleteEventSettings(
      EventSettings("CommandComplete", "SendCommandComplete", "Specimen"));
  settings.SetGPSEventSettings(EventSettings("GPSSample", "GPSFix", "Navigation"));
  settings.SetTelemetryChangedEventSettings(
      EventSettings("TelemetrySettingsChanged", "TelemetrySettings", "Specimen"));
  Corvane::Herald::EventTransceiverSettings transceiver;
  transceiver.eventServiceName = config.channel;
  transceiver.receiveEnable = config.receiveEnable;
  transceiver.displayReceivedEvents = config.displayReceivedEvents;
  settings.SetEventTransceiverSettings(transceiver);
  Corvane::Herald::PayloadManagerClientSettings client;
  client.deviceAddedEventName = "DeviceAdded";
  client.commonEventType = "Device";
  client.commonEventDomain = "Payload";
  client.payloadDescription.boardID = config.boardID;
  client.payloadDescription.taskID = config.taskID;
  client.payloadDescription.description = config.description;
  // The payload's readable name is the same server name the driver binds in the naming service.
  client.payloadDescription.readableName = config.serverName;
  settings.SetPayloadManagerClientSettings(client);
  // Written into the board's own directory, which Start then makes the driver's working directory.
  settings.Save(workDir.File("Specimen-config.xml"));
}

SpecimenBoard::~SpecimenBoard() = default;

void SpecimenBoard::Start(int timeoutMs) {
  std::vector<std::string> argv = {binary, "-ORBendPoint", "giop:tcp:" + Address() + ":",
                                   "-ORBInitRef", initRef};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  ChildProcess::Options options;
  options.workDir = workDir.Path();
  process = std::make_unique<ChildProcess>(argv, options);
  // Logged once the name is bound and the channel joined (or found unconfigured).
  const char* ready = config.channel.empty() ? "no event channel configured"
                                             : "joined event channel";
  if (!process->WaitForOutput(ready, timeoutMs)) {
    // Read before the reset, because once the process is dropped Log() returns nothing.
    std::string log = Log();
    process.reset();
    // The last lines tell why; a long log of served commands before them does not.
    const std::size_t keep = 2000;
    // A 5000-byte log becomes "..." followed by its last 2000 bytes.
    if (log.size() > keep) {
      log = "..." + log.substr(log.size() - keep);
    }
    throw std::runtime_error("SpecimenBoard: " + config.serverName + " on " + Address() +
                             " did not come up; its output:\n" + log);
  }
}

void SpecimenBoard::Kill() {
  if (process) {
    process->Signal(SIGKILL);
    // Wait gives up after 10000 ms, and the process is dropped either way.
    process->Wait(10000);
    process.reset();
  }
}

void SpecimenBoard::Stop() {
  if (process) {
    process->Stop(3000);
    process.reset();
  }
}

bool SpecimenBoard::Running() { return process && process->Running(); }

std::string SpecimenBoard::Log() const {
  // Standard output comes first, then standard error, rather than interleaved in the order the
  // lines were written.
  return process ? process->Output() + process->ErrorOutput() : std::string();
}

}  // namespace Corvane::Testing
