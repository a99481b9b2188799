// A bare ORB server with the driver's interface: Ping and SendCommand do the least work
// that still answers like the driver (the time of day, a "Time=" string); every other
// operation raises NO_IMPLEMENT. The baseline the driver's figures are compared with.
// With --log it also writes the driver's log line of each call through the driver's
// logger (to standard output), so that the cost of logging and the driver's own cost can
// be told apart.
// Usage: specimen_bare_server PORT [--log]   (serves corbaloc::127.0.0.1:PORT/Bare until killed)
#include <sys/time.h>

#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include <omniORB4/CORBA.h>

#include "platform/talis/StdOutLogger.h"
#include "specimen/CommandLanguage.h"
#include "specimen/idl/Talis.hh"

namespace {

class BareSpecimen : public POA_Corvane::Talis::ISpecimen {
 public:
  // `logger` may be null: nothing is logged.
  explicit BareSpecimen(Corvane::TalisFramework::Logger* loggerIn) : logger(loggerIn) {
    if (logger != nullptr) {
      logger->infoStream.precision(15);
    }
  }

  CORBA::Double Ping() override {
    struct timeval now = {};
    ::gettimeofday(&now, nullptr);
    const double result =
        static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
    if (logger != nullptr) {
      logger->infoStream << "Specimen::Ping: " << result << std::endl;
    }
    return result;
  }
  // Answers every command like the driver answers HELLO.
  void SendCommand(const CORBA::Any& command, const char* requester, const char* transactionID,
                   CORBA::Any_OUT_arg result) override {
    const std::string timeResult = CommandLanguage::TimeResult(std::time(nullptr));
    if (logger != nullptr) {
      const char* text = "";
      command >>= text;
      logger->infoStream << "Specimen::SendCommand command='" << text << "' requester='"
                         << requester << "' transactionID='" << transactionID
                         << "' 1 tokens: 1) '" << text << "' returning result='" << timeResult
                         << "'" << std::endl;
    }
    result = new CORBA::Any();
    *result <<= timeResult.c_str();
  }

  CosNotification::StructuredEvent* GetEnumerationData() override { throw CORBA::NO_IMPLEMENT(); }
  void PowerOff(CORBA::UShort) override { throw CORBA::NO_IMPLEMENT(); }
  void PowerOn() override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::UShort boardID() override { throw CORBA::NO_IMPLEMENT(); }
  char* description() override { throw CORBA::NO_IMPLEMENT(); }
  Corvane::Talis::EnableState enableState() override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::ULong requestOffTime() override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::ULong requestOnTime() override { throw CORBA::NO_IMPLEMENT(); }
  Corvane::Talis::ComponentVersion* softwareVersion() override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::UShort taskID() override { throw CORBA::NO_IMPLEMENT(); }
  void SendCommandWorkaround(const CORBA::Any&, const char*, const char*, CORBA::Any_OUT_arg,
                             Corvane::Talis::SendCommandWorkaroundData_out) override {
    throw CORBA::NO_IMPLEMENT();
  }
  void SampleNow(const CORBA::Any&) override { throw CORBA::NO_IMPLEMENT(); }
  void SetSamplePending(const CORBA::Any&) override { throw CORBA::NO_IMPLEMENT(); }
  Corvane::Talis::ComponentVersion* hardwareVersion() override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::UShort sensorSampleInterval() override { throw CORBA::NO_IMPLEMENT(); }
  void sensorSampleInterval(CORBA::UShort) override { throw CORBA::NO_IMPLEMENT(); }
  CORBA::Boolean samplePending() override { throw CORBA::NO_IMPLEMENT(); }
  void NoteGPSSample(CORBA::Long, CORBA::Boolean, CORBA::Double, CORBA::Double) override {
    throw CORBA::NO_IMPLEMENT();
  }

 private:
  Corvane::TalisFramework::Logger* logger;
};

}  // namespace

int main(int argc, char** argv) {
  const bool withLog = argc == 3 && std::string(argv[2]) == "--log";
  if (argc != 2 && !withLog) {
    std::cerr << "usage: specimen_bare_server PORT [--log]\n";
    return 2;
  }
  std::unique_ptr<Corvane::TalisFramework::StdOutLogger> logger;
  if (withLog) {
    logger = std::make_unique<Corvane::TalisFramework::StdOutLogger>(
        "Specimen", 1, Corvane::TalisFramework::Logger::Detail);
  }
  const std::string endpoint = std::string("giop:tcp:127.0.0.1:") + argv[1];
  const char* options[][2] = {{"endPoint", endpoint.c_str()}, {nullptr, nullptr}};
  int orbArgc = 0;
  char* orbArgv[] = {nullptr};
  try {
    CORBA::ORB_var orb = CORBA::ORB_init(orbArgc, orbArgv, "omniORB4", options);
    CORBA::Object_var object = orb->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
    PortableServer::ObjectId_var id = PortableServer::string_to_ObjectId("Bare");
    BareSpecimen* servant = new BareSpecimen(logger.get());
    poa->activate_object_with_id(id, servant);
    servant->_remove_ref();
    PortableServer::POAManager_var manager = poa->the_POAManager();
    manager->activate();
    std::cerr << "serving corbaloc::127.0.0.1:" << argv[1] << "/Bare" << std::endl;
    orb->run();
    orb->destroy();
  } catch (const CORBA::Exception& e) {
    std::cerr << "specimen_bare_server: CORBA exception " << e._name() << std::endl;
    return 1;
  }
  return 0;
}
