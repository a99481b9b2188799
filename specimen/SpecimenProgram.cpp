#include "specimen/SpecimenProgram.h"

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <omnithread.h>

#include "platform/herald/PayloadManagerClient.h"
#include "platform/talis/DecodeCORBAException.h"
#include "platform/talis/ObjectBroker.h"
#include "platform/talis/StdOutLogger.h"
#include "specimen/CommandLanguage.h"
#include "specimen/RequestGuard.h"
#include "specimen/RunThrowTest.h"
#include "specimen/ShutdownSupervisor.h"
#include "specimen/Specimen.h"
#include "specimen/SpecimenSettings.h"

namespace {

using Servant = POA_Corvane::Talis::ISpecimenWithEvents_tie<Specimen>;

// Releases the tie servant's reference when it goes out of scope, on every path.
struct ServantReference {
  explicit ServantReference(Servant* servantIn) : servant(servantIn) {}
  ~ServantReference() { servant->_remove_ref(); }
  ServantReference(const ServantReference&) = delete;
  ServantReference& operator=(const ServantReference&) = delete;
  Servant* servant;
};

// How long an orderly shutdown may take before the process ends regardless.
constexpr std::chrono::milliseconds kShutdownGrace(5000);

const char kMaxAsyncOption[] = "--max-async-commands=";

// The driver's own ORB settings; an -ORB option on the command line overrides each.
// Every accepted connection is read by a thread of its own, so a client that sends its
// request at once is served while other connections stall (the request guard shuts down
// new connections that stay silent); the rest of a message whose header arrived must
// follow within two seconds; calls the driver makes to a peer (the event channel) give
// up after ten seconds.
Corvane::TalisFramework::ObjectBroker::OrbOptions DriverOrbOptions() {
  return {{"serverCallTimeOutPeriod", "2000"}, {"clientCallTimeOutPeriod", "10000"}};
}

// The stack of every thread the driver, the ORB and the libraries start. Every accepted
// connection is read by a thread of its own: at the usual 8 MB a stack, a few hundred
// connections take the whole address space of a 32-bit board, and then no thread can be
// started, not even the one the ORB shuts down with. No thread recurses deeply (the
// request guard refuses anys nested more than a few deep before the ORB decodes them).
constexpr std::size_t kThreadStackBytes = 1024 * 1024;

// Lowers the default stack size of threads started from now on (never raises it).
void UseSmallThreadStacks() {
  pthread_attr_t defaults;
  std::size_t current = 0;
  if (pthread_getattr_default_np(&defaults) == 0) {
    pthread_attr_getstacksize(&defaults, &current);
    pthread_attr_destroy(&defaults);
  }
  if (current != 0 && current <= kThreadStackBytes) {
    return;
  }
  pthread_attr_t smaller;
  if (pthread_attr_init(&smaller) == 0) {
    if (pthread_attr_setstacksize(&smaller, kThreadStackBytes) == 0) {
      pthread_setattr_default_np(&smaller);
    }
    pthread_attr_destroy(&smaller);
  }
  // The ORB's threads are started with a size of their own when one is set.
  omni_thread::stacksize(kThreadStackBytes);
}

// Takes the driver's own options out of argv; the rest goes to the ORB.
int TakeMaxAsyncOption(int& argc, char** argv) {
  int limit = AsyncWorkerGroup::kDefaultLimit;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kMaxAsyncOption, sizeof kMaxAsyncOption - 1) == 0) {
      const std::string value = argv[i] + sizeof kMaxAsyncOption - 1;
      if (!CommandLanguage::ConvertWholeToken(value, limit) || limit < 1) {
        throw std::invalid_argument(std::string("specimen: ") + kMaxAsyncOption +
                                    " needs a whole number of at least 1, not '" + value +
                                    "'");
      }
      continue;
    }
    argv[kept++] = argv[i];
  }
  if (argc > 0) {
    argv[kept] = nullptr;
    argc = kept;
  }
  return limit;
}

// Start-up, serving and tear-down; objects are destroyed in reverse order of
// construction on every path, an exception included.
void Serve(int& argc, char**& argv) {
  const int asyncLimit = TakeMaxAsyncOption(argc, argv);
  SpecimenSettings settings;
  settings.Load("Specimen-config.xml");
  const std::string serverName = settings.GetServerName();
  Corvane::TalisFramework::StdOutLogger logger(serverName.c_str(), 1,
                                               Corvane::TalisFramework::Logger::Detail);
  ShutdownSupervisor supervisor(logger, kShutdownGrace);
  Corvane::TalisFramework::ObjectBroker broker(true, &logger);
  broker.SetDefaultOrbOptions(DriverOrbOptions());
  broker.Initialize(argc, argv);
  // Requests are served only once the request loop runs, after this.
  RequestGuard::Installation guard(logger);
  Specimen specimen(broker, settings, logger);
  specimen.SetAsynchronousCommandLimit(asyncLimit);
  // SHUTDOWN asks the broker; the supervisor does the work off the request thread.
  broker.SetShutdownHandler([&supervisor] { supervisor.Request("SHUTDOWN command"); });
  supervisor.SetOrderlyShutdown([&] {
    // Each step runs even when an earlier one failed: the request loop must end.
    supervisor.Stage("asynchronous commands to end");
    try {
      specimen.StopAsynchronousCommands();
    } catch (const std::exception& e) {
      logger.errorStream << "Specimen: stopping asynchronous commands: " << e.what()
                         << std::endl;
    }
    supervisor.Stage("the event channel to be left");
    try {
      specimen.Disconnect();
    } catch (const std::exception& e) {
      logger.errorStream << "Specimen: leaving the event channel: " << e.what() << std::endl;
    } catch (const CORBA::Exception& e) {
      logger.errorStream << "Specimen: leaving the event channel: "
                         << Corvane::TalisFramework::DecodeCORBAException(e) << std::endl;
    }
    supervisor.Stage("the request loop to end");
    broker.ShutdownOrb();
  });
  // Built from a reference, the tie does not own the Specimen (its release flag is off).
  ServantReference servant(new Servant(specimen));
  CORBA::Object_var advertised = broker.AdvertizeInstance(servant.servant, serverName.c_str(),
                                                          nullptr);
  boost::shared_ptr<Corvane::Herald::PayloadManagerClient> client =
      boost::make_shared<Corvane::Herald::PayloadManagerClient>(
          settings.GetPayloadManagerClientSettings(), broker, specimen);
  specimen.Initialize(advertised.in(), client);
  client->Register(advertised.in(), true);
  broker.ListenForRequests();
  supervisor.WaitForOrderlySteps();
  supervisor.Stage("the driver's objects to be torn down (servant, channel, ORB)");
  client.reset();
}

}  // namespace

int RunSpecimenProgram(int argc, char** argv) {
  if (argc > 1 && CommandLanguage::EqualsIgnoreCase(argv[1], "RUNTHROWTEST")) {
    RunThrowTest();
  }
  // Before any thread exists, so that only the supervisor's thread takes them.
  ShutdownSupervisor::BlockTerminationSignals();
  UseSmallThreadStacks();
  tzset();
  try {
    Serve(argc, argv);
  } catch (const CORBA::Exception& e) {
    std::cerr << "Caught CORBA exception: " << Corvane::TalisFramework::DecodeCORBAException(e)
              << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "Caught " << CommandLanguage::RunTimeTypeName(typeid(e)) << ": " << e.what()
              << std::endl;
    return 1;
  }
  return 0;
}
