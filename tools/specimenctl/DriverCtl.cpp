/*
 * A command-line tool that talks to sensor drivers and event channels over CORBA. RunDriverCtl
 * separates ORB options from the command line, starts the ORB on a loopback endpoint unless one
 * was given, and hands the parsed Options to RunCommand. RunCommand either runs a channel or
 * naming-service command (send, watch, list, publish-gps) or resolves DRIVER and makes one remote
 * call. Exceptions from any command come back to RunDriverCtl, which turns them into an exit
 * status and a message on `err`. The ORB is destroyed before returning.
 */
#include "tools/specimenctl/DriverCtl.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <mutex>
#include <sstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>
#include <omniORB4/Naming.hh>

#include "specimen/idl/Talis.hh"
#include "tools/channels/ChannelPublisher.h"
#include "tools/channels/ChannelWatcher.h"
#include "tools/channels/ReceivedEvent.h"
#include "tools/channels/RejoiningWatcher.h"
#include "tools/channels/ResolveChannel.h"
#include "tools/channels/StartOrb.h"

namespace SpecimenCtl {

using Corvane::Channels::AddField;
using Corvane::Channels::ChannelPublisher;
using Corvane::Channels::ChannelWatcher;
using Corvane::Channels::DescribeAny;
using Corvane::Channels::MakeStructuredEvent;
using Corvane::Channels::ReceivedEvent;
using Corvane::Channels::RejoiningWatcher;
using Corvane::Channels::ResolveChannel;
using Corvane::Channels::StartOrb;

namespace {

// Printed to `err` after a usage error or when no arguments are given, and to `out` for -h or
// --help. The exit statuses listed at its end are the ones RunDriverCtl and Send return.
const char kUsage[] =
    "usage: specimenctl [ORB options] COMMAND ARGS...\n"
    "DRIVER is corbaloc::HOST:PORT/NAME, corbaname::..., IOR:... or a name bound in the\n"
    "naming service; CHANNEL is the name of an event channel in the naming service.\n"
    "  ping DRIVER                         call Ping and print the driver's time\n"
    "  attributes DRIVER                   print every attribute\n"
    "  power-off DRIVER DELAY              PowerOff(DELAY)\n"
    "  power-on DRIVER                     PowerOn()\n"
    "  gps-note DRIVER TIME VALID LAT LON  NoteGPSSample (TIME in seconds since 1970, VALID 0/1)\n"
    "  interval DRIVER [VALUE]             write (when given), then read sensorSampleInterval\n"
    "  send DRIVER TEXT [-r REQUESTER] [-t TRANSACTION] [-c CHANNEL] [-w MS]\n"
    "                                      SendCommand(TEXT); with -c, when the driver answers\n"
    "                                      WillCompleteAsynchronously, wait up to MS (10000)\n"
    "                                      for the command-complete events of this request\n"
    "  watch CHANNEL [-n COUNT] [-w MS]    print events of the channel, one line each, until\n"
    "                                      COUNT events or MS without one (default: forever)\n"
    "                                      (a lost channel is found again by name and\n"
    "                                      rejoined; each loss and rejoin is one line)\n"
    "  list                                every driver bound in the naming service (all\n"
    "                                      contexts): name, ids, description, state,\n"
    "                                      software version, ping; one line each\n"
    "  publish-gps CHANNEL EVENT TYPE DOMAIN TIME VALID LAT LON\n"
    "                                      push one GPS sample event into the channel\n"
    "Options: -k KIND  naming-service kind of CHANNEL (default empty, as eventc binds it).\n"
    "Exit status: 0 done, 1 failure, 2 usage, 3 the driver raised BadParameter.\n";

// A malformed command line. RunDriverCtl catches it before any CORBA exception, prints the usage
// text and returns 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Filled by ParseOptions. An empty string or -1 means "not given", and each command supplies its
// own default.
struct Options {
  std::vector<std::string> positional;
  std::string requester;
  std::string transaction;
  std::string channel;
  std::string channelKind;
  // -1 means unset: Send then waits 10000 ms, and Watch waits in hour-long rounds with no end.
  long waitMs = -1;
  long count = -1;
};

// try_lexical_convert needs the whole text to convert, so "12x" for -w throws UsageError "bad
// wait: '12x'". The value starts zeroed only so that it is defined before the call.
template <typename T>
T Convert(const std::string& text, const char* what) {
  T value{};
  if (!boost::conversion::try_lexical_convert(text, value)) {
    throw UsageError(std::string("bad ") + what + ": '" + text + "'");
  }
  return value;
}

// Options and positional arguments may be mixed in any order. A flag given as the last argument
// has no value, so it falls through to the unknown-option test and is rejected. "--" passes
// everything after it as positional, so text that starts with '-' can still be sent.
Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "-r" && hasValue) {
      options.requester = args[++i];
    } else if (arg == "-t" && hasValue) {
      options.transaction = args[++i];
    } else if (arg == "-c" && hasValue) {
      options.channel = args[++i];
    } else if (arg == "-k" && hasValue) {
      options.channelKind = args[++i];
    } else if (arg == "-w" && hasValue) {
      options.waitMs = Convert<long>(args[++i], "wait");
    } else if (arg == "-n" && hasValue) {
      options.count = Convert<long>(args[++i], "count");
    } else if (arg == "--") {
      options.positional.insert(options.positional.end(), args.begin() + i + 1, args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == '-' && arg != "-" &&
               !(arg.size() > 1 && (std::isdigit(static_cast<unsigned char>(arg[1])) ||
                                    arg[1] == '.'))) {
      throw UsageError("unknown option " + arg);
    } else {
      options.positional.push_back(arg);
    }
  }
  return options;
}

