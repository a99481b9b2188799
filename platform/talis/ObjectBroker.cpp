/*
 * Wraps omniORB for a process: brokers share one ORB, counted by AcquireOrb and ReleaseOrb, so the
 * last broker to go destroys it. Initialize must come first; every public operation except
 * DeactivateObject, SetDefaultOrbOptions and SetShutdownHandler goes through RequireInitialized,
 * which throws until then. Initialize activates the root POA and, for a serving broker, the INS
 * POA. AdvertizeInstance activates a servant on one of them and binds its name in the naming
 * service when one is configured. Each activation is recorded under its servant with its POA and
 * id, so DeactivateObject and the destructor can undo it. RequestShutdown either calls the
 * installed handler or shuts the ORB down, which ends ListenForRequests.
 */
#include "platform/talis/ObjectBroker.h"

#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "platform/talis/StdOutLogger.h"

namespace Corvane::TalisFramework {

namespace {

// omniORB keeps one ORB per process: brokers share it, and the last one destroys it.
std::mutex orbMutex;
// Both are guarded by orbMutex.
CORBA::ORB_ptr sharedOrb = CORBA::ORB::_nil();
int orbUsers = 0;

// Removes the ORB's options ("-ORBname value") from argc/argv, as ORB_init does.
void RemoveOrbOptions(int& argc, char** argv) {
  // Starts at 1 so that argv[0], the program name, stays in place.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-ORB", 4) == 0) {
      // Skips the option's value as well: {"prog", "-ORBInitRef", "x", "file"} becomes {"prog",
      // "file"} with argc 2.
      ++i;
      continue;
    }
    argv[kept++] = argv[i];
  }
  // Writes argv[kept], so argv needs a slot past its last argument, as a main's argv has.
  if (argc > 0) {
    argv[kept] = nullptr;
    argc = kept;
  }
}

// Only the first user creates the ORB with `defaults`; later users just lose their -ORB options,
// which do not change the ORB already made.
CORBA::ORB_ptr AcquireOrb(int& argc, char** argv, const ObjectBroker::OrbOptions& defaults) {
  std::lock_guard<std::mutex> guard(orbMutex);
  if (orbUsers == 0) {
    // ORB_init takes command-line options before these, so the command line wins.
    std::unique_ptr<const char* [][2]> table(new const char*[defaults.size() + 1][2]);
    for (std::size_t i = 0; i < defaults.size(); ++i) {
      table[i][0] = defaults[i].first.c_str();
      table[i][1] = defaults[i].second.c_str();
    }
    table[defaults.size()][0] = nullptr;
    table[defaults.size()][1] = nullptr;
    sharedOrb = CORBA::ORB_init(argc, argv, nullptr, table.get());
  } else {
    RemoveOrbOptions(argc, argv);
  }
  ++orbUsers;
  // The caller gets its own reference, while sharedOrb keeps the one ReleaseOrb gives back.
  return CORBA::ORB::_duplicate(sharedOrb);
}

void ReleaseOrb() {
  std::lock_guard<std::mutex> guard(orbMutex);
  // Only the last user goes on to destroy the ORB.
  if (--orbUsers > 0) {
    return;
  }
  try {
    sharedOrb->destroy();
  } catch (const CORBA::Exception&) {
    // Destroying after a shutdown in progress can fail; the process is done with it.
  }
  CORBA::release(sharedOrb);
  sharedOrb = CORBA::ORB::_nil();
}

}  // namespace

// `logger` reads `*ownLogger` when no log is given, so ownLogger must be initialized before it.
ObjectBroker::ObjectBroker(bool serveObjects, Logger* log)
    : serve(serveObjects),
      ownLogger(log != nullptr ? nullptr : new StdOutLogger("ObjectBroker", 1, Logger::Info)),
      logger(log != nullptr ? *log : *ownLogger) {}

ObjectBroker::~ObjectBroker() {
  // A broker never initialized holds no ORB reference and no activations.
  if (CORBA::is_nil(orb)) {
    return;
  }
  std::map<PortableServer::ServantBase*, Activation> active;
  {
    std::lock_guard<std::mutex> guard(activationsMutex);
    // The map is taken under the lock and the objects are deactivated outside it.
    active.swap(activations);
  }
  for (auto& entry : active) {
    try {
      entry.second.poa->deactivate_object(entry.second.id.in());
    } catch (const CORBA::Exception&) {
      // After a shutdown the POAs are gone and their objects with them.
    }
  }
  // The references are released before ReleaseOrb, which may destroy the ORB.
  insPOA = PortableServer::POA::_nil();
  rootPOA = PortableServer::POA::_nil();
  orb = CORBA::ORB::_nil();
  ReleaseOrb();
}

