/*
 * Supplies the tests with one process-wide ORB environment: a test naming service, an event
 * service registered with it, and an ObjectBroker started with options that point at that naming
 * service, listen on the loopback interface and bound connect and call times. The object is made
 * on first Get and deleted by Shutdown, which main calls after all tests have run.
 * IncomingEventCheck is installed during construction, before any test activates an object, and
 * NewChannel creates uniquely named channels on the event service.
 */
#include "platform/herald/tests/TestOrb.h"

#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/herald/IncomingEventCheck.h"

namespace Corvane::Herald {

namespace {
// Created by Get and deleted by Shutdown; nothing else sets it.
TestOrb* instance = nullptr;
}

TestOrb& TestOrb::Get() {
  if (instance == nullptr) {
    instance = new TestOrb();
  }
  return *instance;
}

void TestOrb::Shutdown() {
  delete instance;
  instance = nullptr;
}

// `events` is built from `*naming`, so `naming` must be declared first, since members are
// initialized in declaration order.
TestOrb::TestOrb()
    : naming(std::make_unique<Testing::NamingService>()),
      events(std::make_unique<Testing::EventService>(*naming)),
      broker(std::make_unique<TalisFramework::ObjectBroker>(true)) {
  // The endpoint leaves the port empty, and the two timeouts are in milliseconds.
  std::vector<std::string> args = {"herald_test",
                                   "-ORBInitRef",
                                   naming->InitRef(),
                                   "-ORBendPoint",
                                   "giop:tcp:127.0.0.1:",
                                   "-ORBclientConnectTimeOutPeriod",
                                   "5000",
                                   "-ORBclientCallTimeOutPeriod",
                                   "15000"};
  // The pointers point into `args`, which must outlive the call; the trailing null mirrors a real
  // argv.
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argvPointer = argv.data();
  // Initialize takes argc and argv by reference and may strip the -ORB options from them.
  broker->Initialize(argc, argvPointer);
  // Before any object of the tests is active, as every receiving process does.
  IncomingEventCheck::Install();
}

std::string TestOrb::NewChannel() {
  // The process id keeps names apart between test processes sharing the event service, and the
  // counter keeps them apart within one.
  const std::string name = "channel" + std::to_string(getpid()) + "_" + std::to_string(++channels);
  events->CreateChannel(name);
  return name;
}

}  // namespace Corvane::Herald

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // Deleting the fixture lets the broker release the ORB before the process exits.
  Corvane::Herald::TestOrb::Shutdown();
  return result;
}
