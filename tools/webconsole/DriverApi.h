#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include <omniORB4/CORBA.h>

namespace WebConsole {

// A request that cannot be answered: the HTTP status and the text for {"error": ...}.
class ApiError : public std::runtime_error {
 public:
  ApiError(int statusIn, const std::string& message)
      : std::runtime_error(message), status(statusIn) {}
  const int status;
};

// The drivers bound at the top level of the naming service, reached through an ORB whose
// call time-out bounds every call. Thread-safe: each call works on its own references.
class DriverApi {
 public:
  explicit DriverApi(CORBA::ORB_ptr orbIn) : orb(CORBA::ORB::_duplicate(orbIn)) {}

  // Every driver in the naming service: {"name", "answering", "ping", "roundTripMs",
  // "attributes"} or, for one that does not answer, {"name", "answering": false,
  // "error"}. Drivers are asked in parallel (16 at a time), so silent drivers cost one
  // time-out per 16.
  nlohmann::json List();

  // One driver: its attributes (version records among them) and ping time.
  nlohmann::json Describe(const std::string& name);

  // SendCommand: {"result": value} or {"exception": {"name", "parameter", "reason"}}.
  nlohmann::json Command(const std::string& name, const nlohmann::json& request);
  nlohmann::json PowerOff(const std::string& name, const nlohmann::json& request);
  nlohmann::json PowerOn(const std::string& name);
  nlohmann::json GpsNote(const std::string& name, const nlohmann::json& request);

 private:
  CORBA::ORB_var orb;
};

// Maps a CORBA system exception of a call to `what` onto an ApiError: a call that timed
// out gives 504, any other failure to reach the peer 502.
[[noreturn]] void ThrowForSystemException(const CORBA::SystemException& e, const std::string& what);

}  // namespace WebConsole