void ObjectBroker::Initialize(int& argc, char**& argv) {
  if (!CORBA::is_nil(orb)) {
    throw std::logic_error("ObjectBroker::Initialize: already initialized");
  }
  // defaultOrbOptions take effect only if this call creates the ORB.
  orb = AcquireOrb(argc, argv, defaultOrbOptions);
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  rootPOA = PortableServer::POA::_narrow(object);
  PortableServer::POAManager_var manager = rootPOA->the_POAManager();
  manager->activate();
  if (serve) {
    object = orb->resolve_initial_references("omniINSPOA");
    insPOA = PortableServer::POA::_narrow(object);
    manager = insPOA->the_POAManager();
    manager->activate();
  }
}

CORBA::Object_ptr ObjectBroker::AdvertizeInstance(PortableServer::ServantBase* servant,
                                                  const char* name, const char* kind) {
  RequireInitialized("AdvertizeInstance");
  // Without a name the servant goes to the root POA with a generated id and nothing is bound.
  if (name == nullptr || *name == '\0') {
    CORBA::Object_var object = ActivateObject(servant);
    LogAdvertised("", object);
    return object._retn();
  }
  if (!serve) {
    throw std::logic_error(std::string("ObjectBroker::AdvertizeInstance: cannot advertise '") +
                           name + "': the broker does not serve objects");
  }
  // The name becomes the object's key in the INS POA.
  CORBA::Object_var object = Activate(insPOA, servant, name);
  try {
    BindName(name, kind != nullptr ? kind : "", object);
  } catch (...) {
    DeactivateObject(servant);
    throw;
  }
  LogAdvertised(name, object);
  return object._retn();
}

void ObjectBroker::SetDefaultOrbOptions(const OrbOptions& options) {
  defaultOrbOptions = options;
}

void ObjectBroker::ListenForRequests() {
  RequireInitialized("ListenForRequests");
  // Once ShutdownOrb has run, the ORB is not run again.
  if (orbShutDown) {
    return;
  }
  try {
    orb->run();
  } catch (const CORBA::BAD_INV_ORDER&) {
    // The ORB refuses to run once a shutdown requested meanwhile has completed.
    if (!orbShutDown) {
      throw;
    }
  }
}

void ObjectBroker::SetShutdownHandler(std::function<void()> handler) {
  shutdownHandler = std::move(handler);
}

void ObjectBroker::RequestShutdown() {
  RequireInitialized("RequestShutdown");
  // With a handler, only the first request reaches it; without one, every request goes on to
  // ShutdownOrb.
  if (shutdownRequested.exchange(true) && shutdownHandler) {
    return;
  }
  if (shutdownHandler) {
    shutdownHandler();
    return;
  }
  ShutdownOrb();
}

void ObjectBroker::ShutdownOrb() {
  RequireInitialized("ShutdownOrb");
  // Both flags are set before shutdown, so a ListenForRequests whose run then throws already sees
  // orbShutDown and returns.
  shutdownRequested = true;
  orbShutDown = true;
  try {
    // False means the call does not wait for requests in progress to finish.
    orb->shutdown(false);
  } catch (const CORBA::BAD_INV_ORDER&) {
    // The ORB has shut down already (an earlier request completed): what was asked holds.
  }
}

CORBA::ORB_ptr ObjectBroker::GetORB() {
  RequireInitialized("GetORB");
  // No duplicate is made: the reference stays the broker's, and callers must not release it.
  return orb.in();
}

PortableServer::POA_ptr ObjectBroker::GetRootPOA() {
  RequireInitialized("GetRootPOA");
  return rootPOA.in();
}

CORBA::Object_ptr ObjectBroker::ActivateObject(PortableServer::ServantBase* servant) {
  RequireInitialized("ActivateObject");
  return Activate(rootPOA, servant, nullptr);
}

void ObjectBroker::DeactivateObject(PortableServer::ServantBase* servant) {
  // The entry's POA and id are moved out under the lock and used after it.
  Activation activation;
  {
    std::lock_guard<std::mutex> guard(activationsMutex);
    auto found = activations.find(servant);
    // An unknown or already deactivated servant is ignored, so a second call does nothing.
    if (found == activations.end()) {
      return;
    }
    activation.poa = found->second.poa._retn();
    activation.id = found->second.id._retn();
    activations.erase(found);
  }
  try {
    activation.poa->deactivate_object(activation.id.in());
  } catch (const CORBA::Exception&) {
    // After a shutdown the POAs are gone and their objects with them.
  }
}