// Positional arguments include DRIVER or CHANNEL, so "ping DRIVER" needs exactly 1 and gps-note
// needs 5.
void Need(const Options& options, std::size_t count) {
  if (options.positional.size() != count) {
    throw UsageError("wrong number of arguments");
  }
}

// ORB options as given, plus a loopback endpoint unless the caller chose one, so that
// callbacks from the channel never travel over an external address.
std::vector<std::string> OrbArguments(const std::vector<std::string>& given) {
  std::vector<std::string> args = given;
  bool hasEndpoint = false;
  for (const std::string& arg : given) {
    // A prefix test, so any option that begins with -ORBendPoint counts as the caller's choice.
    if (arg.rfind("-ORBendPoint", 0) == 0) {
      hasEndpoint = true;
    }
  }
  if (!hasEndpoint) {
    args.push_back("-ORBendPoint");
    // The port after the colon is left empty, so the ORB picks one.
    args.push_back("giop:tcp:127.0.0.1:");
  }
  return args;
}

// Any colon marks a URL or IOR for string_to_object. Otherwise the text is one name with an empty
// kind in the root naming context, and a missing name throws the naming service's exception. The
// caller owns the returned reference.
Corvane::Talis::ISpecimen_ptr ResolveDriver(CORBA::ORB_ptr orb, const std::string& where) {
  CORBA::Object_var object;
  if (where.find(':') != std::string::npos) {
    object = orb->string_to_object(where.c_str());
  } else {
    CORBA::Object_var root = orb->resolve_initial_references("NameService");
    CosNaming::NamingContext_var naming = CosNaming::NamingContext::_narrow(root);
    CosNaming::Name name;
    name.length(1);
    name[0].id = where.c_str();
    name[0].kind = "";
    object = naming->resolve(name);
  }
  Corvane::Talis::ISpecimen_var driver = Corvane::Talis::ISpecimen::_narrow(object);
  if (CORBA::is_nil(driver)) {
    throw std::runtime_error("'" + where + "' is not a sensor driver");
  }
  return driver._retn();
}

// For example, text "rel" with version 1.4.2 gives "'rel' 1.4.2".
std::string VersionText(const Corvane::Talis::ComponentVersion& version) {
  return "'" + std::string(version.versionText.in()) + "' " + std::to_string(version.major) +
         "." + std::to_string(version.minor) + "." + std::to_string(version.revision);
}

