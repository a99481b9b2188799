/*
 * Tests the web console at two levels. The Subscriber queue and ParseConsoleOptions are checked
 * in-process; every other test starts the real console binary as a child process and talks to it
 * over loopback with a small hand-written HTTP client. Http() sends one request with "Connection:
 * close", reads until the server closes, and splits the reply into status, head and body. Stream
 * keeps one connection open, gathers its text and scans it for server-sent event lines.
 * WebConsoleApiTest shares one Console across its suite; tests that need other flags, or their own
 * naming service, start a Console of their own.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/herald/tests/EventEncoding.h"
#include "specimen/tests/DriverRig.h"
#include "testing/ChildProcess.h"
#include "testing/FreeTcpPort.h"
#include "testing/NamingService.h"
#include "testing/ScopedTempDir.h"
#include "tools/webconsole/ConsoleOptions.h"
#include "tools/webconsole/EventHub.h"
#include "tools/channels/ChannelPublisher.h"
#include "tools/channels/ResolveChannel.h"

namespace {

using nlohmann::json;
using WebConsole::ConsoleOptions;
using WebConsole::ParseConsoleOptions;
using WebConsole::Subscriber;
using WebConsole::UsageError;

// ---------------------------------------------------------------------------------------
// The stream queue and the command line, without any server.

TEST(SubscriberTest, AFullQueueCountsWhatItDropsAndSaysSoAfterTheEventsItKept) {
  // A bound of 3 and ten events: the expected Take holds the status message and then events 1 to
  // 3, so the status message does not use one of the three slots. Events 4 to 10 are dropped, and
  // 10 − 3 = 7 is reported in the "missed" message that follows the kept events.
  Subscriber subscriber(3);
  subscriber.PushStatus("event: channel\ndata: {}\n\n");
  for (int i = 1; i <= 10; ++i) {
    subscriber.PushEvent("data: " + std::to_string(i) + "\n\n");
  }
  // With a zero wait, Take returns everything queued as one string, in push order, with the missed
  // report last.
  EXPECT_EQ(subscriber.Take(std::chrono::milliseconds(0)),
            "event: channel\ndata: {}\n\n"
            "data: 1\n\ndata: 2\n\ndata: 3\n\n"
            "event: missed\ndata: {\"missed\":7}\n\n");
  // Room again: nothing is missed until the queue fills once more.
  subscriber.PushEvent("data: 11\n\n");
  EXPECT_EQ(subscriber.Take(std::chrono::milliseconds(0)), "data: 11\n\n");
  // The total stays at 7 after the missed message was taken, so it is a running count that Take
  // does not reset.
  EXPECT_EQ(subscriber.MissedTotal(), 7u);
  // An empty queue gives an empty string once the 10 ms wait is over.
  EXPECT_EQ(subscriber.Take(std::chrono::milliseconds(10)), "");
  subscriber.Close();
  // After Close, a pushed event is not delivered: Take is expected to return an empty string, and
  // Closed() reports the state.
  subscriber.PushEvent("data: 12\n\n");
  EXPECT_EQ(subscriber.Take(std::chrono::milliseconds(1000)), "");
  EXPECT_TRUE(subscriber.Closed());
}

// The first argument is the command line without the program name; the second is the page folder
// to use when no flag gives one.
TEST(ConsoleOptionsTest, ListenAddressesAndTokens) {
  const ConsoleOptions defaults = ParseConsoleOptions({}, "/page");
  EXPECT_EQ(defaults.server.address, "127.0.0.1");
  EXPECT_EQ(defaults.server.port, 8080);
  EXPECT_EQ(defaults.server.pageDir, "/page");

  // Any 127.x.x.x address counts as loopback, so no token is needed. Port 0 passes parsing, and
  // repeated --channel flags are kept in order.
  const ConsoleOptions loopback = ParseConsoleOptions(
      {"--listen", "127.0.0.5:0", "--channel", "A", "--channel", "B", "--naming", "127.0.0.1:99"},
      "");
  EXPECT_EQ(loopback.server.address, "127.0.0.5");
  EXPECT_EQ(loopback.channels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(loopback.namingPort, 99);

  // A non-loopback listen address is accepted here only because a token comes with it.
  const ConsoleOptions open =
      ParseConsoleOptions({"--listen", "0.0.0.0:8080", "--token", "s3cret-token"}, "");
  EXPECT_EQ(open.server.token, "s3cret-token");
  // A bracketed IPv6 listen address is stored without its brackets.
  EXPECT_EQ(ParseConsoleOptions({"--listen", "[::1]:81"}, "").server.address, "::1");
  Corvane::Testing::ScopedTempDir dir;
  {
    // Only the first line of a token file is used, and its trailing carriage return is stripped:
    // the expected token is "from-a-file-123".
    std::ofstream(dir.File("token")) << "from-a-file-123\r\nsecond line\n";
    std::ofstream(dir.File("short")) << "abc\n";
  }
  EXPECT_EQ(ParseConsoleOptions({"--listen", "0.0.0.0:1", "--token-file", dir.File("token")}, "")
                .server.token,
            "from-a-file-123");
  // A token from a file must pass the same length rule as --token; an unreadable file is a
  // UsageError too.
  EXPECT_THROW(ParseConsoleOptions({"--token-file", dir.File("short")}, ""), UsageError);
  EXPECT_THROW(ParseConsoleOptions({"--token-file", dir.File("missing")}, ""), UsageError);

  // Each argument list below must throw UsageError on its own; the trailing remarks give the
  // reason for each case.
  const std::vector<std::vector<std::string>> refused = {
      {"--listen", "0.0.0.0:8080"},                   // not loopback, no token
      {"--listen", "192.168.1.2:80"},                 // the same
      {"--listen", "localhost:80"},                   // names are not resolved
      {"--listen", "127.0.0.1"},                      // no port
      {"--listen", "127.0.0.1:70000"},                // port out of range
      {"--naming", "127.0.0.1:0"},                    // no port to reach
      {"--token", "short"},                           // too short to guard anything
      {"--token", "has space in it"},                 // breaks the cookie
      {"--call-timeout", "0"},                        // no bound at all
      {"--queue", "0"},                               // nothing could ever be sent
      {"--channel"},                                  // value missing
      {"--frobnicate", "1"},                          // unknown
  };
  // args[0] is streamed into the failure message so a failing case can be told apart.
  for (const auto& args : refused) {
    EXPECT_THROW(ParseConsoleOptions(args, ""), UsageError) << args[0];
  }
}

// ---------------------------------------------------------------------------------------
// A plain HTTP client on loopback with a time-out on every read.

struct Reply {
  // 0 when the connection failed or the reply was too short to carry a status line.
  int status = 0;
  std::string head;
  // Parsed without exceptions: a body that is not JSON, such as the HTML page, leaves a discarded
  // value, and the raw text stays in `text`.
  json body;
  std::string text;
};

// Returns a connected descriptor, or -1 when the connect fails. A positive receiveBuffer is set
// before connect, so it governs the connection from the start.
int Connect(int port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receiveBuffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  // Every recv and send gives up after 20 s, so a server that stalls fails the test instead of
  // hanging it.
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // Always the loopback interface; only the port varies.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Stops quietly at the first error or zero-byte send; a short send only leads to a failed
// expectation later.
void SendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

// Builds a raw HTTP/1.1 request. "Connection: close" lets the reader treat end of stream as end of
// reply.
std::string Request(const std::string& method, const std::string& target, const std::string& body,
                    const std::vector<std::string>& headers) {
  std::string request = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
  bool hasHost = false;
  for (const std::string& header : headers) {
    request += header + "\r\n";
    // A caller's own Host header replaces the default, which is how the Host-check case sends a
    // non-loopback name.
    hasHost = hasHost || header.rfind("Host:", 0) == 0;
  }
  if (!hasHost) {
    request += "Host: 127.0.0.1\r\n";
  }
  // A POST always carries Content-Length, as "0" when the body is empty; any other method carries
  // it only when there is a body.
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return request + "\r\n" + body;
}

Reply Http(int port, const std::string& method, const std::string& target,
           const std::string& body = "", std::vector<std::string> headers = {}) {
  // The JSON content type is added only when the caller passes no headers, so a case can send a
  // POST with another type.
  if (method == "POST" && headers.empty()) {
    headers.push_back("Content-Type: application/json");
  }
  Reply reply;
  const int fd = Connect(port);
  if (fd < 0) {
    return reply;
  }
  SendAll(fd, Request(method, target, body, headers));
  std::string all;
  char buffer[4096];
  for (;;) {
    // Reads until the server closes, an error occurs, or the 20 s receive time-out expires.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      break;
    }
    all.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t split = all.find("\r\n\r\n");
  // 12 bytes is the shortest text holding "HTTP/1.1 NNN". The code sits at offsets 9 to 11:
  // "HTTP/1.1 404 Not Found" gives 404.
  if (all.size() < 12 || split == std::string::npos) {
    return reply;
  }
  reply.status = std::stoi(all.substr(9, 3));
  reply.head = all.substr(0, split);
  reply.text = all.substr(split + 4);
  reply.body = json::parse(reply.text, nullptr, false);
  return reply;
}

// An open event stream; Until() reads until a predicate holds for the text so far.
class Stream {
 public:
  // When the connect fails, fd stays -1; every later recv then fails at once and the readers
  // return empty-handed.
  Stream(int port, const std::string& target, const std::vector<std::string>& headers = {},
         int receiveBuffer = 0) {
    fd = Connect(port, receiveBuffer);
    if (fd >= 0) {
      SendAll(fd, Request("GET", target, "", headers));
    }
  }
  ~Stream() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // The first "data:" line after `from` holding `needle`, as JSON; null after 20 s.
  json EventWith(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (std::size_t at = text.find("\ndata: ", from); at != std::string::npos;
           at = text.find("\ndata: ", at + 1)) {
        // A data line with no newline yet is incomplete; the scan stops there and waits for more
        // bytes.
        const std::size_t end = text.find('\n', at + 1);
        if (end == std::string::npos) {
          break;
        }
        // 7 is the length of "\ndata: ", so the line is the JSON text alone.
        const std::string line = text.substr(at + 7, end - at - 7);
        if (line.find(needle) != std::string::npos) {
          // Moving `from` past the match makes each call return a later event. Two calls for
          // "\"joined\":true" find two different joins, not the same one twice.
          from = end;
          return json::parse(line, nullptr, false);
        }
      }
      char buffer[4096];
      // A recv can block for up to the 20 s socket time-out, so the deadline is only checked
      // between reads.
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    // A JSON null means the time ran out or the stream ended; callers test is_null().
    return nullptr;
  }
  // Reads until `done` holds for the text so far; false after 30 s or at the end.
  bool ReadUntil(const std::function<bool(const std::string&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(text)) {
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // The deadline is checked only after a recv returns, so a quiet stream can run up to the
      // socket time-out past it.
      if (n <= 0 || std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& Text() const { return text; }

 private:
  // The socket, or -1; closed by the destructor.
  int fd = -1;
  // Everything received so far, kept whole so the scans and Text() see all of it.
  std::string text;
  // Offset in `text` where EventWith starts its next search.
  std::size_t from = 0;
};

// The real console against the rig's naming service and channel.
class Console {
 public:
  // Uses the rig's naming port and channel name.
  explicit Console(const DriverRig& rig, const std::vector<std::string>& extra = {})
      : Console(rig.Naming().Port(), RigNames::kChannel, extra) {}
  Console(int namingPort, const std::string& channel, const std::vector<std::string>& extra) {
    // Port 0 lets the system choose; the console prints its port in the "serving" line, which is
    // parsed below. The one-second call time-out bounds each driver call, and the 504 test relies
    // on it.
    std::vector<std::string> argv = {WEBCONSOLE_BINARY,
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--naming",
                                     "127.0.0.1:" + std::to_string(namingPort),
                                     "--channel",
                                     channel,
                                     "--call-timeout",
                                     "1000"};
    // Extra flags go after the fixed ones.
    argv.insert(argv.end(), extra.begin(), extra.end());
    process = std::make_unique<Corvane::Testing::ChildProcess>(argv);
    const std::string marker = "serving http://127.0.0.1:";
    if (!process->WaitForOutput(marker, 20000)) {
      throw std::runtime_error("the console did not start: " + process->ErrorOutput());
    }
    const std::string out = process->Output();
    port = std::stoi(out.substr(out.find(marker) + marker.size()));
  }
  // The console ends cleanly on TERM: status 0 and nothing on its error output (where
  // a sanitizer build reports what it found).
  ~Console() {
    // The console's main thread blocks TERM and waits for it with sigwait, so this signal starts
    // its ordered shutdown of the server and the hub.
    process->Signal(SIGTERM);
    if (!process->Wait(15000)) {
      ADD_FAILURE() << "the console did not end on TERM";
      return;
    }
    EXPECT_EQ(process->ExitStatus(), 0) << process->ErrorOutput();
    // Empty error output also rules out any error line the console prints itself.
    EXPECT_EQ(process->ErrorOutput(), "");
  }
  int Port() const { return port; }
  // Waits until the console's log (standard output) holds `text`.
  bool WaitForLog(const std::string& text, int timeoutMs) {
    return process->WaitForOutput(text, timeoutMs);
  }

 private:
  std::unique_ptr<Corvane::Testing::ChildProcess> process;
  int port = 0;
};

// SetUp creates the shared console on the first test, after the base SetUp has run, because
// Console reads the rig. TearDownTestSuite deletes it before the base suite teardown runs.
class WebConsoleApiTest : public DriverRigTest {
 protected:
  void SetUp() override {
    DriverRigTest::SetUp();
    if (console == nullptr) {
      console = new Console(*rig);
    }
  }
  static void TearDownTestSuite() {
    delete console;
    console = nullptr;
    DriverRigTest::TearDownTestSuite();
  }
  // Only valid after SetUp has created the console.
  static int Port() { return console->Port(); }
  static Console* console;
};

Console* WebConsoleApiTest::console = nullptr;

// Returns a pointer into `list`, valid only while `list` lives, or null when no entry has that
// name. An entry without a name compares as "".
const json* FindDriver(const json& list, const std::string& name) {
  for (const json& entry : list) {
    if (entry.value("name", "") == name) {
      return &entry;
    }
  }
  return nullptr;
}

TEST_F(WebConsoleApiTest, ListsTheDriversOfTheNamingServiceWithTheirAttributes) {
  const Reply list = Http(Port(), "GET", "/api/drivers");
  ASSERT_EQ(list.status, 200) << list.text;
  ASSERT_TRUE(list.body.is_array()) << list.text;
  // The channel and the channel factory are bound too, but are no drivers.
  ASSERT_EQ(list.body.size(), 1u) << list.text;
  const json* driver = FindDriver(list.body, RigNames::kServer);
  ASSERT_NE(driver, nullptr) << list.text;
  EXPECT_TRUE((*driver)["answering"].get<bool>());
  // A positive ping together with answering=true shows the driver was actually called.
  EXPECT_GT((*driver)["ping"].get<double>(), 0);
  EXPECT_EQ((*driver)["attributes"]["boardID"], RigNames::kBoardID);
  EXPECT_EQ((*driver)["attributes"]["taskID"], RigNames::kTaskID);

  // Asking for one driver gives richer attributes than the list, such as version structures and
  // the enable state.
  const Reply one = Http(Port(), "GET", "/api/drivers/Specimen");
  ASSERT_EQ(one.status, 200) << one.text;
  const json& attributes = one.body["attributes"];
  EXPECT_TRUE(attributes["softwareVersion"]["versionText"].is_string()) << one.text;
  EXPECT_TRUE(attributes["hardwareVersion"]["major"].is_number()) << one.text;
  EXPECT_EQ(attributes["description"], "sample sensor for tests");
  EXPECT_TRUE(attributes["enableState"].get<std::string>().rfind("ES_", 0) == 0) << one.text;
}

// A command whose driver raises an exception still gets status 200; the exception's name,
// parameter and reason come back under "exception".
TEST_F(WebConsoleApiTest, CommandsGiveTheResultOrTheDriversException) {
  const Reply done = Http(Port(), "POST", "/api/drivers/Specimen/command",
                          R"({"command":"TELEM Probe Telemetry Specimen t,double,1.5"})");
  ASSERT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(done.body["result"]["type"], "string") << done.text;

  const Reply refused = Http(Port(), "POST", "/api/drivers/Specimen/command",
                             R"({"command":"THROWBAD and more","requester":"me"})");
  ASSERT_EQ(refused.status, 200) << refused.text;
  EXPECT_EQ(refused.body["exception"]["name"], "BadParameter") << refused.text;
  EXPECT_EQ(refused.body["exception"]["parameter"], "command") << refused.text;
  EXPECT_FALSE(refused.body["exception"]["reason"].get<std::string>().empty());

  // gps-note answers {"done":true} when it succeeds.
  const Reply note = Http(Port(), "POST", "/api/drivers/Specimen/gps-note",
                          R"({"time":1700000000,"valid":true,"latitude":47.5,"longitude":-122.25})");
  EXPECT_EQ(note.status, 200) << note.text;
  EXPECT_EQ(note.body["done"], true) << note.text;
}

// Every refusal must be a JSON object whose "error" text contains the case's phrase, not just
// carry the right status.
TEST_F(WebConsoleApiTest, BadInputGetsA4xxWithAJsonErrorSayingWhy) {
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    std::vector<std::string> headers;
    int status;
    const char* says;
  };
  const std::string asJson = "Content-Type: application/json";
  // Covers, in turn: body parsing and field types, the media type, the Origin check, the size
  // limit, unknown drivers and actions, wrong methods, percent escapes, control characters,
  // unknown routes and channels, page paths outside the page folder, and a non-loopback Host
  // without a token.
  const Case cases[] = {
      {"POST", "/api/drivers/Specimen/command", "{\"command\":", {asJson}, 400, "not valid JSON"},
      {"POST", "/api/drivers/Specimen/command", "[1,2]", {asJson}, 400, "JSON object"},
      {"POST", "/api/drivers/Specimen/command", "{}", {asJson}, 400, "\"command\" is missing"},
      {"POST", "/api/drivers/Specimen/command", "{\"command\":5}", {asJson}, 400, "must be a string"},
      {"POST", "/api/drivers/Specimen/command", "{\"command\":\"a\\u0000b\"}", {asJson}, 400, "NUL"},
      {"POST", "/api/drivers/Specimen/command", "{\"command\":\"x\",\"requester\":[]}", {asJson}, 400,
       "\"requester\" must be a string"},
      {"POST", "/api/drivers/Specimen/power-off", "{\"delay\":-1}", {asJson}, 400, "out of range"},
      {"POST", "/api/drivers/Specimen/power-off", "{\"delay\":1.5}", {asJson}, 400, "integer"},
      {"POST", "/api/drivers/Specimen/gps-note", "{\"time\":0,\"valid\":1,\"latitude\":0,\"longitude\":0}",
       {asJson}, 400, "\"valid\""},
      {"POST", "/api/drivers/Specimen/gps-note",
       "{\"time\":0,\"valid\":true,\"latitude\":91,\"longitude\":0}", {asJson}, 400, "out of range"},
      {"POST", "/api/drivers/Specimen/command", "{\"command\":\"PING\"}", {"Content-Type: text/plain"},
       415, "application/json"},
      {"POST", "/api/drivers/Specimen/command", "{\"command\":\"PING\"}",
       {asJson, "Origin: http://evil.example"}, 403, "origin"},
      {"POST", "/api/drivers/Specimen/command", std::string(70000, ' '), {asJson}, 413, "exceeds"},
      {"POST", "/api/drivers/Nobody/command", "{\"command\":\"PING\"}", {asJson}, 404, "no driver named"},
      {"POST", "/api/drivers/SpecimenChannel/command", "{\"command\":\"PING\"}", {asJson}, 404,
       "not a driver"},
      {"POST", "/api/drivers/Specimen/explode", "{}", {asJson}, 404, "no such driver action"},
      {"GET", "/api/drivers/Specimen/command", "", {}, 405, "POST"},
      {"POST", "/api/drivers", "{}", {asJson}, 405, "GET"},
      {"GET", "/api/drivers/Spec%zzimen", "", {}, 400, "percent escape"},
      {"GET", "/api/drivers/Spec%00imen", "", {}, 400, "percent escape"},
      {"GET", "/api/drivers/Spec%0Aimen", "", {}, 400, "control character"},
      {"GET", "/api/nothing", "", {}, 404, "no such API route"},
      {"GET", "/api/channels/Elsewhere/events", "", {}, 404, "does not watch"},
      {"GET", "/../../etc/passwd", "", {}, 404, "no such page"},
      {"GET", "/api/drivers", "", {"Host: attacker.example:8080"}, 403, "loopback"},
  };
  // A wrong status is an EXPECT so every case runs. A reply that is not a JSON object ends the
  // test, because the phrase check after it would mean nothing.
  for (const Case& c : cases) {
    const Reply reply = Http(Port(), c.method, c.target, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << c.body.substr(0, 60)
                                      << " -> " << reply.text;
    ASSERT_TRUE(reply.body.is_object()) << c.target << " -> " << reply.text;
    EXPECT_NE(reply.body.value("error", "").find(c.says), std::string::npos)
        << c.target << " -> " << reply.text;
  }
}

// The raw request has no method or version; the reply is read until the server closes. A later
// normal request shows the console still serves.
TEST_F(WebConsoleApiTest, ARequestThatIsNoHttpGets400AndTheConsoleGoesOn) {
  const int fd = Connect(Port());
  ASSERT_GE(fd, 0);
  SendAll(fd, std::string("\x01\x02 not http at all\r\n\r\n"));
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The reply must start with a proper status line even though the request had none.
  EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("{\"error\":\"malformed HTTP request"), std::string::npos) << answer;
  EXPECT_EQ(Http(Port(), "GET", "/api/channels").status, 200);
}

TEST_F(WebConsoleApiTest, StreamsEveryChannelEventAsJsonWithTypedFields) {
  // The stream is opened before the command is sent, so the event cannot arrive before the client
  // listens.
  Stream stream(Port(), "/api/channels/SpecimenChannel/events");
  // The stream opens with the channel's state; events come after it.
  ASSERT_FALSE(stream.EventWith("\"joined\":true").is_null()) << stream.Text();
  // Each field is written as name,type,value. The string holding markup must come back verbatim as
  // a JSON string.
  const Reply sent = Http(
      Port(), "POST", "/api/drivers/Specimen/command",
      R"({"command":"TELEM Probe Telemetry Specimen temp,double,21.5 count,long,-7 ok,bool,true note,string,<script>alert(1)</script>"})");
  ASSERT_EQ(sent.status, 200) << sent.text;
  const json event = stream.EventWith("\"name\":\"Probe\"");
  ASSERT_TRUE(event.is_object()) << stream.Text();
  EXPECT_EQ(event["type"], "Telemetry");
  EXPECT_EQ(event["domain"], "Specimen");
  // Each event carries an unsigned sequence number; the slow-client test relies on it to check
  // order.
  EXPECT_TRUE(event["seq"].is_number_unsigned());
  // The driver puts its generator address and last position before the given fields.
  const json expected = json::parse(R"([
      {"name":"GeneratorAddress","type":"ushort","value":258},
      {"name":"Latitude","type":"double","value":0.0},
      {"name":"Longitude","type":"double","value":0.0},
      {"name":"temp","type":"double","value":21.5},
      {"name":"count","type":"long","value":-7},
      {"name":"ok","type":"bool","value":true},
      {"name":"note","type":"string","value":"<script>alert(1)</script>"}])");
  EXPECT_EQ(event["fields"], expected) << event.dump();
  // The content type is in the response head, which Text() also holds.
  EXPECT_NE(stream.Text().find("Content-Type: text/event-stream"), std::string::npos);
}

// An event whose anys nest too deep, pushed into the channel by anyone, is dropped before
// it is decoded and said so in the log; the stream goes on with the next event.
TEST_F(WebConsoleApiTest, ADeepEventIsDroppedAndTheStreamGoesOn) {
  Stream stream(Port(), "/api/channels/SpecimenChannel/events");
  ASSERT_FALSE(stream.EventWith("\"joined\":true").is_null()) << stream.Text();
  // NestedString(12, "x") builds a string value wrapped in nested anys. It is written straight to
  // the channel, bypassing the driver.
  Corvane::Herald::CdrEncoder deep;
  Corvane::Herald::WriteEventAny(deep, "deep", {{"b", Corvane::Herald::NestedString(12, "x")}});
  ASSERT_EQ(rig->PushEncodedAny(deep.Bytes()).status, 0);
  // The "after" event, pushed once the deep one is gone, shows the stream went on. No "deep"
  // anywhere in the text shows the dropped event never reached the stream.
  ASSERT_TRUE(rig->Barrier("after"));
  ASSERT_FALSE(stream.EventWith("\"name\":\"after\"").is_null()) << stream.Text();
  EXPECT_EQ(stream.Text().find("deep"), std::string::npos) << stream.Text();
  // The log line comes from the IncomingEventCheck report that main sends to standard output with
  // the "webconsole: " prefix.
  EXPECT_TRUE(console->WaitForLog("webconsole: IncomingEventCheck: refused push from", 20000));
}

// The counts of a stream's text: event messages, the missed ones announced, and
// whether the events' sequence numbers only go up.
struct StreamCounts {
  long events = 0;
  long missed = 0;
  bool ordered = true;
};

// An "event: " line marks the next data line as a named message: a "missed" count, or channel
// state, which is ignored. A data line with no name before it and a "seq" counts as an event.
StreamCounts Count(const std::string& text) {
  StreamCounts counts;
  std::istringstream lines(text);
  std::string line;
  bool announced = false;
  // Starts at 0 and sequence numbers must rise strictly, so a first seq of 0 would count as out of
  // order.
  unsigned long long lastSeq = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("event: ", 0) == 0) {
      announced = true;
      continue;
    }
    if (line.rfind("data: ", 0) != 0) {
      continue;
    }
    const json data = json::parse(line.substr(6), nullptr, false);
    if (announced && data.contains("missed")) {
      counts.missed += data["missed"].get<long>();
    } else if (!announced && data.contains("seq")) {
      ++counts.events;
      const auto seq = data["seq"].get<unsigned long long>();
      counts.ordered = counts.ordered && seq > lastSeq;
      lastSeq = seq;
    }
    // The mark applies to one data line only.
    announced = false;
  }
  return counts;
}

// A queue of 8 and a 4 KiB receive buffer, with the client reading nothing until all 3000 events
// are published. The console's queue and the socket buffers fill, so most events must be dropped
// and counted.
TEST_F(WebConsoleApiTest, ASlowClientIsToldHowManyEventsItMissed) {
  Console small(*rig, {"--queue", "8"});
  // A client that reads nothing while the flood comes, with a small receive buffer.
  Stream slow(small.Port(), "/api/channels/SpecimenChannel/events", {}, 4096);
  ASSERT_FALSE(slow.EventWith("\"joined\":true").is_null()) << slow.Text();

  // The publisher uses the test's own ORB and finds the channel through the rig's naming service.
  const std::string namingLoc = rig->Naming().Corbaloc();
  CORBA::Object_var namingObject = TestOrb()->string_to_object(namingLoc.c_str());
  CosEventChannelAdmin::EventChannel_var channel =
      Corvane::Channels::ResolveChannel(namingObject.in(), RigNames::kChannel, "");
  Corvane::Channels::ChannelPublisher publisher(channel);
  constexpr long kEvents = 3000;
  for (long i = 0; i < kEvents; ++i) {
    CosNotification::StructuredEvent event =
        Corvane::Channels::MakeStructuredEvent("Load", "Telemetry", "Flood");
    CORBA::Any value;
    // 200 bytes of padding per event fill the socket buffers after few events.
    value <<= std::string(200, 'x').c_str();
    Corvane::Channels::AddField(event, "padding", value);
    publisher.Push(event);
  }
  // It gets what fitted, then the count of what it missed: nothing is lost without
  // being accounted for, and the order holds.
  ASSERT_TRUE(slow.ReadUntil([&](const std::string& t) {
    const StreamCounts c = Count(t);
    return c.events + c.missed >= kEvents;
  })) << Count(slow.Text()).events << " + " << Count(slow.Text()).missed;
  const StreamCounts counts = Count(slow.Text());
  EXPECT_GT(counts.missed, 0);
  EXPECT_EQ(counts.events + counts.missed, kEvents);
  EXPECT_TRUE(counts.ordered);
}

TEST_F(WebConsoleApiTest, ADriverThatDoesNotAnswerGets504WithinTheCallTimeOut) {
  // SIGSTOP freezes the driver process, so each call to it hangs until the console's one-second
  // call time-out.
  rig->Driver().Signal(SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  const Reply command = Http(Port(), "POST", "/api/drivers/Specimen/command",
                             R"({"command":"TELEM Late Telemetry Specimen t,long,1"})");
  // Showing one driver gives 504. Listing still gives 200, with answering=false for the frozen
  // driver.
  const Reply one = Http(Port(), "GET", "/api/drivers/Specimen");
  const Reply list = Http(Port(), "GET", "/api/drivers");
  const auto took = std::chrono::steady_clock::now() - start;
  // The driver is resumed before any ASSERT below can return early, so a failure does not leave it
  // stopped for the remaining tests.
  rig->Driver().Signal(SIGCONT);

  EXPECT_EQ(command.status, 504) << command.text;
  EXPECT_NE(command.body.value("error", "").find("did not answer in time"), std::string::npos)
      << command.text;
  EXPECT_EQ(one.status, 504) << one.text;
  ASSERT_EQ(list.status, 200) << list.text;
  const json* driver = FindDriver(list.body, RigNames::kServer);
  ASSERT_NE(driver, nullptr) << list.text;
  EXPECT_FALSE((*driver)["answering"].get<bool>()) << list.text;
  // Three calls, each bounded by the console's one-second call time-out (the client
  // itself would give up after 20 s per request).
  EXPECT_LT(took, std::chrono::seconds(15));

  // Back to normal once the driver runs again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  Reply again;
  // Calls can fail for a moment after SIGCONT, so this polls for up to 20 s.
  do {
    again = Http(Port(), "GET", "/api/drivers/Specimen");
  } while (again.status != 200 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(again.status, 200) << again.text;
}

TEST_F(WebConsoleApiTest, WithATokenEveryRequestMustCarryIt) {
  // A console of its own, because the shared one runs without a token.
  Console guarded(*rig, {"--token", "open-sesame-42"});
  EXPECT_EQ(Http(guarded.Port(), "GET", "/api/drivers").status, 401);
  // The page itself is guarded, not only the API.
  EXPECT_EQ(Http(guarded.Port(), "GET", "/").status, 401);
  EXPECT_EQ(Http(guarded.Port(), "GET", "/api/drivers", "", {"Authorization: Bearer wrong-token-00"})
                .status,
            401);
  EXPECT_EQ(Http(guarded.Port(), "GET", "/api/drivers", "", {"Authorization: Bearer open-sesame-42"})
                .status,
            200);
  // The page is opened once with ?token=; the cookie it gets carries the token after that.
  const Reply page = Http(guarded.Port(), "GET", "/?token=open-sesame-42");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("webconsole_token=open-sesame-42; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos)
      << page.head;
  EXPECT_EQ(Http(guarded.Port(), "GET", "/api/channels", "", {"Cookie: webconsole_token=open-sesame-42"})
                .status,
            200);
  // With a token the Host header may name any address.
  EXPECT_EQ(Http(guarded.Port(), "GET", "/api/channels", "",
                 {"Host: payload.example", "Authorization: Bearer open-sesame-42"})
                .status,
            200);
}

// The page comes from the page folder, and /dygraphs/ from the installed dygraphs folder. A path
// that climbs out of that folder gets 404.
TEST_F(WebConsoleApiTest, ServesThePageAndDygraphs) {
  const Reply page = Http(Port(), "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Content-Security-Policy"), std::string::npos);
  EXPECT_NE(page.text.find("console.js"), std::string::npos);
  const Reply dygraphs = Http(Port(), "GET", "/dygraphs/dygraph.min.js");
  EXPECT_EQ(dygraphs.status, 200) << "is libjs-dygraphs installed?";
  EXPECT_NE(dygraphs.head.find("text/javascript"), std::string::npos);
  EXPECT_EQ(Http(Port(), "GET", "/dygraphs/../../../etc/passwd").status, 404);
}

// omniEvents killed and started again on its port and log folder (so the channel comes
// back): the console notices, joins again, and the open stream goes on.
TEST(WebConsoleChannelTest, TheStreamGoesOnWhenTheChannelRestarts) {
  using Corvane::Testing::ChildProcess;
  using Corvane::Testing::RunProgram;
  // A naming service of its own, separate from the rig, so the channel process can be killed
  // without harming other tests.
  Corvane::Testing::NamingService naming;
  Corvane::Testing::ScopedTempDir logs("omnievents");
  const int port = Corvane::Testing::FreeTcpPort();
  // Polls the naming service every 50 ms for the channel factory, up to 15 s or until the process
  // exits. Reusing the same port and log folder lets a restarted omniEvents serve the same channel
  // reference.
  const auto startChannel = [&] {
    auto process = std::make_unique<ChildProcess>(std::vector<std::string>{
        "omniEvents", "-f", "-p", std::to_string(port), "-l", logs.Path(), "-ORBendPointPublish",
        "giop:tcp:127.0.0.1:" + std::to_string(port), "-ORBInitRef", naming.InitRef()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int status = -1;
    while (status != 0 && std::chrono::steady_clock::now() < deadline && process->Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      naming.NameClient("resolve", "EventChannelFactory", &status);
    }
    EXPECT_EQ(status, 0) << "omniEvents did not come up: " << process->ErrorOutput();
    return process;
  };
  // Publishes one event through the event tool, so the event comes from a separate process.
  const auto publish = [&](const std::string& name) {
    int status = -1;
    RunProgram({EVENTTOOL_BINARY, "--naming", "127.0.0.1:" + std::to_string(naming.Port()), "send",
                "Restarting", "--name", name, "--type", "T", "--domain", "D", "x,long,1",
                "-ORBendPoint", "giop:tcp:127.0.0.1:"},
               &status, 15000);
    EXPECT_EQ(status, 0) << "eventtool could not publish " << name;
  };

  auto channel = startChannel();
  int status = -1;
  // eventc creates the "Restarting" channel before the console starts watching it.
  RunProgram({"eventc", "-n", "Restarting", "-ORBInitRef", naming.InitRef(), "-ORBendPoint",
              "giop:tcp:127.0.0.1:"},
             &status, 15000);
  ASSERT_EQ(status, 0) << "eventc failed";
  Console console(naming.Port(), "Restarting", {});
  Stream stream(console.Port(), "/api/channels/Restarting/events");
  ASSERT_FALSE(stream.EventWith("\"joined\":true").is_null()) << stream.Text();
  publish("before");
  ASSERT_FALSE(stream.EventWith("\"name\":\"before\"").is_null()) << stream.Text();

  // After the kill the stream reports joined=false. After the restart it reports joined=true
  // again, and a newly published event still arrives on the same open stream.
  channel->Signal(SIGKILL);
  ASSERT_TRUE(channel->Wait(5000));
  ASSERT_FALSE(stream.EventWith("\"joined\":false").is_null()) << stream.Text();
  channel = startChannel();
  ASSERT_FALSE(stream.EventWith("\"joined\":true").is_null()) << stream.Text();
  publish("after");
  ASSERT_FALSE(stream.EventWith("\"name\":\"after\"").is_null()) << stream.Text();
}

}  // namespace
