// How long the owner's `warden off` takes while silent connectors of another user keep
// connecting to the server: each connector opens a connection, sends nothing, waits until
// the server ends it and connects again. Runs the given warden binary as the server (as
// root) in a network namespace of its own, the connectors as the user "nobody". Needs
// root. Prints, for each number of connectors, the median and the slowest of the runs.
// Usage: warden_foreign_bench WARDEN_BINARY [runs] [connector counts...]
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "warden/IPCConnect.h"

namespace {

using Corvane::Warden::IPCConnect;
using Clock = std::chrono::steady_clock;

const char kSocket[] = "busyworkaround";

int Connect() {
  sockaddr_un address;
  const socklen_t length = IPCConnect::BuildAddress(kSocket, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd != -1 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

pid_t Spawn(const std::vector<std::string>& args, bool quiet) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    if (quiet) {
      std::freopen("/dev/null", "w", stdout);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// A connector of another user, until it is killed.
pid_t StartConnector() {
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    ::_exit(2);
  }
  for (;;) {
    const int fd = Connect();
    if (fd == -1) {
      ::usleep(1000);
      continue;
    }
    char buffer[256];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
  }
}

double OffSeconds(const std::string& warden) {
  const auto begin = Clock::now();
  const pid_t client = Spawn({warden, "off"}, true);
  int status = 0;
  ::waitpid(client, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "warden off failed (status %d)\n", status);
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WARDEN_BINARY [runs] [connector counts...]\n", argv[0]);
    return 2;
  }
  const std::string warden = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) {
    counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) {
    counts = {0, 6, 20};
  }
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET) (run as root)");
    return 1;
  }
  const pid_t server = Spawn({warden}, true);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int probe = Connect();
  for (; probe == -1; probe = Connect()) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the server did not come up\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Closed unsent: the server drops it at once instead of waiting for its request.
  ::shutdown(probe, SHUT_WR);
  ::close(probe);
  std::printf("connectors  warden off median s  slowest s  (%d runs)\n", runs);
  // Children inherit unwritten output and would write it again.
  std::fflush(stdout);
  for (int count : counts) {
    std::vector<pid_t> connectors;
    for (int i = 0; i < count; ++i) {
      connectors.push_back(StartConnector());
    }
    // Let every connector have its first connection in.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      times.push_back(OffSeconds(warden));
    }
    for (pid_t pid : connectors) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::sort(times.begin(), times.end());
    std::printf("%10d  %19.3f  %9.3f\n", count, times[times.size() / 2], times.back());
    std::fflush(stdout);
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  return 0;
}