bool ObjectBroker::HasNamingService() {
  RequireInitialized("HasNamingService");
  CORBA::Object_var object = NamingServiceReference();
  return !CORBA::is_nil(object);
}

CORBA::Object_ptr ObjectBroker::ResolveName(const char* name, const char* kind) {
  RequireInitialized("ResolveName");
  CosNaming::NamingContext_var context = NamingContext();
  // With no naming service configured, a lookup throws InvalidName rather than returning nil.
  if (CORBA::is_nil(context)) {
    throw CORBA::ORB::InvalidName();
  }
  CosNaming::Name entry;
  entry.length(1);
  entry[0].id = CORBA::string_dup(name != nullptr ? name : "");
  entry[0].kind = CORBA::string_dup(kind != nullptr ? kind : "");
  return context->resolve(entry);
}

std::string ObjectBroker::ObjectToString(CORBA::Object_ptr object) {
  RequireInitialized("ObjectToString");
  CORBA::String_var text = orb->object_to_string(object);
  return text.in();
}

CORBA::Object_ptr ObjectBroker::StringToObject(const char* text) {
  RequireInitialized("StringToObject");
  return orb->string_to_object(text);
}

void ObjectBroker::RequireInitialized(const char* operation) const {
  if (CORBA::is_nil(orb)) {
    throw std::logic_error(std::string("ObjectBroker::") + operation +
                           ": Initialize has not been called");
  }
}

// Turns both ways omniORB reports an unconfigured service into a nil reference; any other failure
// propagates.
CORBA::Object_ptr ObjectBroker::NamingServiceReference() {
  try {
    return orb->resolve_initial_references("NameService");
  } catch (const CORBA::ORB::InvalidName&) {
    return CORBA::Object::_nil();
  } catch (const CORBA::NO_RESOURCES& missing) {
    // omniORB's answer when neither -ORBInitRef nor its configuration names the service.
    if (missing.minor() == omni::NO_RESOURCES_InitialRefNotFound) {
      return CORBA::Object::_nil();
    }
    throw;
  }
}

CosNaming::NamingContext_ptr ObjectBroker::NamingContext() {
  CORBA::Object_var object = NamingServiceReference();
  if (CORBA::is_nil(object)) {
    return CosNaming::NamingContext::_nil();
  }
  CosNaming::NamingContext_var context = CosNaming::NamingContext::_narrow(object);
  if (CORBA::is_nil(context)) {
    // Configured, but what answers is no naming context.
    throw CORBA::INV_OBJREF(0, CORBA::COMPLETED_NO);
  }
  return context._retn();
}

void ObjectBroker::BindName(const char* name, const char* kind, CORBA::Object_ptr object) {
  CosNaming::NamingContext_var context = NamingContext();
  // Without a naming service the object stays active and reachable by its reference, and only a
  // log line reports it.
  if (CORBA::is_nil(context)) {
    logger.infoStream << "ObjectBroker: no naming service configured; '" << name << "' is not bound"
                      << std::endl;
    return;
  }
  CosNaming::Name entry;
  entry.length(1);
  entry[0].id = CORBA::string_dup(name);
  entry[0].kind = CORBA::string_dup(kind);
  // rebind replaces any earlier binding of the same name and kind.
  context->rebind(entry, object);
  logger.infoStream << "ObjectBroker: bound '" << name << "' (kind '" << kind
                    << "') in the naming service" << std::endl;
}

CORBA::Object_ptr ObjectBroker::Activate(PortableServer::POA_ptr poa,
                                         PortableServer::ServantBase* servant, const char* key) {
  PortableServer::ObjectId_var id;
  if (key != nullptr) {
    id = PortableServer::string_to_ObjectId(key);
    poa->activate_object_with_id(id.in(), servant);
  } else {
    id = poa->activate_object(servant);
  }
  {
    std::lock_guard<std::mutex> guard(activationsMutex);
    // A servant activated again overwrites its earlier entry.
    Activation& activation = activations[servant];
    activation.poa = PortableServer::POA::_duplicate(poa);
    // A copy is stored because `id` is freed when this call returns.
    activation.id = new PortableServer::ObjectId(id.in());
  }
  return poa->id_to_reference(id.in());
}

void ObjectBroker::LogAdvertised(const char* name, CORBA::Object_ptr object) {
  logger.infoStream << "ObjectBroker: advertised '" << name << "' as " << ObjectToString(object)
                    << std::endl;
}

}  // namespace Corvane::TalisFramework
