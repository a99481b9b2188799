// The driver under hostile or failing conditions: floods of asynchronous commands, big
// commands, deeply nested anys, stalled connections, a lost or hung event channel, and
// termination signals. Figures are printed for the record; the only time bounds asserted
// are generous ones ("ends within ten seconds").
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "specimen/tests/DriverRig.h"
#include "testing/ChildProcess.h"
#include "testing/ScopedTempDir.h"

namespace {

// The last `count` bytes of `text`.
std::string Tail(const std::string& text, std::size_t count) {
  return text.size() > count ? text.substr(text.size() - count) : text;
}

using Corvane::Talis::BadParameter;
using Corvane::Talis::WillCompleteAsynchronously;
using Clock = std::chrono::steady_clock;

// A field of /proc/PID/status ("Threads", "VmRSS" in kB); -1 when unreadable.
long ProcStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

// Number of descriptors the process has open; -1 when unreadable.
long OpenDescriptors(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) {
    return -1;
  }
  long count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  ::closedir(dir);
  return count;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A loopback TCP connection to `port` with receive and send time-outs; -1 on failure.
int ConnectLoopback(int port, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  struct timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Little-endian CDR, aligned relative to the start of the GIOP message.
class CdrWriter {
 public:
  void Align(std::size_t to) {
    while (bytes.size() % to != 0) {
      bytes.push_back(0);
    }
  }
  void Octet(uint8_t value) { bytes.push_back(value); }
  void ULong(uint32_t value) {
    Align(4);
    for (int i = 0; i < 4; ++i) {
      bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  void String(const std::string& text) {
    ULong(static_cast<uint32_t>(text.size() + 1));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  std::vector<uint8_t> bytes;
};

// A GIOP 1.2 SendCommand request for the object key `key` whose command is a string
// wrapped in `depth` anys.
std::vector<uint8_t> NestedAnyRequest(const std::string& key, int depth) {
  CdrWriter out;
  const char magic[] = {'G', 'I', 'O', 'P', 1, 2, 1 /* little endian */, 0 /* Request */};
  out.bytes.assign(magic, magic + 8);
  out.ULong(0);  // size, set below
  out.ULong(7);  // request id
  out.Octet(3);  // response expected
  out.Octet(0);
  out.Octet(0);
  out.Octet(0);
  out.Octet(0);  // TargetAddress: KeyAddr (a short)
  out.Octet(0);
  out.ULong(static_cast<uint32_t>(key.size()));
  out.bytes.insert(out.bytes.end(), key.begin(), key.end());
  out.String("SendCommand");
  out.ULong(0);  // no service contexts
  out.Align(8);
  for (int level = 0; level < depth; ++level) {
    out.ULong(11);  // tk_any
  }
  out.ULong(18);  // tk_string
  out.ULong(0);   // unbounded
  out.String("HELLO");
  out.String("nester");
  out.String("n1");
  const uint32_t size = static_cast<uint32_t>(out.bytes.size() - 12);
  std::memcpy(&out.bytes[8], &size, 4);
  return out.bytes;
}

// Reads one GIOP 1.2 reply and returns its reply status (0 no exception, 1 user
// exception, 2 system exception), or -1 when none arrived in time.
int ReadReplyStatus(int fd) {
  uint8_t header[12];
  std::size_t got = 0;
  while (got < sizeof header) {
    const ssize_t n = ::recv(fd, header + got, sizeof header - got, 0);
    if (n <= 0) {
      return -1;
    }
    got += static_cast<std::size_t>(n);
  }
  uint32_t size = 0;
  std::memcpy(&size, header + 8, 4);
  if ((header[6] & 1) == 0) {
    size = ntohl(size);
  }
  std::vector<uint8_t> body(size);
  got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, body.data() + got, size - got, 0);
    if (n <= 0) {
      return -1;
    }
    got += static_cast<std::size_t>(n);
  }
  if (header[7] != 1 || size < 8) {
    return -1;
  }
  uint32_t status = 0;
  std::memcpy(&status, body.data() + 4, 4);
  return static_cast<int>((header[6] & 1) != 0 ? status : ntohl(status));
}

void ExpectShutdownEndsTheDriver(DriverRig& rig, int expectedStatus = 0) {
  const auto start = Clock::now();
  try {
    rig.Send("SHUTDOWN");
  } catch (const CORBA::Exception& e) {
    FAIL() << "SHUTDOWN raised " << e._name();
  }
  ASSERT_TRUE(rig.Driver().Wait(10000)) << "the driver answered SHUTDOWN but kept running";
  std::cout << "[ figures ] SHUTDOWN to exit: " << SecondsSince(start) << " s" << std::endl;
  EXPECT_EQ(expectedStatus, rig.Driver().ExitStatus()) << rig.Driver().ErrorOutput();
  EXPECT_EQ(std::string::npos, rig.Driver().ErrorOutput().find("Sanitizer"))
      << rig.Driver().ErrorOutput();
}

// Thousands of long asynchronous commands: only the limit's worth run, the rest are
// refused with a reason, the thread count stays bounded, other clients are served and
// SHUTDOWN still ends the driver promptly.
TEST(SpecimenBoundsTest, AsynchronousCommandFloodIsBoundedAndShutdownStillEndsTheDriver) {
  DriverRig rig;
  const pid_t pid = rig.Driver().Pid();
  const long rssBefore = ProcStatus(pid, "VmRSS");
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  std::atomic<long> maxThreads{0};
  std::string reason;
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done) {
      const long threads = ProcStatus(pid, "Threads");
      if (threads > maxThreads) {
        maxThreads = threads;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int client = 0; client < 4; ++client) {
    clients.emplace_back([&, client] {
      for (int i = 0; i < 1250; ++i) {
        try {
          rig.Send("ASYNCHRETURN 600", "flood", std::to_string(client) + "-" + std::to_string(i));
          ++other;
        } catch (const WillCompleteAsynchronously&) {
          ++accepted;
        } catch (const BadParameter& refusal) {
          if (++refused == 1) {
            reason = std::string(refusal.parameter.in()) + ": " + refusal.reason.in();
          }
        } catch (const CORBA::Exception& e) {
          ++other;
        }
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  const double floodSeconds = SecondsSince(start);
  const auto pingStart = Clock::now();
  EXPECT_GT(rig.Reference()->Ping(), 0.0);
  const double pingSeconds = SecondsSince(pingStart);
  const long rssAfter = ProcStatus(pid, "VmRSS");
  done = true;
  sampler.join();
  std::cout << "[ figures ] 5000 x ASYNCHRETURN 600 in " << floodSeconds << " s: " << accepted
            << " accepted, " << refused << " refused; peak threads " << maxThreads << "; RSS "
            << rssBefore << " kB -> " << rssAfter << " kB; Ping after " << pingSeconds << " s"
            << std::endl;
  EXPECT_EQ(64, accepted.load());
  EXPECT_EQ(5000 - 64, refused.load());
  EXPECT_EQ(0, other.load());
  EXPECT_NE(std::string::npos, reason.find("command: too many asynchronous commands running "
                                           "(limit 64)"))
      << reason;
  EXPECT_LT(maxThreads.load(), 64 + 60);
  const std::size_t mark = rig.LogMark();
  ExpectShutdownEndsTheDriver(rig);
  const std::string log = rig.LogSince(mark);
  EXPECT_NE(std::string::npos, log.find("Specimen: shutting down (SHUTDOWN command)")) << log;
  EXPECT_NE(std::string::npos, log.find("interrupting 64 running asynchronous command(s)")) << log;
  EXPECT_NE(std::string::npos, log.find("requester='flood' transID='0-0' interrupted by shutdown"))
      << log;
}

// The limit is the driver's own command-line option; a value that is not a whole
// number of at least 1 stops the driver before it starts.
TEST(SpecimenBoundsTest, AsynchronousCommandLimitComesFromTheCommandLine) {
  for (const char* value : {"0", "-3", "two", "2x", ""}) {
    SCOPED_TRACE(value);
    Corvane::Testing::ScopedTempDir dir;
    Corvane::Testing::ChildProcess::Options options;
    options.workDir = dir.Path();
    Corvane::Testing::ChildProcess driver(
        {SPECIMEN_BINARY, std::string("--max-async-commands=") + value}, options);
    ASSERT_TRUE(driver.Wait(30000));
    EXPECT_EQ(1, driver.ExitStatus());
    EXPECT_EQ(std::string("Caught St16invalid_argument: specimen: --max-async-commands= needs a "
                          "whole number of at least 1, not '") +
                  value + "'\n",
              driver.ErrorOutput());
  }
  DriverRig rig({"--max-async-commands=2"});
  for (const char* id : {"a", "b"}) {
    EXPECT_THROW(rig.Send("ASYNCHRETURN 60", "few", id), WillCompleteAsynchronously);
  }
  try {
    rig.Send("ASYNCHRETURN 60", "few", "c");
    ADD_FAILURE() << "a third command was started";
  } catch (const BadParameter& refusal) {
    EXPECT_STREQ("too many asynchronous commands running (limit 2); try again later",
                 refusal.reason.in());
  }
  ExpectShutdownEndsTheDriver(rig);
}

// A request of a few hundred bytes whose command nests anys forty deep is refused at
// once, before the ORB decodes it, and does not hold up SHUTDOWN.
TEST(SpecimenBoundsTest, DeeplyNestedAnyIsRefusedBeforeDecoding) {
  DriverRig rig;
  struct Case {
    int depth;
    int replyStatus;  // 0 no exception, 1 user exception, 2 system exception
  };
  // Depth 0 is the plain string command; depth 1 holds no string and is refused by the
  // interpreter with BadParameter; depth 40 never reaches it.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{40, 2}}) {
    SCOPED_TRACE(c.depth);
    const int fd = ConnectLoopback(rig.Port(), 10000);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> request = NestedAnyRequest(RigNames::kServer, c.depth);
    ASSERT_EQ(static_cast<ssize_t>(request.size()),
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    const auto start = Clock::now();
    EXPECT_EQ(c.replyStatus, ReadReplyStatus(fd));
    std::cout << "[ figures ] " << request.size() << "-byte request nesting " << c.depth
              << " anys answered in " << SecondsSince(start) << " s" << std::endl;
    ::close(fd);
  }
  EXPECT_TRUE(rig.WaitForLog("RequestGuard: refused SendCommand from", 10000));
  ExpectShutdownEndsTheDriver(rig);
}

// A hung event channel (a publish in progress, then leaving the channel) cannot keep a
// driver that answered SHUTDOWN running.
TEST(SpecimenBoundsTest, ShutdownEndsTheDriverWhenThePeerHangs) {
  DriverRig rig;
  const pid_t channel = rig.EventServicePid();
  ASSERT_GT(channel, 0);
  ASSERT_EQ(0, ::kill(channel, SIGSTOP));
  std::thread publisher([&] {
    try {
      rig.Send("TELEM Hang HangType HangDomain");
    } catch (const CORBA::Exception&) {
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = Clock::now();
  rig.Send("SHUTDOWN");
  const bool ended = rig.Driver().Wait(15000);
  ::kill(channel, SIGCONT);
  publisher.join();
  ASSERT_TRUE(ended) << "the driver answered SHUTDOWN but kept running";
  std::cout << "[ figures ] SHUTDOWN with a hung channel ended the driver after "
            << SecondsSince(start) << " s" << std::endl;
  // Channel calls time out, so the orderly path normally finishes (status 0); should it
  // not, the watchdog must have ended the driver and said what it waited for.
  const std::string log = rig.Driver().Output();
  if (rig.Driver().ExitStatus() != 0) {
    EXPECT_EQ(3, rig.Driver().ExitStatus());
    EXPECT_TRUE(RegexSearch(log,
                            "ERROR: Specimen: shutdown \\(SHUTDOWN command\\) did not "
                            "finish within [0-9]+ ms; still waiting for "))
        << log;
  }
}

// Termination signals take the same orderly path as SHUTDOWN: the reason is logged,
// pending asynchronous work is interrupted and reported, and the driver exits with 0.
TEST(SpecimenBoundsTest, TerminationSignalsShutDownInOrder) {
  for (const auto& signal :
       {std::make_pair(SIGTERM, "SIGTERM"), std::make_pair(SIGINT, "SIGINT")}) {
    SCOPED_TRACE(signal.second);
    DriverRig rig;
    EXPECT_THROW(rig.Send("ASYNCHRETURN 60", "pending", "p1"), WillCompleteAsynchronously);
    rig.Driver().Signal(signal.first);
    ASSERT_TRUE(rig.Driver().Wait(10000));
    EXPECT_EQ(0, rig.Driver().ExitStatus()) << rig.Driver().ErrorOutput();
    const std::string log = rig.Driver().Output();
    EXPECT_NE(std::string::npos,
              log.find(std::string("Specimen: shutting down (") + signal.second + " received)"))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("requester='pending' transID='p1' interrupted by shutdown; no result "
                       "published"))
        << log;
  }
}

// Connections that send part of a GIOP header and stall, more of them than the driver
// has descriptors, neither keep their descriptors for long nor keep legitimate clients
// from being served.
TEST(SpecimenBoundsTest, StalledConnectionsDoNotStarveClients) {
  struct rlimit saved = {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  if (saved.rlim_max < 2048) {
    GTEST_SKIP() << "needs a hard descriptor limit of at least 2048, have " << saved.rlim_max;
  }
  // The driver (started by the rig) inherits a limit of 1024 descriptors and, where the
  // sanitizers' run-times do not need more, the 3 GB of address space a 32-bit board
  // gives a process: a thread per connection must still leave room for the threads the
  // ORB and the driver start to shut down.
  struct rlimit small = {1024, saved.rlim_max};
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &small));
  struct rlimit savedSpace = {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_AS, &savedSpace));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  struct rlimit boardSpace = {rlim_t{3} << 30, savedSpace.rlim_max};
  ASSERT_EQ(0, ::setrlimit(RLIMIT_AS, &boardSpace));
#endif
  std::unique_ptr<DriverRig> rig;
  try {
    rig.reset(new DriverRig());
  } catch (...) {
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ::setrlimit(RLIMIT_AS, &savedSpace);
    throw;
  }
  struct rlimit large = {saved.rlim_max, saved.rlim_max};
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &large));
  ASSERT_EQ(0, ::setrlimit(RLIMIT_AS, &savedSpace));

  std::vector<int> stalled;
  for (int i = 0; i < 1100; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(rig->Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int fd : stalled) {
    ::send(fd, "GIOP\x01\x02", 6, MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long fdsUnderFlood = OpenDescriptors(rig->Driver().Pid());
  int served = 0;
  std::vector<double> latencies;
  std::string firstFailure;
  for (int i = 0; i < 10; ++i) {
    // A new client process each time: a new connection that must be accepted and served.
    const auto start = Clock::now();
    int status = -1;
    const std::string answer =
        rig->RunCtl({"-ORBclientCallTimeOutPeriod", "20000", "ping", rig->Corbaloc()}, &status);
    latencies.push_back(SecondsSince(start));
    if (status == 0) {
      ++served;
    } else if (firstFailure.empty()) {
      firstFailure = "status " + std::to_string(status) + ": " + answer;
    }
  }
  std::cout << "[ figures ] Ping latency with 1100 stalled connections, 1024 descriptors:";
  for (double latency : latencies) {
    std::cout << " " << latency;
  }
  std::cout << " s; " << served << " of 10 served; driver descriptors at the start "
            << fdsUnderFlood << ", at the end " << OpenDescriptors(rig->Driver().Pid())
            << "; threads " << ProcStatus(rig->Driver().Pid(), "Threads") << std::endl;
  EXPECT_EQ(10, served) << "first failed ping: " << firstFailure.substr(0, 2000)
                        << "\ndriver's error output: "
                        << rig->Driver().ErrorOutput().substr(0, 4000)
                        << "\ndriver's log ends: " << Tail(rig->Driver().Output(), 3000);
  for (int fd : stalled) {
    ::close(fd);
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::cout << "[ figures ] 3 s after the stalled connections closed: driver threads "
            << ProcStatus(rig->Driver().Pid(), "Threads") << ", descriptors "
            << OpenDescriptors(rig->Driver().Pid()) << std::endl;
  ExpectShutdownEndsTheDriver(*rig);
}

// Commands and identifiers over the limits are refused before they are split or
// logged, with texts that say why; the limits themselves are accepted.
class SpecimenLimitsTest : public DriverRigTest {};

TEST_F(SpecimenLimitsTest, OversizedCommandsAreRefusedWithAReason) {
  std::string manyTokens;
  for (int i = 0; i < 1025; ++i) {
    manyTokens += "a ";
  }
  std::string mostTokens = "HELLO";
  for (int i = 1; i < 1024; ++i) {
    mostTokens += " a";
  }
  std::string millionWords;
  millionWords.reserve(2 * 1000 * 1000);
  for (int i = 0; i < 1000 * 1000 - 8; ++i) {
    millionWords += "a ";
  }
  struct Case {
    std::string text;
    std::string requester;
    const char* parameter;  // nullptr: accepted
    const char* reason;
  };
  const Case cases[] = {
      {millionWords, "", "command", "command of 1999984 bytes exceeds the limit of 65536 bytes"},
      {"HELLO " + std::string(64 * 1024 - 6, 'x'), "", nullptr, nullptr},
      {"HELLO " + std::string(64 * 1024 - 5, 'x'), "", "command",
       "command of 65537 bytes exceeds the limit of 65536 bytes"},
      {manyTokens, "", "command", "1025 tokens exceed the limit of 1024 tokens"},
      {mostTokens, "", nullptr, nullptr},
      {"HELLO", std::string(1025, 'r'), "requester",
       "requester of 1025 bytes exceeds the limit of 1024 bytes"},
  };
  const pid_t pid = rig->Driver().Pid();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + "... of " + std::to_string(c.text.size()) + " bytes");
    const long rssBefore = ProcStatus(pid, "VmRSS");
    const std::size_t mark = rig->LogMark();
    if (c.parameter == nullptr) {
      EXPECT_EQ(0u, rig->Send(c.text, c.requester).find("Time="));
      continue;
    }
    try {
      rig->Send(c.text, c.requester);
      ADD_FAILURE() << "accepted";
    } catch (const BadParameter& refusal) {
      EXPECT_STREQ(c.parameter, refusal.parameter.in());
      EXPECT_STREQ(c.reason, refusal.reason.in());
    }
    ASSERT_TRUE(
        rig->WaitForLogAfter(mark, std::string("Specimen::SendCommand: refused: ") + c.reason));
    std::cout << "[ figures ] " << c.text.size() << "-byte command: RSS " << rssBefore << " kB -> "
              << ProcStatus(pid, "VmRSS") << " kB, " << rig->LogSince(mark).size()
              << " bytes of log" << std::endl;
    EXPECT_LT(rig->LogSince(mark).size(), 4096u);
  }
}

// A publish that fails is refused with its reason and logged with the command,
// requester and transaction; an asynchronous command's failure names its requester and
// transaction too.
TEST(SpecimenBoundsTest, FailedPublishIsRefusedAndLoggedWithItsCaller) {
  DriverRig rig;
  // The stopped process answers nothing; a killed one refuses connections at once.
  ASSERT_EQ(0, ::kill(rig.EventServicePid(), SIGKILL));
  struct Case {
    const char* command;
    const char* keyword;
    const char* eventName;
  };
  const Case cases[] = {
      {"TELEM Load LoadType LoadDomain n,long,1", "TELEM", "Load"},
      {"TELEMCHANGE 5", "TELEMCHANGE", RigNames::kTelemChangedEvent},
      {"NFALITERAL Data DataType DataDomain desc content", "NFALITERAL", "Data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::size_t mark = rig.LogMark();
    try {
      rig.Send(c.command, "ops", "t-9");
      ADD_FAILURE() << "reported as published";
    } catch (const BadParameter& refusal) {
      EXPECT_STREQ("event", refusal.parameter.in());
      EXPECT_EQ(0, std::strncmp("not published: ", refusal.reason.in(), 15)) << refusal.reason.in();
    }
    EXPECT_TRUE(rig.WaitForLogAfter(mark, std::string("ERROR: Specimen::SendCommand: ") +
                                              c.keyword + " event '" + c.eventName +
                                              "' for requester='ops' transactionID='t-9' not "
                                              "published: "))
        << rig.LogSince(mark);
  }
  const std::size_t mark = rig.LogMark();
  EXPECT_THROW(rig.Send("ASYNCHRETURN", "ops", "a-1"), WillCompleteAsynchronously);
  EXPECT_TRUE(rig.WaitForLogAfter(
      mark, "ERROR: Specimen::SendCommand_Asynch requester='ops' transID='a-1' caught "))
      << rig.LogSince(mark);
  ExpectShutdownEndsTheDriver(rig);
}

}  // namespace
