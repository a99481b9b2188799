/*
 * Implements the Specimen sensor operations other than SendCommand, along with its setup, its
 * teardown and the stored GPS position. The constructor passes the transceiver settings to the
 * EventTransceiver base and caches the GPS event name and type. Initialize then stores the payload
 * manager client, registers the GPS event factory, connects GPSSampleHandler, and starts the
 * transceiver last. From then on, the handler writes the position pair under stateMutex and
 * GetPosition reads it under the same lock. boardID and taskID go through Client(), so they fail
 * until Initialize has stored a client.
 */
#include "specimen/Specimen.h"

#include <sys/time.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <sstream>
#include <string>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include "framework/GetErrorDescription.h"
#include "platform/herald/EventClassFactory.h"
#include "platform/herald/EventSettings.h"
#include "platform/talis/ThrowCORBAException2.h"
#include "specimen/CommandLanguage.h"

using Corvane::Talis::BadParameter;
using Corvane::TalisFramework::ThrowCORBAException2;

namespace {

// True for a point on the globe: latitude within -90..90 and longitude within
// -180..180 degrees. NaN and the infinities compare false and fail too.
bool IsValidPosition(double latitudeIn, double longitudeIn) {
  // Worked example: (-90, 180) passes because both bounds are inclusive, while (90.5, 0) fails.
  // For NaN, fabs gives NaN and `<= 90.0` is false.
  return std::fabs(latitudeIn) <= 90.0 && std::fabs(longitudeIn) <= 180.0;
}

std::string PositionText(double latitudeIn, double longitudeIn) {
  std::ostringstream text;
  // Fifteen significant digits keep a value such as 51.123456789012 whole. The stream default of
  // six would print 51.1235.
  text.precision(15);
  text << "latitude=" << latitudeIn << " longitude=" << longitudeIn;
  return text.str();
}

}  // namespace

// gpsEventName and gpsEventType read the member `settings`, not `settingsIn`. This works only
// because `settings` is declared before them and is therefore already constructed. Reordering
// those members would make them read an unconstructed object.
Specimen::Specimen(Corvane::TalisFramework::IObjectBroker& brokerIn,
                   const SpecimenSettings& settingsIn, Corvane::TalisFramework::Logger& loggerIn)
    : Corvane::Herald::EventTransceiver(settingsIn.GetEventTransceiverSettings(), brokerIn,
                                        loggerIn),
      Corvane::TalisFramework::ICommandableBase(),
      broker(brokerIn),
      logger(loggerIn),
      settings(settingsIn),
      gpsEventName(settings.GetGPSEventSettings().GetName()),
      gpsEventType(settings.GetGPSEventSettings().GetType().typeName,
                   settings.GetGPSEventSettings().GetType().domainName) {}

Specimen::~Specimen() {
  // The GPS handler uses this object's members: no event may reach it while they go.
  StopDeliveries();
  // Workers use this object's transceiver, settings and logger: none may outlive it.
  workers.StopAndWait();
}

// The limit is consulted when ASYNCHRETURN asks the group to start a worker. Commands that are
// already running are not affected.
void Specimen::SetAsynchronousCommandLimit(int limit) { workers.SetLimit(limit); }

void Specimen::StopAsynchronousCommands() {
  // The count is read only for the notice. When nothing is running, no line is logged, but
  // StopAndWait still runs, so later ASYNCHRETURN commands are refused either way.
  const int running = workers.Running();
  if (running > 0) {
    logger.noticeStream << "Specimen: interrupting " << running
                        << " running asynchronous command(s)" << std::endl;
  }
  workers.StopAndWait();
}

