#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include <omniORB4/CORBA.h>

#include "platform/herald/IncomingEventCheck.h"
#include "tools/webconsole/ConsoleOptions.h"
#include "tools/webconsole/DriverApi.h"
#include "tools/webconsole/EventHub.h"
#include "tools/webconsole/HttpServer.h"
#include "tools/channels/StartOrb.h"

namespace {

// An installed console finds its page beside it, in ../share/corvane/webconsole; one run
// from the build tree serves the page from the source tree.
std::string DefaultPageDir() {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    std::string dir(self, static_cast<std::size_t>(length));
    dir.erase(dir.find_last_of('/') + 1);
    dir += "../share/corvane/webconsole";
    if (::access((dir + "/index.html").c_str(), R_OK) == 0) {
      return dir;
    }
  }
  return WEBCONSOLE_PAGE_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace WebConsole;
  ConsoleOptions options;
  try {
    options =
        ParseConsoleOptions(std::vector<std::string>(argv + 1, argv + argc), DefaultPageDir());
  } catch (const UsageError& e) {
    std::cerr << "webconsole: " << e.what() << "\n" << kUsage;
    return 2;
  }
  if (options.help) {
    std::cout << kUsage;
    return 0;
  }

  // Every thread the ORB and the server start inherits this mask; the main thread takes
  // the signals with sigwait and shuts down in order.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> orbArgs = {"webconsole"};
  bool hasEndpoint = false;
  for (const std::string& arg : options.orbArgs) {
    hasEndpoint = hasEndpoint || arg.rfind("-ORBendPoint", 0) == 0;
  }
  if (!hasEndpoint) {
    // Callbacks from the channel must never travel over an external address.
    orbArgs.insert(orbArgs.end(), {"-ORBendPoint", "giop:tcp:127.0.0.1:"});
  }
  const std::string host = options.namingHost.find(':') != std::string::npos
                               ? "[" + options.namingHost + "]"
                               : options.namingHost;
  orbArgs.insert(orbArgs.end(),
                 {"-ORBInitRef", "NameService=corbaloc::" + host + ":" +
                                     std::to_string(options.namingPort) + "/NameService",
                  "-ORBclientCallTimeOutPeriod", std::to_string(options.callTimeoutMs),
                  "-ORBclientConnectTimeOutPeriod", std::to_string(options.callTimeoutMs)});
  orbArgs.insert(orbArgs.end(), options.orbArgs.begin(), options.orbArgs.end());

  int status = 0;
  CORBA::ORB_var orb;
  try {
    // StartOrb installs the check of incoming events; an event it drops is the console's
    // news, not an error, and goes to the log with the rest.
    Corvane::Herald::IncomingEventCheck::SetReport(
        [](const std::string& line) { std::cout << "webconsole: " << line << std::endl; });
    orb = Corvane::Channels::StartOrb(orbArgs);

    DriverApi api(orb);
    EventHub hub(orb, options.channels, options.queueBound);
    HttpServer server(options.server, api, hub);
    server.Start();
    const std::string shown = options.server.address.find(':') != std::string::npos
                                  ? "[" + options.server.address + "]"
                                  : options.server.address;
    std::cout << "webconsole: serving http://" << shown << ":" << server.Port() << "/"
              << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
    hub.Stop();
  } catch (const CORBA::Exception& e) {
    std::cerr << "webconsole: CORBA exception " << e._name() << std::endl;
    status = 1;
  } catch (const std::exception& e) {
    std::cerr << "webconsole: " << e.what() << std::endl;
    status = 1;
  }
  if (!CORBA::is_nil(orb)) {
    try {
      orb->destroy();
    } catch (const CORBA::Exception&) {
      // Exiting anyway.
    }
  }
  return status;
}