// Each attribute is a separate remote call. The description and the two version structs are held
// in _var holders so that their storage is freed. The remaining attributes are fetched as the
// stream is written.
void PrintAttributes(Corvane::Talis::ISpecimen_ptr driver, std::ostream& out) {
  CORBA::String_var description = driver->description();
  Corvane::Talis::ComponentVersion_var software = driver->softwareVersion();
  Corvane::Talis::ComponentVersion_var hardware = driver->hardwareVersion();
  out << "boardID=" << driver->boardID() << "\n"
      << "taskID=" << driver->taskID() << "\n"
      << "description='" << description.in() << "'\n"
      << "enableState=" << static_cast<int>(driver->enableState()) << "\n"
      << "requestOffTime=" << driver->requestOffTime() << "\n"
      << "requestOnTime=" << driver->requestOnTime() << "\n"
      << "softwareVersion=" << VersionText(software.in()) << "\n"
      << "hardwareVersion=" << VersionText(hardware.in()) << "\n"
      << "sensorSampleInterval=" << driver->sensorSampleInterval() << "\n"
      << "samplePending=" << (driver->samplePending() ? "true" : "false") << "\n";
}

// Both fields must be present and hold strings. Extracting into const char* borrows the Any's
// storage, so nothing is freed here. A missing field or one of another type gives false.
bool Matches(const ReceivedEvent& event, const std::string& requester,
             const std::string& transaction) {
  const CORBA::Any* who = event.Field("Requester");
  const CORBA::Any* id = event.Field("TransactionID");
  const char* whoText = nullptr;
  const char* idText = nullptr;
  return who != nullptr && id != nullptr && (*who >>= whoText) && (*id >>= idText) &&
         requester == whoText && transaction == idText;
}

// A missing Complete field, or one that is not a boolean, counts as not complete.
bool IsComplete(const ReceivedEvent& event) {
  const CORBA::Any* complete = event.Field("Complete");
  CORBA::Boolean value = false;
  return complete != nullptr && (*complete >>= CORBA::Any::to_boolean(value)) && value;
}

// Waits for the command-complete events of one request; true once the final one came.
bool AwaitCompletion(ChannelWatcher& watcher, const Options& options, std::ostream& out) {
  // The deadline is fixed once, so events that do not match still use up the wait. For example,
  // with -w 500 and a stranger's event after 200 ms, the next Next waits about 300 ms. With -w 0,
  // `left` is 0 and the function returns false at once.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(options.waitMs < 0 ? 10000 : options.waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    ReceivedEvent event;
    if (left.count() <= 0 || !watcher.Next(event, left)) {
      return false;
    }
    // Events of other requests are taken from the queue and dropped without printing.
    if (Matches(event, options.requester, options.transaction)) {
      out << event.Describe() << std::endl;
      if (IsComplete(event)) {
        return true;
      }
    }
  }
}

// `options` is taken by value so that defaults can be filled in. Requester "specimenctl" and
// transaction "T" plus the process id (pid 4321 gives "T4321") apply only with -c, since they are
// needed to match the events. Without -c, empty strings are sent.
int Send(CORBA::ORB_ptr orb, Options options, std::ostream& out, std::ostream& err) {
  Need(options, 2);
  std::unique_ptr<ChannelWatcher> watcher;
  if (!options.channel.empty()) {
    if (options.requester.empty()) {
      options.requester = "specimenctl";
    }
    if (options.transaction.empty()) {
      options.transaction = "T" + std::to_string(::getpid());
    }
    CosEventChannelAdmin::EventChannel_var channel =
        ResolveChannel(orb, options.channel, options.channelKind);
    // Subscribed before the call: the driver may publish before it answers.
    watcher.reset(new ChannelWatcher(orb, channel));
  }
  Corvane::Talis::ISpecimen_var driver = ResolveDriver(orb, options.positional[0]);
  CORBA::Any command;
  // The command text is passed to the driver as a string inside an Any.
  command <<= options.positional[1].c_str();
  CORBA::Any_var result;
  try {
    // `result` is an out parameter and is read only when the call returns normally. Exceptions
    // other than the two caught below propagate to RunDriverCtl.
    driver->SendCommand(command, options.requester.c_str(), options.transaction.c_str(), result);
  } catch (const Corvane::Talis::BadParameter& e) {
    out << "exception: BadParameter parameter='" << e.parameter.in() << "' reason='"
        << e.reason.in() << "'" << std::endl;
    return 3;
  } catch (const Corvane::Talis::WillCompleteAsynchronously&) {
    out << "exception: WillCompleteAsynchronously" << std::endl;
    // Without -c there is no subscription to wait on, so the asynchronous answer alone counts as
    // success.
    if (!watcher) {
      return 0;
    }
    if (AwaitCompletion(*watcher, options, out)) {
      out << "complete" << std::endl;
      return 0;
    }
    err << "specimenctl: no final command-complete event for requester '" << options.requester
        << "' transaction '" << options.transaction << "'" << std::endl;
    return 1;
  }
  out << "result: " << DescribeAny(result.in()) << std::endl;
  return 0;
}

