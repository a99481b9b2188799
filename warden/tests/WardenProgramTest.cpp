// The real warden binary, each test in a network namespace of its own: the socket name is
// fixed, and abstract socket names are private to a network namespace. Root gets one with
// unshare(CLONE_NEWNET), as `unshare -n`; only another user needs a user namespace in
// which it is root as well, where the system allows that.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "warden/IPCConnect.h"

namespace {

using Corvane::Testing::ChildProcess;
using Corvane::Testing::RunProgram;
using Corvane::Warden::IPCConnect;

const char kWarden[] = WARDEN_BINARY;
const char kSocket[] = "busyworkaround";
const int kEventCapMs = 15000;

// Taken before any test moves into a user namespace, where everyone is root.
const uid_t kStartEuid = ::geteuid();

// Prefixes a command with a switch to the user "nobody".
const std::vector<std::string> kAsNobody{"setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups"};

std::vector<std::string> Concat(std::vector<std::string> left,
                                const std::vector<std::string>& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd == -1) {
    return false;
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// Moves this process into a network namespace of its own; an empty result on success,
// otherwise why not.
std::string EnterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) == 0) {
    return "";
  }
  const std::string plain = std::strerror(errno);
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    return "no network namespace of our own: unshare(CLONE_NEWNET): " + plain +
           "; unshare(CLONE_NEWUSER|CLONE_NEWNET): " + std::strerror(errno);
  }
  // Needed before an unprivileged gid_map; missing on old kernels, which do not ask for it.
  WriteProcFile("/proc/self/setgroups", "deny");
  if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
    return std::string("cannot map our ids into a new user namespace: ") + std::strerror(errno);
  }
  return "";
}

using Clock = std::chrono::steady_clock;

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return children;
  }
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) {
      continue;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) {
      children.push_back(pid);
    }
  }
  ::closedir(proc);
  return children;
}

// CPU seconds (user + system) the process has used.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int index = 3; rest >> field; ++index) {
    if (index == 14 || index == 15) {
      ticks += std::stol(field);
    }
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

size_t OpenDescriptors(pid_t pid) {
  size_t count = 0;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) {
    return 0;
  }
  while (::readdir(dir) != nullptr) {
    ++count;
  }
  ::closedir(dir);
  return count;
}

