/*
 * Provides the rig behind the driver tests. The process has one omniORB ORB, created on first use
 * and destroyed by a gtest global environment after the last test. A DriverRig creates a channel
 * with eventc and attaches a watcher and a publisher. It writes the settings file and starts the
 * specimen binary on a loopback port picked once. It then waits for the DeviceAdded announcement
 * before it resolves the driver's reference. Further methods push events, wait on the driver's
 * log, run specimenctl and send commands. The free functions read typed event fields and report
 * problems through ADD_FAILURE instead of throwing.
 */
#include "specimen/tests/DriverRig.h"

#include <regex.h>

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "specimen/SpecimenSettings.h"
#include "testing/FreeTcpPort.h"
#include "tools/channels/ChannelPublisher.h"
#include "tools/channels/ChannelWatcher.h"
#include "tools/channels/ReceivedEvent.h"
#include "tools/channels/ResolveChannel.h"

namespace {

// A function-local static holds the process's one ORB: TestOrb fills it and OrbEnvironment empties
// it.
CORBA::ORB_var& OrbHolder() {
  static CORBA::ORB_var orb;
  return orb;
}

// Destroys the test ORB after the last test.
class OrbEnvironment : public ::testing::Environment {
 public:
  // Resetting to nil after destroy lets a later TestOrb call build a fresh ORB instead of using a
  // destroyed one.
  void TearDown() override {
    CORBA::ORB_var& orb = OrbHolder();
    if (!CORBA::is_nil(orb)) {
      orb->destroy();
      orb = CORBA::ORB::_nil();
    }
  }
};

// The registration runs during static initialization, so gtest knows of the environment before any
// test and calls TearDown after the last one; gtest owns the object.
const ::testing::Environment* const kOrbEnvironment =
    ::testing::AddGlobalTestEnvironment(new OrbEnvironment);

}  // namespace

CORBA::ORB_ptr TestOrb() {
  CORBA::ORB_var& orb = OrbHolder();
  if (CORBA::is_nil(orb)) {
    // An endpoint without a port lets the system choose one. The call time-out is in milliseconds
    // (30000 is 30 s), and the null pair ends the option list.
    const char* options[][2] = {{"endPoint", "giop:tcp:127.0.0.1:"},
                                {"clientCallTimeOutPeriod", "30000"},
                                {nullptr, nullptr}};
    // With argc 0 the ORB reads no command-line options and relies only on the table above.
    int argc = 0;
    char* argv[] = {nullptr};
    orb = CORBA::ORB_init(argc, argv, "omniORB4", options);
    // The root POA manager starts out holding requests; activating it lets objects served by this
    // process receive calls.
    CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
  }
  return orb.in();
}

SpecimenSettings RigSettings() {
  using Corvane::Herald::EventSettings;
  SpecimenSettings settings;
  settings.SetServerName(RigNames::kServer);
  settings.SetCommandCompleteEventSettings(
      EventSettings(RigNames::kCompleteEvent, RigNames::kCompleteType, RigNames::kDomain));
  settings.SetGPSEventSettings(
      EventSettings(RigNames::kGpsEvent, RigNames::kGpsType, RigNames::kGpsDomain));
  settings.SetTelemetryChangedEventSettings(EventSettings(
      RigNames::kTelemChangedEvent, RigNames::kTelemChangedType, RigNames::kDomain));
  Corvane::Herald::EventTransceiverSettings transceiver;
  transceiver.eventServiceName = RigNames::kChannel;
  settings.SetEventTransceiverSettings(transceiver);
  Corvane::Herald::PayloadManagerClientSettings client;
  client.deviceAddedEventName = RigNames::kDeviceAdded;
  client.commonEventType = "Device";
  client.commonEventDomain = RigNames::kDomain;
  client.payloadDescription.boardID = RigNames::kBoardID;
  client.payloadDescription.taskID = RigNames::kTaskID;
  client.payloadDescription.description = "sample sensor for tests";
  client.payloadDescription.readableName = "Specimen under test";
  settings.SetPayloadManagerClientSettings(client);
  return settings;
}

DriverRig::DriverRig(const std::vector<std::string>& extraArgs) {
  // A deep queue: the stress test publishes thousands of events faster than the
  // driver (which also receives and logs each of them) consumes them, and the channel
  // drops what overflows its queue.
  int status = -1;
  // The channel is created by a separate eventc process. A nonzero exit status means there is no
  // channel to resolve, so the rig stops here.
  Corvane::Testing::RunProgram({"eventc", "-n", RigNames::kChannel, "-q", "1000000", "-ORBInitRef",
                                naming.InitRef(), "-ORBendPoint", "giop:tcp:127.0.0.1:"},
                               &status, 30000);
  if (status != 0) {
    throw std::runtime_error("eventc could not create the channel");
  }
  const std::string namingLoc = naming.Corbaloc();
  CORBA::Object_var namingObject = TestOrb()->string_to_object(namingLoc.c_str());
  CosEventChannelAdmin::EventChannel_var channel =
      Corvane::Channels::ResolveChannel(namingObject.in(), RigNames::kChannel, "");
  // The watcher is attached before the driver starts, so the driver's DeviceAdded announcement
  // reaches it and StartDriver can wait for it.
  watcher.reset(new Corvane::Channels::ChannelWatcher(TestOrb(), channel));
  publisher.reset(new Corvane::Channels::ChannelPublisher(channel));

  // The driver runs with workDir as its working directory, and this is the file name its settings
  // are read from.
  RigSettings().Save(workDir.File("Specimen-config.xml"));
  // The port is picked once and kept in driverArgs, so a restarted driver serves on the same
  // corbaloc address.
  port = Corvane::Testing::FreeTcpPort();
  std::vector<std::string> argv = {SPECIMEN_BINARY,
                                   "-ORBendPoint",
                                   "giop:tcp:127.0.0.1:" + std::to_string(port),
                                   "-ORBInitRef",
                                   naming.InitRef()};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  // Kept so that RestartDriver can start an identical process.
  driverArgs = argv;
  StartDriver();
}