int Watch(CORBA::ORB_ptr orb, const Options& options, std::ostream& out) {
  Need(options, 1);
  const std::string& name = options.positional[0];
  // The same mutex guards the main loop's writes, so that a report line and an event line never
  // interleave on `out`.
  std::mutex outMutex;  // the watcher reports losses and rejoins from its own thread
  CORBA::Object_var naming = orb->resolve_initial_references("NameService");
  RejoiningWatcher watcher(orb, naming.in(), name, options.channelKind,
                           [&out, &outMutex](const std::string& line) {
                             std::lock_guard<std::mutex> guard(outMutex);
                             out << line << std::endl;
                           });
  {
    std::lock_guard<std::mutex> guard(outMutex);
    out << "watching " << name << std::endl;
  }
  // Without -w, each hour-long wait that ends empty is retried. With -w, the first empty wait ends
  // the command with status 0, even if fewer than COUNT events came. "-n 0" prints only the
  // "watching" line.
  const auto wait = std::chrono::milliseconds(options.waitMs < 0 ? 3600000L : options.waitMs);
  for (long seen = 0; options.count < 0 || seen < options.count; ++seen) {
    ReceivedEvent event;
    while (!watcher.Next(event, wait)) {
      if (options.waitMs >= 0) {
        return 0;
      }
    }
    std::lock_guard<std::mutex> guard(outMutex);
    out << event.Describe() << std::endl;
  }
  return 0;
}

// Any state other than the two known ones prints as "unknown".
const char* EnableStateText(Corvane::Talis::EnableState state) {
  switch (state) {
    case Corvane::Talis::ES_Disabled:
      return "disabled";
    case Corvane::Talis::ES_Enabled:
      return "enabled";
    default:
      return "unknown";
  }
}

// For example, path "sensors/", id "gps" and kind "drv" give "sensors/gps.drv". An empty kind adds
// no dot.
std::string BindingText(const std::string& path, const CosNaming::NameComponent& component) {
  std::string text = path + component.id.in();
  if (component.kind.in()[0] != '\0') {
    text += std::string(".") + component.kind.in();
  }
  return text;
}

// One line for the object bound as `text`: the driver's particulars, nothing for an
// object of another kind, or why it does not answer.
void ListObject(CORBA::Object_ptr object, const std::string& text, std::ostream& out,
                int& drivers) {
  // A driver that hangs must not hold the listing for long.
  omniORB::setClientCallTimeout(object, 3000);
  try {
    Corvane::Talis::ISpecimen_var driver = Corvane::Talis::ISpecimen::_narrow(object);
    if (CORBA::is_nil(driver)) {
      return;  // a channel, a factory or another service
    }
    omniORB::setClientCallTimeout(driver.in(), 3000);
    const CORBA::UShort board = driver->boardID();
    const CORBA::UShort task = driver->taskID();
    CORBA::String_var description = driver->description();
    const Corvane::Talis::EnableState state = driver->enableState();
    Corvane::Talis::ComponentVersion_var software = driver->softwareVersion();
    // Only the Ping is timed, so the round trip excludes the attribute reads before it.
    const auto sent = std::chrono::steady_clock::now();
    const CORBA::Double time = driver->Ping();
    const double roundTripMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
            .count();
    // Counted only once all calls succeeded, so a driver that fails partway is reported but not
    // counted.
    ++drivers;
    // The line is built in its own stream so that std::fixed and setprecision do not stay set on
    // `out`, and it is written in one piece.
    std::ostringstream line;
    line << text << " board=" << board << " task=" << task << " description='"
         << description.in() << "' state=" << EnableStateText(state)
         << " software=" << VersionText(software.in()) << " ping=" << std::fixed
         << std::setprecision(6) << time << " (" << std::setprecision(2) << roundTripMs
         << " ms)";
    out << line.str() << std::endl;
  } catch (const CORBA::SystemException& e) {
    out << text << " does not answer: " << e._name() << std::endl;
  }
}