// Boost.Signals2's slot-group key trips GCC's maybe-uninitialized analysis in
// sanitizer builds; the optional it names is always set before use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void Specimen::Initialize(CORBA::Object* self,
                          boost::shared_ptr<Corvane::Herald::PayloadManagerClient> client) {
  {
    std::lock_guard<std::mutex> guard(stateMutex);
    // Storing the client under the lock means a request that arrives between advertising and this
    // point sees either no client (BAD_INV_ORDER, or a refused command) or the complete one.
    payloadManagerClient = client;
  }
  // The factory and the handler are both set up before EventTransceiver::Initialize, which is the
  // last step here.
  RegisterEventClassFactory(gpsEventType,
                            new Corvane::Herald::TEventClassFactory<Corvane::Herald::GPSSampleEvent>());
  using namespace boost::placeholders;
  // The handler is bound to the raw `this`, and the scoped_connection disconnects when its last
  // owner lets it go. at_back appends the slot after any slots already connected to that signal.
  gpsConnection = boost::make_shared<boost::signals2::scoped_connection>(
      SignalForEventName(gpsEventName)
          .connect(boost::bind(&Specimen::GPSSampleHandler, this, _1, _2),
                   boost::signals2::at_back));
  Corvane::Herald::EventTransceiver::Initialize(self);
}
#pragma GCC diagnostic pop

CORBA::Double Specimen::Ping() {
  double result = 0.0;
  int errorNumber = 0;
  struct timeval now = {};
  const bool failed = ::gettimeofday(&now, nullptr) != 0;
  if (failed) {
    errorNumber = errno;
  } else {
    // Worked example: tv_sec 1000 and tv_usec 250000 give 1000.25. When gettimeofday fails, the
    // result stays 0.0 and the errno value is logged instead.
    result = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1000000.0;
  }
  // The stream's format is shared with other lines: set and used under the logger's lock.
  std::lock_guard<Corvane::TalisFramework::Logger> guard(logger);
  std::ostream& out = logger.infoStream;
  // Fifteen digits keep the fractional seconds of a ten-digit epoch value visible in the log line.
  out.precision(15);
  out << "Specimen::Ping: ";
  if (failed) {
    out << "(gettimeofday returned error #" << errorNumber << " '"
        << Corvane::TalisFramework::GetErrorDescription(errorNumber) << "') ";
  }
  out << result << std::endl;
  return result;
}

CosNotification::StructuredEvent* Specimen::GetEnumerationData() {
  // The structure is returned to the ORB, which owns it, following the usual CORBA rule for
  // variable-length results. Its type names and event name are all empty strings.
  CosNotification::StructuredEvent* event = new CosNotification::StructuredEvent();
  event->header.fixed_header.event_type.domain_name = CORBA::string_dup("");
  event->header.fixed_header.event_type.type_name = CORBA::string_dup("");
  event->header.fixed_header.event_name = CORBA::string_dup("");
  return event;
}

void Specimen::PowerOff(CORBA::UShort offDelay) {
  // PowerOff and PowerOn only log; no state changes.
  logger.infoStream << "PowerOff offDelay=" << offDelay << std::endl;
}

void Specimen::PowerOn() { logger.infoStream << "PowerOn" << std::endl; }

boost::shared_ptr<Corvane::Herald::PayloadManagerClient> Specimen::Client() const {
  // Returning a copy of the shared pointer lets the caller keep using the client after the lock is
  // released.
  std::lock_guard<std::mutex> guard(stateMutex);
  if (!payloadManagerClient) {
    throw CORBA::BAD_INV_ORDER(0, CORBA::COMPLETED_NO);
  }
  return payloadManagerClient;
}

CORBA::UShort Specimen::boardID() { return Client()->GetBoardID(); }

char* Specimen::description() {
  return settings.GetPayloadManagerClientSettings().GetPayloadDescription().GetEntity();
}

// These three attributes are constants: always enabled, with zero off and on request times.
Corvane::Talis::EnableState Specimen::enableState() { return Corvane::Talis::ES_Enabled; }

CORBA::ULong Specimen::requestOffTime() { return 0; }

CORBA::ULong Specimen::requestOnTime() { return 0; }

Corvane::Talis::ComponentVersion* Specimen::softwareVersion() {
  // The numeric fields match the text "1.0.1". The caller owns the new structure.
  Corvane::Talis::ComponentVersion* version = new Corvane::Talis::ComponentVersion();
  version->versionText = CORBA::string_dup("1.0.1");
  version->major = 1;
  version->minor = 0;
  version->revision = 1;
  return version;
}