void DriverRig::StartDriver() {
  Corvane::Testing::ChildProcess::Options options;
  options.workDir = workDir.Path();
  driver.reset(new Corvane::Testing::ChildProcess(driverArgs, options));
  Corvane::Channels::ReceivedEvent announced;
  // Waits up to 60 s. On failure the driver's standard and error output go into the exception to
  // explain why.
  if (!NextEvent(RigNames::kDeviceAdded, announced, std::chrono::seconds(60))) {
    throw std::runtime_error("the driver did not announce itself; its output:\n" +
                             driver->Output() + driver->ErrorOutput());
  }
  // After a restart the first call may meet the connection to the driver that went.
  for (int attempt = 0;; ++attempt) {
    try {
      CORBA::Object_var object = TestOrb()->string_to_object(Corbaloc().c_str());
      reference = Corvane::Talis::ISpecimenWithEvents::_narrow(object);
      return;
    } catch (const CORBA::COMM_FAILURE&) {
      if (attempt == 2) {
        throw;
      }
    } catch (const CORBA::TRANSIENT&) {
      if (attempt == 2) {
        throw;
      }
    }
  }
}

// The driver is signalled and reaped before the new one starts, so the port is free for the new
// one.
void DriverRig::RestartDriver(int signalNumber) {
  driver->Signal(signalNumber);
  if (!driver->Wait(30000)) {
    throw std::runtime_error("the driver did not end on signal " + std::to_string(signalNumber));
  }
  // Dropped first, so that if StartDriver throws, no reference to the ended process remains.
  reference = Corvane::Talis::ISpecimenWithEvents::_nil();
  StartDriver();
}

DriverRig::~DriverRig() {
  // The reference goes before the process, and the channel clients go after it. The naming
  // service, event service and work directory are destroyed after this body, in reverse order of
  // declaration.
  reference = Corvane::Talis::ISpecimenWithEvents::_nil();
  driver.reset();
  publisher.reset();
  watcher.reset();
}

// Searches from mark, so text logged before the mark never counts. The log is checked before the
// deadline, so even a zero time-out looks once, and then every 10 ms.
bool DriverRig::WaitForLogAfter(std::size_t mark, const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (driver->Output().find(text, mark) != std::string::npos) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string DriverRig::Corbaloc() const {
  return "corbaloc::127.0.0.1:" + std::to_string(port) + "/" + RigNames::kServer;
}

// Events with other names are consumed and lost. The remaining time is recomputed each round, so
// skipped events never stretch the total wait past timeout.
bool DriverRig::NextEvent(const std::string& eventName, Corvane::Channels::ReceivedEvent& event,
                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // duration_cast truncates, so less than 1 ms left counts as 0 and ends the wait with false.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !watcher->Next(event, left)) {
      return false;
    }
    if (event.eventName == eventName) {
      return true;
    }
  }
}

bool DriverRig::AnyEvent(Corvane::Channels::ReceivedEvent& event, std::chrono::milliseconds timeout) {
  return watcher->Next(event, timeout);
}

// Builds a structured event with the GPS domain and event name and the given type, carrying four
// fields in order: DateTimeUTC as a CORBA Long, ValidFix, Latitude and Longitude. One Any is
// refilled for each field.
void DriverRig::PublishGps(long dateTimeUTC, bool validFix, double latitude, double longitude,
                           const std::string& typeName) {
  CosNotification::StructuredEvent event =
      Corvane::Channels::MakeStructuredEvent(RigNames::kGpsDomain, typeName, RigNames::kGpsEvent);
  CORBA::Any value;
  value <<= static_cast<CORBA::Long>(dateTimeUTC);
  Corvane::Channels::AddField(event, "DateTimeUTC", value);
  value <<= CORBA::Any::from_boolean(validFix);
  Corvane::Channels::AddField(event, "ValidFix", value);
  value <<= latitude;
  Corvane::Channels::AddField(event, "Latitude", value);
  value <<= longitude;
  Corvane::Channels::AddField(event, "Longitude", value);
  publisher->Push(event);
}

