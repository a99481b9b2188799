/*
 * Turns JSON requests into CORBA calls on drivers bound by name at the top level of the naming
 * service, and turns the answers back into JSON. Each operation resolves the root naming context,
 * looks up the name and narrows it to ISpecimen. A failed lookup becomes ApiError 404, and a CORBA
 * system exception goes through ThrowForSystemException to 504 for a time-out or 502 otherwise.
 * Request members are checked before any remote call, so a bad body gives 400 without reaching a
 * driver. CallDriver wraps the calls that act on a driver, so that an exception the driver raises
 * is returned as an "exception" object rather than as an error status.
 */
#include "tools/webconsole/DriverApi.h"

#include <chrono>
#include <future>
#include <vector>

#include <omniORB4/Naming.hh>
#include <omniORB4/minorCode.h>

#include "specimen/idl/Talis.hh"
#include "tools/webconsole/ConsoleJson.h"

namespace WebConsole {

namespace {

using Corvane::Talis::ISpecimen;
using Corvane::Talis::ISpecimen_ptr;
using Corvane::Talis::ISpecimen_var;

// Maps the IDL enum to a fixed text for the JSON. Any value other than the two listed is shown as
// "ES_Unknown" rather than as a number.
const char* EnableStateName(Corvane::Talis::EnableState state) {
  switch (state) {
    case Corvane::Talis::ES_Disabled:
      return "ES_Disabled";
    case Corvane::Talis::ES_Enabled:
      return "ES_Enabled";
    default:
      return "ES_Unknown";
  }
}

// Resolves the root context on every call, so no naming reference is kept between requests. _retn
// passes ownership of the narrowed reference to the caller's _var. A "NameService" entry that
// narrows to nil is reported as 502.
CosNaming::NamingContext_ptr Naming(CORBA::ORB_ptr orb) {
  try {
    CORBA::Object_var root = orb->resolve_initial_references("NameService");
    CosNaming::NamingContext_var naming = CosNaming::NamingContext::_narrow(root);
    if (CORBA::is_nil(naming)) {
      throw ApiError(502, "the naming service reference is no naming context");
    }
    return naming._retn();
  } catch (const CORBA::SystemException& e) {
    // ThrowForSystemException is [[noreturn]], which is why no return statement follows this
    // catch.
    ThrowForSystemException(e, "the naming service");
  }
}

// The name is looked up as one component with an empty kind, which is the only form List keeps.
// NotFound, other naming user exceptions and an object that is not an ISpecimen all give 404. List
// relies on that status to skip entries that are not drivers.
ISpecimen_ptr Resolve(CORBA::ORB_ptr orb, const std::string& name) {
  CosNaming::NamingContext_var naming = Naming(orb);
  CosNaming::Name entry;
  entry.length(1);
  entry[0].id = name.c_str();
  entry[0].kind = "";
  CORBA::Object_var object;
  try {
    object = naming->resolve(entry);
  } catch (const CosNaming::NamingContext::NotFound&) {
    throw ApiError(404, "no driver named '" + name + "' in the naming service");
  } catch (const CORBA::SystemException& e) {
    ThrowForSystemException(e, "the naming service");
  } catch (const CORBA::UserException& e) {
    throw ApiError(404, "the naming service cannot resolve '" + name + "': " + e._name());
  }
  ISpecimen_var driver;
  try {
    driver = ISpecimen::_narrow(object);
  } catch (const CORBA::SystemException& e) {
    ThrowForSystemException(e, "driver '" + name + "'");
  }
  if (CORBA::is_nil(driver)) {
    throw ApiError(404, "'" + name + "' is not a driver");
  }
  return driver._retn();
}

// Each field is a separate remote call, so one Attributes costs ten round trips; a system
// exception from any of them reaches Probe's catch. The _var holders own the returned string and
// version structs until the JSON has been built, and the braced list evaluates the calls left to
// right.
nlohmann::json Attributes(ISpecimen_ptr driver) {
  CORBA::String_var description = driver->description();
  Corvane::Talis::ComponentVersion_var software = driver->softwareVersion();
  Corvane::Talis::ComponentVersion_var hardware = driver->hardwareVersion();
  return {{"boardID", driver->boardID()},
          {"taskID", driver->taskID()},
          {"description", std::string(description.in())},
          {"enableState", EnableStateName(driver->enableState())},
          {"requestOffTime", driver->requestOffTime()},
          {"requestOnTime", driver->requestOnTime()},
          {"softwareVersion", VersionToJson(software.in())},
          {"hardwareVersion", VersionToJson(hardware.in())},
          {"sensorSampleInterval", driver->sensorSampleInterval()},
          {"samplePending", static_cast<bool>(driver->samplePending())}};
}

// Ping first (the cheapest call tells whether the driver answers), then the attributes.
nlohmann::json Probe(ISpecimen_ptr driver, const std::string& name) {
  // Ping and Attributes share one try, so a failure in either maps the same way.
  try {
    // Only the Ping call is timed; for example, 1.5 ms elapsed gives "roundTripMs": 1.5 as a
    // double.
    const auto start = std::chrono::steady_clock::now();
    const CORBA::Double ping = driver->Ping();
    const double roundTrip =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    return {{"name", name},
            {"answering", true},
            {"ping", ping},
            {"roundTripMs", roundTrip},
            {"attributes", Attributes(driver)}};
  } catch (const CORBA::SystemException& e) {
    ThrowForSystemException(e, "driver '" + name + "'");
  }
}

// Returns a reference either to the member or to a function-local static null, so the reference
// stays valid after returning. Callers therefore treat an explicit JSON null the same as an absent
// key. Any body that is not an object is rejected with 400 here.
const nlohmann::json& Member(const nlohmann::json& request, const char* key) {
  static const nlohmann::json kNull;
  if (!request.is_object()) {
    throw ApiError(400, "the request body must be a JSON object");
  }
  const auto found = request.find(key);
  return found == request.end() ? kNull : *found;
}

// An absent key either throws 400 or returns the fallback. A NUL is refused because the value is
// later passed on through c_str(), which would cut the text at that point.
std::string StringMember(const nlohmann::json& request, const char* key, bool required,
                         const std::string& fallback = "") {
  const nlohmann::json& value = Member(request, key);
  if (value.is_null()) {
    if (required) {
      throw ApiError(400, std::string("\"") + key + "\" is missing");
    }
    return fallback;
  }
  if (!value.is_string()) {
    throw ApiError(400, std::string("\"") + key + "\" must be a string");
  }
  const std::string text = value.get<std::string>();
  if (text.find('\0') != std::string::npos) {
    throw ApiError(400, std::string("\"") + key + "\" must not hold a NUL character");
  }
  return text;
}

// The range test is written negated, so anything that fails both comparisons is also out of range.
// With integral set, 2.0 is a JSON float and gives "must be an integer". For example, "delay":
// 70000 against 0..65535 gives "out of range".
double NumberMember(const nlohmann::json& request, const char* key, double low, double high,
                    bool integral) {
  const nlohmann::json& value = Member(request, key);
  if (value.is_null()) {
    throw ApiError(400, std::string("\"") + key + "\" is missing");
  }
  if (!value.is_number() || (integral && !value.is_number_integer())) {
    throw ApiError(400, std::string("\"") + key + "\" must be " +
                            (integral ? "an integer" : "a number"));
  }
  const double number = value.get<double>();
  if (!(number >= low && number <= high)) {
    throw ApiError(400, std::string("\"") + key + "\" is out of range");
  }
  return number;
}

// Resolve runs outside the try, so its 404, 502 and 504 ApiErrors pass straight through. Inside
// the try, exceptions declared by the driver become {"exception": ...} results. The specific IDL
// exceptions are caught before CORBA::UserException because they derive from it.
template <typename Call>
nlohmann::json CallDriver(CORBA::ORB_ptr orb, const std::string& name, Call call) {
  ISpecimen_var driver = Resolve(orb, name);
  try {
    return call(driver.in());
  } catch (const Corvane::Talis::BadParameter& e) {
    return {{"exception",
             {{"name", "BadParameter"},
              {"parameter", std::string(e.parameter.in())},
              {"reason", std::string(e.reason.in())}}}};
  } catch (const Corvane::Talis::WillCompleteAsynchronously&) {
    return {{"exception", {{"name", "WillCompleteAsynchronously"}}}};
  } catch (const CORBA::SystemException& e) {
    ThrowForSystemException(e, "driver '" + name + "'");
  } catch (const CORBA::UserException& e) {
    return {{"exception", {{"name", std::string(e._name())}}}};
  }
}

}  // namespace

// omniORB reports a call time-out either as TRANSIENT with minor TRANSIENT_CallTimedout or as
// TIMEOUT, and both give 504. Any other case, for example COMM_FAILURE, gives 502 "... cannot be
// reached: CORBA COMM_FAILURE (minor N)".
void ThrowForSystemException(const CORBA::SystemException& e, const std::string& what) {
  const bool timedOut = (dynamic_cast<const CORBA::TRANSIENT*>(&e) != nullptr &&
                         e.minor() == omni::TRANSIENT_CallTimedout) ||
                        dynamic_cast<const CORBA::TIMEOUT*>(&e) != nullptr;
  if (timedOut) {
    throw ApiError(504, what + " did not answer in time");
  }
  throw ApiError(502, what + " cannot be reached: CORBA " + e._name() + " (minor " +
                          std::to_string(e.minor()) + ")");
}

nlohmann::json DriverApi::List() {
  CosNaming::NamingContext_var naming = Naming(orb);
  CosNaming::BindingList_var bindings;
  CosNaming::BindingIterator_var rest;
  std::vector<std::string> names;
  try {
    // list returns up to 1000 bindings directly and gives the rest through the iterator, which is
    // nil when all fit. next_n returns false once the iterator is exhausted. Only object bindings
    // with one component and an empty kind are kept, since these are the only ones Resolve can
    // reach.
    naming->list(1000, bindings.out(), rest.out());
    for (;;) {
      for (CORBA::ULong i = 0; i < bindings->length(); ++i) {
        const CosNaming::Binding& binding = bindings[i];
        if (binding.binding_type == CosNaming::nobject && binding.binding_name.length() == 1 &&
            std::string(binding.binding_name[0].kind.in()).empty()) {
          names.emplace_back(binding.binding_name[0].id.in());
        }
      }
      if (CORBA::is_nil(rest) || !rest->next_n(1000, bindings.out())) {
        break;
      }
    }
    if (!CORBA::is_nil(rest)) {
      // destroy releases the iterator held by the naming service once the walk is finished.
      rest->destroy();
    }
  } catch (const CORBA::SystemException& e) {
    ThrowForSystemException(e, "the naming service");
  }

  // Asked in parallel, a bounded number at a time.
  constexpr std::size_t kAtOnce = 16;
  nlohmann::json drivers = nlohmann::json::array();
  // Works in batches: each name runs on its own std::async thread, and the whole batch is awaited
  // before the next one starts. For example, 40 names run as 16, 16 and 8, so silent drivers cost
  // at most three time-outs. Answers are collected in name order.
  for (std::size_t first = 0; first < names.size(); first += kAtOnce) {
    std::vector<std::future<nlohmann::json>> answers;
    for (std::size_t i = first; i < names.size() && i < first + kAtOnce; ++i) {
      answers.push_back(std::async(std::launch::async, [this, name = names[i]]() -> nlohmann::json {
        try {
          ISpecimen_var driver = Resolve(orb, name);
          return Probe(driver.in(), name);
        } catch (const ApiError& e) {
          // A 404 from Resolve means the entry is not a driver or has vanished. A 502 or 504 keeps
          // the entry and marks it as not answering.
          if (e.status == 404) {
            return nullptr;  // an entry that is no driver (a channel, a factory)
          }
          return {{"name", name}, {"answering", false}, {"error", e.what()}};
        } catch (const CORBA::Exception& e) {
          return {{"name", name}, {"answering", false}, {"error", std::string("CORBA ") + e._name()}};
        }
      }));
    }
    for (auto& answer : answers) {
      nlohmann::json entry = answer.get();
      if (!entry.is_null()) {
        drivers.push_back(std::move(entry));
      }
    }
  }
  return drivers;
}

// Unlike List, any failure propagates as ApiError to the caller instead of becoming an entry.
nlohmann::json DriverApi::Describe(const std::string& name) {
  ISpecimen_var driver = Resolve(orb, name);
  return Probe(driver.in(), name);
}

// All members are checked before the driver is resolved. The command goes as a string in an Any,
// and the Any result is converted by AnyToJson. The requester defaults to "webconsole" and the
// transaction ID to an empty string.
nlohmann::json DriverApi::Command(const std::string& name, const nlohmann::json& request) {
  const std::string command = StringMember(request, "command", true);
  const std::string requester = StringMember(request, "requester", false, "webconsole");
  const std::string transaction = StringMember(request, "transactionID", false, "");
  return CallDriver(orb, name, [&](ISpecimen_ptr driver) -> nlohmann::json {
    CORBA::Any text;
    text <<= command.c_str();
    CORBA::Any_var result;
    driver->SendCommand(text, requester.c_str(), transaction.c_str(), result.out());
    return {{"result", AnyToJson(result.in())}};
  });
}

nlohmann::json DriverApi::PowerOff(const std::string& name, const nlohmann::json& request) {
  // The range 0..65535 matches CORBA::UShort exactly, so the cast cannot wrap; for example, 300
  // arrives as 300.
  const auto delay = static_cast<CORBA::UShort>(NumberMember(request, "delay", 0, 65535, true));
  return CallDriver(orb, name, [&](ISpecimen_ptr driver) -> nlohmann::json {
    driver->PowerOff(delay);
    return {{"done", true}};
  });
}

nlohmann::json DriverApi::PowerOn(const std::string& name) {
  return CallDriver(orb, name, [&](ISpecimen_ptr driver) -> nlohmann::json {
    driver->PowerOn();
    return {{"done", true}};
  });
}

nlohmann::json DriverApi::GpsNote(const std::string& name, const nlohmann::json& request) {
  // The bounds are those of CORBA::Long, so the cast is exact. The reference to "valid" points
  // into the caller's request, which outlives the lambda.
  const auto time =
      static_cast<CORBA::Long>(NumberMember(request, "time", -2147483648.0, 2147483647.0, true));
  const nlohmann::json& valid = Member(request, "valid");
  if (!valid.is_boolean()) {
    throw ApiError(400, "\"valid\" must be true or false");
  }
  const double latitude = NumberMember(request, "latitude", -90, 90, false);
  const double longitude = NumberMember(request, "longitude", -180, 180, false);
  return CallDriver(orb, name, [&](ISpecimen_ptr driver) -> nlohmann::json {
    driver->NoteGPSSample(time, valid.get<bool>(), latitude, longitude);
    return {{"done", true}};
  });
}

}  // namespace WebConsole