CORBA::UShort Specimen::taskID() { return Client()->GetTaskID(); }

void Specimen::SampleNow(const CORBA::Any& /*parameters*/) {
  // Both operations refuse every call with BadParameter and never look at the parameters.
  ThrowCORBAException2<BadParameter>();
}

void Specimen::SetSamplePending(const CORBA::Any& /*parameters*/) {
  ThrowCORBAException2<BadParameter>();
}

Corvane::Talis::ComponentVersion* Specimen::hardwareVersion() {
  Corvane::Talis::ComponentVersion* version = new Corvane::Talis::ComponentVersion();
  version->versionText = CORBA::string_dup("no version");
  version->major = 0;
  version->minor = 0;
  version->revision = 0;
  return version;
}

// The sample interval always reads 0, and the setter discards its argument.
CORBA::UShort Specimen::sensorSampleInterval() { return 0; }

void Specimen::sensorSampleInterval(CORBA::UShort /*interval*/) {}

CORBA::Boolean Specimen::samplePending() { return false; }

void Specimen::NoteGPSSample(CORBA::Long dateTimeUTC, CORBA::Boolean validFix,
                             CORBA::Double latitudeIn, CORBA::Double longitudeIn) {
  // The position is only logged here and is never stored; the stored pair is written only by
  // GPSSampleHandler.
  std::ostream& out = logger.infoStream;
  out << "Specimen::NoteGPSSample dateTimeUTC=" << dateTimeUTC << " ("
      << CommandLanguage::AsctimeUtc(static_cast<std::time_t>(dateTimeUTC))
      << ") validFix=" << (validFix ? true : false);
  if (validFix) {
    out.precision(15);
    // General notation prints 12.5 rather than 12.500000000000000.
    out.unsetf(std::ios::floatfield);
    out << " latitude=" << latitudeIn << " longitude=" << longitudeIn;
    // Later lines of this stream keep fixed notation with 15 digits.
    out.setf(std::ios::fixed, std::ios::floatfield);
  }
  out << std::endl;
  // The error line comes after the information line has ended, so it never lands in the middle of
  // it.
  if (validFix && !IsValidPosition(latitudeIn, longitudeIn)) {
    logger.errorStream << "Specimen::NoteGPSSample: ignoring invalid position "
                       << PositionText(latitudeIn, longitudeIn) << std::endl;
  }
}

void Specimen::GPSSampleHandler(Corvane::Herald::EventTransceiver& /*transceiver*/,
                                const Corvane::Herald::IEventBase& event) {
  logger.infoStream << "(GPSSampleHandler) Received ";
  // The event is described before the type check, so an event of the wrong type is still logged
  // before UpcastEventRef throws.
  event.Describe(logger.infoStream);
  logger.infoStream << std::endl;
  const Corvane::Herald::GPSSampleEvent& sample =
      EventTransceiver::UpcastEventRef<Corvane::Herald::GPSSampleEvent>(
          event, gpsEventType, "Specimen::GPSSampleHandler");
  // A sample without GPS leaves the stored pair untouched.
  if (!sample.HasGPS()) {
    return;
  }
  // Every later event is stamped with the stored position: keep the last good one.
  const double latitudeIn = sample.GetLatitude();
  const double longitudeIn = sample.GetLongitude();
  if (!IsValidPosition(latitudeIn, longitudeIn)) {
    logger.errorStream << "Specimen::GPSSampleHandler: ignoring invalid position "
                       << PositionText(latitudeIn, longitudeIn) << std::endl;
    return;
  }
  // Both values are written under one lock, so GetPosition never pairs the latitude of one sample
  // with the longitude of another.
  std::lock_guard<std::mutex> guard(stateMutex);
  latitude = latitudeIn;
  longitude = longitudeIn;
}

void Specimen::GetPosition(double& latitudeOut, double& longitudeOut) const {
  std::lock_guard<std::mutex> guard(stateMutex);
  latitudeOut = latitude;
  longitudeOut = longitude;
}
