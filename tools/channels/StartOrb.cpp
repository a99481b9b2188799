#include "tools/channels/StartOrb.h"

#include "platform/herald/IncomingEventCheck.h"

namespace Corvane::Channels {

CORBA::ORB_ptr StartOrb(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(&arg[0]);
  }
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  char** argvPointer = argv.data();
  CORBA::ORB_var orb = CORBA::ORB_init(argc, argvPointer);
  // Between the ORB's start and its first object: every event pushed to a watcher of this
  // process is checked before it is decoded.
  Corvane::Herald::IncomingEventCheck::Install();
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  return orb._retn();
}

}  // namespace Corvane::Channels
