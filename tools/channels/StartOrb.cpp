#include "tools/channels/StartOrb.h"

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
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
  PortableServer::POAManager_var manager = poa->the_POAManager();
  manager->activate();
  return orb._retn();
}

}  // namespace Corvane::Channels