// Reads the first 256 bindings directly, then the rest from the iterator in chunks of 256, and
// collects them all before resolving any. Names with more than one component are skipped.
// `drivers` accumulates across the whole recursion.
void ListContext(CosNaming::NamingContext_ptr context, const std::string& path, int depth,
                 std::ostream& out, int& drivers) {
  CosNaming::BindingList_var first;
  CosNaming::BindingIterator_var rest;
  context->list(256, first.out(), rest.out());
  std::vector<CosNaming::Binding> bindings(first->length());
  for (CORBA::ULong i = 0; i < first->length(); ++i) {
    bindings[i] = first[i];
  }
  if (!CORBA::is_nil(rest)) {
    CosNaming::BindingList_var more;
    while (rest->next_n(256, more.out())) {
      for (CORBA::ULong i = 0; i < more->length(); ++i) {
        bindings.push_back(more[i]);
      }
    }
    // Releases the iterator the naming service created for this listing.
    rest->destroy();
  }
  for (const CosNaming::Binding& binding : bindings) {
    if (binding.binding_name.length() != 1) {
      continue;
    }
    const std::string text = BindingText(path, binding.binding_name[0]);
    CORBA::Object_var object;
    try {
      // Resolved again by name, so a binding removed since the listing is reported and skipped
      // instead of ending the walk.
      object = context->resolve(binding.binding_name);
    } catch (const CORBA::UserException& e) {
      out << text << " vanished while listing: " << e._name() << std::endl;
      continue;
    }
    if (binding.binding_type == CosNaming::ncontext) {
      CosNaming::NamingContext_var inner = CosNaming::NamingContext::_narrow(object);
      // A context bound inside itself (or a cycle of them) is walked a bounded depth.
      if (!CORBA::is_nil(inner) && depth < 16) {
        ListContext(inner.in(), text + "/", depth + 1, out, drivers);
      }
      continue;
    }
    ListObject(object.in(), text, out, drivers);
  }
}

// The 5 s timeout bounds the calls on the root context. Status 0 is returned even when no driver
// answered. The total reads "1 driver answered" or, for example, "3 drivers answered".
int List(CORBA::ORB_ptr orb, const Options& options, std::ostream& out) {
  Need(options, 0);
  CORBA::Object_var root = orb->resolve_initial_references("NameService");
  omniORB::setClientCallTimeout(root.in(), 5000);
  CosNaming::NamingContext_var naming = CosNaming::NamingContext::_narrow(root);
  if (CORBA::is_nil(naming)) {
    throw std::runtime_error("the NameService reference is no naming context");
  }
  int drivers = 0;
  ListContext(naming.in(), "", 0, out, drivers);
  out << drivers << (drivers == 1 ? " driver" : " drivers") << " answered" << std::endl;
  return 0;
}

int PublishGps(CORBA::ORB_ptr orb, const Options& options) {
  Need(options, 8);
  const std::vector<std::string>& p = options.positional;
  CosEventChannelAdmin::EventChannel_var channel = ResolveChannel(orb, p[0], options.channelKind);
  // Positional order is CHANNEL EVENT TYPE DOMAIN, while MakeStructuredEvent takes domain, type
  // and event. Hence p[3], p[2] and p[1].
  CosNotification::StructuredEvent event = MakeStructuredEvent(p[3], p[2], p[1]);
  // One Any is reused: each `<<=` replaces its contents before AddField receives it. The fields
  // are added in a fixed order.
  CORBA::Any value;
  value <<= static_cast<CORBA::Long>(Convert<long>(p[4], "time"));
  AddField(event, "DateTimeUTC", value);
  // VALID is read as an integer, and any value other than 0 is true.
  value <<= CORBA::Any::from_boolean(Convert<int>(p[5], "valid flag") != 0);
  AddField(event, "ValidFix", value);
  value <<= Convert<double>(p[6], "latitude");
  AddField(event, "Latitude", value);
  value <<= Convert<double>(p[7], "longitude");
  AddField(event, "Longitude", value);
  // The supplier connects only after every argument has converted, so a bad number ends the
  // command before anything is pushed.
  ChannelPublisher publisher(channel);
  publisher.Push(event);
  return 0;
}