// Resolves the channel again and connects a proxy push consumer without a supplier object. The
// bytes then go out as a raw GIOP "push", so the ORB never marshals or checks them.
Corvane::Testing::GiopReply DriverRig::PushEncodedAny(const std::vector<std::uint8_t>& any) {
  CORBA::Object_var namingObject = TestOrb()->string_to_object(naming.Corbaloc().c_str());
  CosEventChannelAdmin::EventChannel_var channel =
      Corvane::Channels::ResolveChannel(namingObject.in(), RigNames::kChannel, "");
  CosEventChannelAdmin::SupplierAdmin_var admin = channel->for_suppliers();
  CosEventChannelAdmin::ProxyPushConsumer_var proxy = admin->obtain_push_consumer();
  proxy->connect_push_supplier(CosEventComm::PushSupplier::_nil());
  CORBA::String_var ior = TestOrb()->object_to_string(proxy.in());
  const Corvane::Testing::GiopReply reply =
      Corvane::Testing::SendGiopRequest(Corvane::Testing::ParseIor(ior.in()), "push", any);
  // What the channel has queued is delivered all the same.
  proxy->disconnect_push_consumer();
  return reply;
}

bool DriverRig::Barrier(const std::string& name) {
  // The mark is taken before the push, so only log text written after it can satisfy the barrier.
  const std::size_t mark = LogMark();
  publisher->Push(Corvane::Channels::MakeStructuredEvent("Test", "Barrier", name));
  return WaitForLogAfter(mark, name);
}

std::string DriverRig::RunCtl(const std::vector<std::string>& args, int* exitStatus) {
  std::vector<std::string> argv = {SPECIMENCTL_BINARY, "-ORBInitRef", naming.InitRef()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Returns specimenctl's standard output and stores its exit status in exitStatus.
  return Corvane::Testing::RunProgram(argv, exitStatus, 60000);
}

std::string DriverRig::Send(const std::string& text, const std::string& requester,
                            const std::string& transactionID) {
  // The command travels as a string inside an Any. CORBA exceptions from SendCommand propagate to
  // the caller.
  CORBA::Any command;
  command <<= text.c_str();
  CORBA::Any_var result;
  reference->SendCommand(command, requester.c_str(), transactionID.c_str(), result.out());
  const char* answer = nullptr;
  // The extracted pointer belongs to result; returning converts it into a std::string before
  // result is released.
  if (!(result.in() >>= answer)) {
    ADD_FAILURE() << "result holds no string";
    return std::string();
  }
  return answer;
}

namespace {

// Returns null after recording a failure. Callers then skip extraction and return their default
// value.
const CORBA::Any* RequireField(const Corvane::Channels::ReceivedEvent& event, const std::string& name) {
  const CORBA::Any* value = event.Field(name);
  if (value == nullptr) {
    ADD_FAILURE() << "no field " << name << " in " << event.Describe();
  }
  return value;
}

}  // namespace

bool RegexSearch(const std::string& text, const std::string& pattern) {
  regex_t compiled;
  // REG_NOSUB suffices because only whether a match exists is asked. After a failed compile there
  // is nothing for regfree to release.
  if (::regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
    ADD_FAILURE() << "bad pattern " << pattern;
    return false;
  }
  const bool found = ::regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
  ::regfree(&compiled);
  return found;
}

std::string StringField(const Corvane::Channels::ReceivedEvent& event, const std::string& name) {
  const CORBA::Any* value = RequireField(event, name);
  const char* text = nullptr;
  // A missing or non-string field yields an empty string; the text itself belongs to the event's
  // Any.
  if (value != nullptr && !(*value >>= text)) {
    ADD_FAILURE() << name << " is no string in " << event.Describe();
  }
  return text != nullptr ? text : "";
}

bool BoolField(const Corvane::Channels::ReceivedEvent& event, const std::string& name) {
  const CORBA::Any* value = RequireField(event, name);
  CORBA::Boolean flag = false;
  // to_boolean makes the extraction expect a boolean rather than another one-byte type.
  if (value != nullptr && !(*value >>= CORBA::Any::to_boolean(flag))) {
    ADD_FAILURE() << name << " is no boolean in " << event.Describe();
  }
  return flag;
}

double DoubleField(const Corvane::Channels::ReceivedEvent& event, const std::string& name) {
  const CORBA::Any* value = RequireField(event, name);
  CORBA::Double number = 0;
  if (value != nullptr && !(*value >>= number)) {
    ADD_FAILURE() << name << " is no double in " << event.Describe();
  }
  return number;
}

// The UShort is widened to unsigned, and 0 is returned when the field is missing or of another
// type.
unsigned UShortField(const Corvane::Channels::ReceivedEvent& event, const std::string& name) {
  const CORBA::Any* value = RequireField(event, name);
  CORBA::UShort number = 0;
  if (value != nullptr && !(*value >>= number)) {
    ADD_FAILURE() << name << " is no unsigned short in " << event.Describe();
  }
  return number;
}

std::string ResultText(const Corvane::Channels::ReceivedEvent& event) {
  return StringField(event, "Result");
}

// Stays null until the first SetUp of a DriverRigTest; TearDownTestSuite deletes the rig and sets
// it back to null.
DriverRig* DriverRigTest::rig = nullptr;
