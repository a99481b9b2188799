#include "tools/specimenctl/DriverCtl.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "specimen/idl/Talis.hh"

namespace {

// An ORB whose endpoint is a port of its own on loopback.
CORBA::ORB_ptr LoopbackOrb() {
  std::vector<std::string> args = {"test", "-ORBendPoint", "giop:tcp:127.0.0.1:"};
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(&arg[0]);
  }
  int argc = static_cast<int>(argv.size());
  char** argvPointer = argv.data();
  return CORBA::ORB_init(argc, argvPointer);
}

// A driver reference that names the right interface but nobody answers: made by an ORB
// on a loopback port of its own, which is closed when that ORB is destroyed.
std::string ReferenceToAGoneDriver() {
  CORBA::ORB_var orb = LoopbackOrb();
  CORBA::Object_var object = orb->resolve_initial_references("RootPOA");
  PortableServer::POA_var poa = PortableServer::POA::_narrow(object);
  CORBA::Object_var driver = poa->create_reference(Corvane::Talis::ISpecimen::_PD_repoId);
  CORBA::String_var text = orb->object_to_string(driver);
  const std::string reference(text.in());
  orb->destroy();
  return reference;
}

// A call that fails prints only its error: nothing on standard output.
TEST(SpecimenCtlTest, FailedCallsPrintOnlyTheError) {
  std::string reference = ReferenceToAGoneDriver();
  const char* const commands[] = {"ping", "attributes", "interval"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    std::string program = "specimenctl";
    std::string name = command;
    char* argv[] = {program.data(), name.data(), reference.data(), nullptr};
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(1, SpecimenCtl::RunDriverCtl(3, argv, out, err));
    EXPECT_EQ("", out.str());
    EXPECT_NE(std::string::npos, err.str().find("specimenctl: CORBA system exception"))
        << err.str();
  }
}

}  // namespace