// Channel and naming commands come first because they take no DRIVER. Every other command resolves
// DRIVER before its own argument count is checked.
int RunCommand(CORBA::ORB_ptr orb, const std::string& name, const Options& options,
               std::ostream& out, std::ostream& err) {
  if (name == "send") {
    return Send(orb, options, out, err);
  }
  if (name == "watch") {
    return Watch(orb, options, out);
  }
  if (name == "publish-gps") {
    return PublishGps(orb, options);
  }
  if (name == "list") {
    return List(orb, options, out);
  }
  if (options.positional.empty()) {
    throw UsageError("DRIVER missing");
  }
  Corvane::Talis::ISpecimen_var driver = ResolveDriver(orb, options.positional[0]);
  const std::vector<std::string>& p = options.positional;
  if (name == "ping") {
    Need(options, 1);
    // Each answer is fetched before its line starts: a failed call prints only its error.
    const CORBA::Double time = driver->Ping();
    out << "Ping: " << std::fixed << std::setprecision(6) << time << std::endl;
  } else if (name == "attributes") {
    Need(options, 1);
    PrintAttributes(driver, out);
  } else if (name == "power-off") {
    Need(options, 2);
    // DELAY must convert to an unsigned short.
    driver->PowerOff(Convert<CORBA::UShort>(p[1], "delay"));
  } else if (name == "power-on") {
    Need(options, 1);
    driver->PowerOn();
  } else if (name == "gps-note") {
    Need(options, 5);
    driver->NoteGPSSample(Convert<CORBA::Long>(p[1], "time"), Convert<int>(p[2], "valid") != 0,
                          Convert<double>(p[3], "latitude"), Convert<double>(p[4], "longitude"));
  } else if (name == "interval") {
    // With a value, the interval is written and then read back. Any other count except 1 is
    // rejected by Need.
    if (p.size() == 2) {
      driver->sensorSampleInterval(Convert<CORBA::UShort>(p[1], "interval"));
    } else {
      Need(options, 1);
    }
    const CORBA::UShort interval = driver->sensorSampleInterval();
    out << "sensorSampleInterval=" << interval << std::endl;
  } else {
    throw UsageError("unknown command '" + name + "'");
  }
  return 0;
}

}  // namespace

// Any argument starting with -ORB takes the next argument as its value, wherever it appears; for
// example, "-ORBInitRef NameService=..." moves both words to the ORB. The program name is always
// first, as the ORB expects. `status` starts at 1, so every exception except UsageError yields 1.
int RunDriverCtl(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> orbArgs = {argc > 0 ? argv[0] : "specimenctl"};
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-ORB", 0) == 0 && i + 1 < argc) {
      orbArgs.push_back(arg);
      orbArgs.push_back(argv[++i]);
    } else {
      args.push_back(arg);
    }
  }
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? 2 : 0;
  }
  orbArgs = OrbArguments(orbArgs);
  CORBA::ORB_var orb;
  int status = 1;
  try {
    orb = StartOrb(orbArgs);
    const std::string name = args[0];
    // The command name is removed so that ParseOptions sees only the command's own arguments.
    args.erase(args.begin());
    status = RunCommand(orb, name, ParseOptions(args), out, err);
  } catch (const UsageError& e) {
    err << "specimenctl: " << e.what() << "\n" << kUsage;
    status = 2;
  } catch (const CORBA::SystemException& e) {
    err << "specimenctl: CORBA system exception " << e._name() << " (minor " << e.minor()
        << ")" << std::endl;
  } catch (const CORBA::Exception& e) {
    err << "specimenctl: CORBA exception " << e._name() << std::endl;
  } catch (const std::exception& e) {
    err << "specimenctl: " << e.what() << std::endl;
  }
  // The ORB is nil only if StartOrb failed, so once started it is destroyed on every path,
  // including after an exception.
  if (!CORBA::is_nil(orb)) {
    try {
      orb->destroy();
    } catch (const CORBA::Exception&) {
      // Exiting anyway; the status already tells what happened.
    }
  }
  return status;
}

}  // namespace SpecimenCtl