int ConnectRaw() {
  sockaddr_un address;
  const socklen_t length = IPCConnect::BuildAddress(kSocket, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class WardenProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string failure = EnterPrivateNetwork();
    if (!failure.empty()) {
      GTEST_SKIP() << failure;
    }
    // Servers forked by clients are adopted by this process, so that they can be reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  void TearDown() override {
    server.reset();
    for (pid_t pid : ChildrenOf(::getpid())) {
      ::kill(pid, SIGKILL);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // Only root can run processes as another user; inside a user namespace of our own there
  // is no other user to switch to.
  static bool CanSwitchUsers() { return kStartEuid == 0; }

  // Starts a stand-alone server (as the user that `as` switches to) and waits until it
  // accepts connections.
  void StartServer(const std::vector<std::string>& as = {}) {
    server = std::make_unique<ChildProcess>(Concat(as, {kWarden}));
    ASSERT_TRUE(WaitUntilServing()) << server->Output();
  }

  static bool WaitUntilServing() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kEventCapMs);
    while (Clock::now() < deadline) {
      const int fd = ConnectRaw();
      if (fd != -1) {
        ::close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The output of a warden client (run as the user that `as` switches to), which must end
  // with `expectedStatus`.
  static std::string Client(const std::vector<std::string>& args,
                            const std::vector<std::string>& as = {}, int expectedStatus = 0) {
    int exitStatus = -1;
    const std::string output =
        RunProgram(Concat(Concat(as, {kWarden}), args), &exitStatus, kEventCapMs);
    EXPECT_EQ(expectedStatus, exitStatus) << output;
    return output;
  }

  // The answer as an independent client sees it. A connection that the server closes
  // unanswered and unread may end in a reset, which socat reports in its status.
  static std::string Socat(const std::string& request, const std::vector<std::string>& prefix = {},
                           bool answered = true) {
    std::vector<std::string> argv = prefix;
    argv.insert(
        argv.end(),
        {"sh", "-c", "printf %s \"$1\" | socat - ABSTRACT-CONNECT:busyworkaround", "sh", request});
    int status = -1;
    const std::string output = RunProgram(argv, &status, kEventCapMs);
    if (answered) {
      EXPECT_EQ(0, status) << request.substr(0, 20);
    }
    return output;
  }

  std::unique_ptr<ChildProcess> server;
};

TEST_F(WardenProgramTest, CommandLinesThatContactNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* output;
  };
  const Case cases[] = {
      {{"kil"}, "Unexpected argument: kil\n"},
      {{""}, "Unexpected argument: \n"},
      {{"on", "off"}, "Unexpected argument count\n"},
      {{"on", "off", "kill"}, "Unexpected argument count\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(c.output, Client(c.args));
  }
  EXPECT_EQ(-1, ConnectRaw());
  EXPECT_TRUE(ChildrenOf(::getpid()).empty());
}

TEST_F(WardenProgramTest, AnswersAndServerLines) {
  StartServer();
  struct Step {
    const char* word;
    const char* answer;
  };
  const Step steps[] = {
      {"ON", "OK"},
      {"on", "Server is already started"},
      {"Off", "OK"},
      {"off", "Server is already stopped"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.word);
    EXPECT_EQ(std::string("Server returned: ") + step.answer + "\n", Client({step.word}));
  }
  // Another client program gets the same answers; nothing is trimmed.
  const Step raw[] = {
      {"ON", "OK"},
      {"on", "Server is already started"},
      {"on ", "Invalid request"},
      {"on\n", "Invalid request"},
      {"OFF", "OK"},
      {"bogus", "Invalid request"},
      {"", ""},
  };
  for (const Step& step : raw) {
    SCOPED_TRACE(step.word);
    EXPECT_EQ(step.answer, Socat(step.word));
  }
  EXPECT_EQ("Invalid request", Socat(std::string(5000, 'o')));

  EXPECT_EQ("Server returned: OK\n", Client({"Kill"}));
  ASSERT_TRUE(server->Wait(kEventCapMs));
  EXPECT_EQ(0, server->ExitStatus());
  EXPECT_EQ("Starting server standalone\nServer was killed\n", server->Output());
}

TEST_F(WardenProgramTest, ClientStartsAServerWhenNoneAnswers) {
  ChildProcess client({kWarden, "off"}, ChildProcess::Options{"", {}, false, false});
  ASSERT_TRUE(client.Wait(kEventCapMs));
  EXPECT_EQ(0, client.ExitStatus());
  EXPECT_EQ("Starting server\nServer returned: Server is already stopped\n", client.Output());

  // The server outlives its client; this process adopted it.
  const std::vector<pid_t> adopted = ChildrenOf(::getpid());
  ASSERT_EQ(1u, adopted.size());
  EXPECT_EQ("Server returned: OK\n", Client({"kill"}));
  int status = 0;
  ASSERT_EQ(adopted[0], ::waitpid(adopted[0], &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ("Starting server\nServer returned: Server is already stopped\nServer was killed\n",
            client.Output());
}

TEST_F(WardenProgramTest, SecondServerFailsToBind) {
  StartServer();
  int status = -1;
  EXPECT_EQ("Starting server standalone\nServer caught exception\n",
            RunProgram({kWarden}, &status, kEventCapMs));
  EXPECT_EQ(0, status);
  EXPECT_EQ("Server returned: Server is already stopped\n", Client({"off"}));
}

TEST_F(WardenProgramTest, BusyLoopRunsOnlyWhileOn) {
  StartServer();
  const pid_t pid = server->Pid();
  const auto cpuOver = [pid](std::chrono::milliseconds span) {
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(span);
    return CpuSeconds(pid) - before;
  };
  EXPECT_LT(cpuOver(std::chrono::seconds(1)), 0.05);
  EXPECT_EQ("Server returned: OK\n", Client({"on"}));
  // A spinning thread gathers CPU time, however busy the machine; a sleeping one none.
  const double on = CpuSeconds(pid);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kEventCapMs);
  while (CpuSeconds(pid) - on < 0.15 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_GE(CpuSeconds(pid) - on, 0.15);
  EXPECT_EQ("Server returned: OK\n", Client({"off"}));
  EXPECT_LT(cpuOver(std::chrono::seconds(1)), 0.05);
}

TEST_F(WardenProgramTest, StalledClientDoesNotBlockOthers) {
  StartServer();
  const int stalled = ConnectRaw();
  ASSERT_NE(-1, stalled);
  const auto start = Clock::now();
  std::future<std::string> other =
      std::async(std::launch::async, [] { return IPCConnect(kSocket).CallServer("off"); });
  ASSERT_EQ(std::future_status::ready, other.wait_for(std::chrono::milliseconds(kEventCapMs)));
  EXPECT_EQ("Server is already stopped", other.get());
  // The stalled connection was closed without an answer.
  char byte;
  EXPECT_EQ(0, ::read(stalled, &byte, 1));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
  ::close(stalled);
}

// A client trusts only a server of its own user or root, and a server answers only its own
// user and root. Where they differ the client says so in one line and ends with status 1;
// the server never acts on the request, and no second server is started.
TEST_F(WardenProgramTest, ServerAndClientOfDifferentUsers) {
  if (!CanSwitchUsers()) {
    GTEST_SKIP() << "needs root to run a server or client as another user";
  }
  struct Case {
    const char* what;
    std::vector<std::string> serverAs;
    std::vector<std::string> clientAs;
    const char* clientOutput;
    // What a plain client program of the client's user receives; null: not asked.
    const char* rawAnswer;
  };
  const Case cases[] = {
      {"server of another user bound the name first",
       kAsNobody,
       {},
       "Server on busyworkaround is not trusted: it runs as user id 65534, neither this user "
       "nor root\n",
       nullptr},
      {"client of another user",
       {},
       kAsNobody,
       "Server refused the request: it runs as user id 0 and answers only its own user and "
       "root\n",
       "Refused: this server answers only its own user and root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartServer(c.serverAs);
    EXPECT_EQ(c.clientOutput, Client({"on"}, c.clientAs, 1));
    EXPECT_EQ(c.clientOutput, Client({"kill"}, c.clientAs, 1));
    if (c.rawAnswer != nullptr) {
      // Refused, not reset: the client program ends normally.
      EXPECT_EQ(c.rawAnswer, Socat("on", c.clientAs));
    }
    // This process adopts a server that a client forked; there is none.
    EXPECT_EQ(std::vector<pid_t>{server->Pid()}, ChildrenOf(::getpid()));
    EXPECT_EQ("Server returned: Server is already stopped\n", Client({"off"}, c.serverAs));
    EXPECT_TRUE(server->Running());
    server.reset();
  }
}

// Opens `count` connections to the server as the user "nobody" in a child of this
// process, sends nothing on them and keeps them open until the parent closes its end of
// `release`. Writes to `report`, as one byte, how many were answered with the refusal
// before their end of file. Between fork and exit the child makes only async-signal-safe
// calls.
pid_t SilentConnectorsOfAnotherUser(int count, const int report[2], const int release[2]) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    return pid;
  }
  // The parent's ends, or the release would never come.
  ::close(report[0]);
  ::close(release[1]);
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
    ::_exit(2);
  }
  unsigned char refused = 0;
  const std::size_t expected = std::strlen(IPCConnect::kRefusalText);
  for (int i = 0; i < count; ++i) {
    const int fd = ConnectRaw();
    if (fd == -1) {
      ::_exit(3);
    }
    char answer[128];
    std::size_t got = 0;
    for (;;) {
      pollfd entry = {fd, POLLIN, 0};
      if (::poll(&entry, 1, kEventCapMs) <= 0) {
        break;
      }
      const ssize_t n = ::read(fd, answer + got, sizeof answer - got);
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    if (got == expected && std::memcmp(answer, IPCConnect::kRefusalText, got) == 0) {
      ++refused;
    }
  }
  (void)::write(report[1], &refused, 1);
  char byte;
  (void)::read(release[0], &byte, 1);
  ::_exit(0);
}

// Another user's connections are refused at once, each with the refusal text, without a
// wait for their requests. While twenty of them stay open and silent, the owner's command
// is answered before the server could have given up on two of them.
TEST_F(WardenProgramTest, AnotherUsersSilentConnectionsHoldNobodyUp) {
  if (!CanSwitchUsers()) {
    GTEST_SKIP() << "needs root to run a client as another user";
  }
  StartServer();
  int report[2];
  int release[2];
  ASSERT_EQ(0, ::pipe2(report, O_CLOEXEC));
  ASSERT_EQ(0, ::pipe2(release, O_CLOEXEC));
  const int connectors = 20;
  const pid_t child = SilentConnectorsOfAnotherUser(connectors, report, release);
  ASSERT_GT(child, 0);
  ::close(report[1]);
  ::close(release[0]);
  pollfd entry = {report[0], POLLIN, 0};
  unsigned char refused = 0;
  const bool reported = ::poll(&entry, 1, kEventCapMs) == 1 && ::read(report[0], &refused, 1) == 1;

  std::future<std::string> owner;
  if (reported) {
    owner = std::async(std::launch::async, [] { return IPCConnect(kSocket).CallServer("off"); });
  }
  // Waiting on two of the silent connections would take longer than this.
  const bool answered =
      reported && owner.wait_for(std::chrono::milliseconds(2 * IPCConnect::kRequestSilenceMs)) ==
                      std::future_status::ready;
  if (!reported) {
    ::kill(child, SIGKILL);
  }
  ::close(release[1]);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(reported) << "the connections of another user were not refused in time";
  EXPECT_EQ(connectors, refused);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(answered) << "the owner's command waited on another user's connections";
  EXPECT_EQ("Server is already stopped", owner.get());
}

TEST_F(WardenProgramTest, NoDescriptorGrowthOverManyExchanges) {
  StartServer();
  IPCConnect client(kSocket);
  EXPECT_EQ("Server is already stopped", client.CallServer("off"));
  // The server closes a connection just after its answer: count once it has.
  const auto settled = [this](size_t atMost) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kEventCapMs);
    size_t count = OpenDescriptors(server->Pid());
    while (count > atMost && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      count = OpenDescriptors(server->Pid());
    }
    return count;
  };
  const size_t before = OpenDescriptors(server->Pid());
  ASSERT_GT(before, 0u);
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(i % 2 == 0 ? "Server is already stopped" : "Invalid request",
              client.CallServer(i % 2 == 0 ? "off" : "nonsense"));
  }
  EXPECT_LE(settled(before), before);
}

}  // namespace
