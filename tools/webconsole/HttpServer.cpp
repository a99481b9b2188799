/*
 * A thread-per-connection HTTP/1.1 server built on Beast parsers over blocking sockets. Accept
 * polls the listening socket in 100 ms slices, reaps finished connection threads, refuses
 * connections beyond maxConnections with a fixed 503, and starts Serve for each accepted socket.
 * Serve reads each request through TimedStream and applies either the token check or the loopback
 * Host check. It then turns GET /api/channels/NAME/events into a long-lived SSE stream fed by a
 * Subscriber, or passes the request to Route, which serves the page files or dispatches API calls.
 * Stop sets the shared flag that every poll loop checks, then joins all threads.
 */
#include "tools/webconsole/HttpServer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "tools/webconsole/ConsoleJson.h"
#include "tools/webconsole/DriverApi.h"
#include "tools/webconsole/EventHub.h"

namespace WebConsole {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

// The slice length sets how often every loop notices Stop; time-outs are counted in these slices,
// so 30000 ms means 300 polls.
constexpr int kSliceMs = 100;
constexpr int kReadTimeoutMs = 30000;   // a request's bytes, or an idle keep-alive
constexpr int kWriteTimeoutMs = 10000;  // a client that takes nothing for this long is dropped
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr auto kHeartbeat = std::chrono::seconds(15);
constexpr int kStreamSendBuffer = 64 * 1024;

// A blocking socket seen as a Beast stream whose reads and writes give up after a
// time-out or when the server stops, so no connection thread can be held forever.
class TimedStream {
 public:
  // Holds a reference to the server's stopping flag, so the stream must not outlive the server.
  TimedStream(int fdIn, const std::atomic<bool>& stoppingIn) : fd(fdIn), stopping(stoppingIn) {}

  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    // Beast's synchronous stream concepts need both overloads. The throwing ones are used by
    // boost::asio::write and http::write in Serve, so a write that times out ends the connection
    // through the exception handler in the connection thread.
    return Transfer(buffers, ec, POLLIN, kReadTimeoutMs);
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) {
      throw boost::system::system_error(ec);
    }
    return n;
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    return Transfer(buffers, ec, POLLOUT, kWriteTimeoutMs);
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) {
      throw boost::system::system_error(ec);
    }
    return n;
  }

 private:
  template <typename Buffers>
  std::size_t Transfer(const Buffers& buffers, boost::system::error_code& ec, short event,
                       int timeoutMs) {
    // Only the first non-empty buffer is used, which read_some and write_some allow because they
    // may transfer less than asked. An all-empty sequence returns 0 with no error, as the stream
    // concepts require.
    ec = {};
    auto buffer = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    while (buffer != end && boost::asio::buffer_size(*buffer) == 0) {
      ++buffer;
    }
    if (buffer == end) {
      return 0;
    }
    for (int waited = 0;; waited += kSliceMs) {
      if (stopping) {
        ec = boost::asio::error::operation_aborted;
        return 0;
      }
      if (waited >= timeoutMs) {
        ec = boost::asio::error::timed_out;
        return 0;
      }
      // A poll time-out or EINTR just spends one slice; any other poll error ends the transfer
      // with that errno.
      pollfd entry{fd, event, 0};
      const int ready = ::poll(&entry, 1, kSliceMs);
      if (ready < 0 && errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
      if (ready <= 0) {
        continue;
      }
      // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE and
      // killing the process.
      const ssize_t n =
          event == POLLIN
              ? ::recv(fd, const_cast<void*>(static_cast<const void*>((*buffer).data())),
                       (*buffer).size(), 0)
              : ::send(fd, (*buffer).data(), (*buffer).size(), MSG_NOSIGNAL);
      if (n > 0) {
        return static_cast<std::size_t>(n);
      }
      // recv returning 0 means the peer closed its side, which is reported as eof.
      if (n == 0) {
        ec = boost::asio::error::eof;
        return 0;
      }
      // EAGAIN and EINTR are retried inside the same time budget, since poll can report readiness
      // that recv or send then does not find.
      if (errno != EAGAIN && errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  int fd;
  const std::atomic<bool>& stopping;
};

// An empty setCookie means no Set-Cookie header is sent.
struct Reply {
  http::status status = http::status::ok;
  std::string contentType = "application/json";
  std::string body;
  std::string setCookie;
};

Reply JsonReply(int status, const nlohmann::json& value) {
  Reply reply;
  reply.status = static_cast<http::status>(status);
  reply.body = Dump(value) + "\n";
  return reply;
}

Reply Error(int status, const std::string& message) {
  return JsonReply(status, {{"error", message}});
}

// Compares without an early exit, so the time taken tells nothing about the token.
bool ConstantTimeEqual(const std::string& given, const std::string& secret) {
  if (secret.empty() || given.size() != secret.size()) {
    return false;
  }
  unsigned char diff = 0;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return diff == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; false for a broken escape or an encoded NUL.
bool Decode(const std::string& in, std::string& out, bool plusIsSpace) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      if (i + 2 >= in.size()) {
        return false;
      }
      const int high = HexValue(in[i + 1]);
      const int low = HexValue(in[i + 2]);
      if (high < 0 || low < 0 || (high == 0 && low == 0)) {
        return false;
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (plusIsSpace && in[i] == '+') {
      out += ' ';
    } else {
      out += in[i];
    }
  }
  return true;
}

// Always returns at least one part: "" gives [""], "a//b" gives ["a","","b"], and a trailing
// separator gives a trailing empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) {
      return parts;
    }
    start = end + 1;
  }
}

// Returns the first pair whose decoded name matches and that has an '='. A pair with a broken
// escape is skipped and later pairs are still tried. For example, "a=1&token=x%20y" gives "x y".
// An absent key gives "".
std::string QueryValue(const std::string& query, const std::string& key) {
  for (const std::string& pair : Split(query, '&')) {
    const std::size_t equals = pair.find('=');
    std::string name;
    if (Decode(pair.substr(0, equals), name, true) && name == key && equals != std::string::npos) {
      std::string value;
      if (Decode(pair.substr(equals + 1), value, true)) {
        return value;
      }
    }
  }
  return "";
}

// Only leading spaces are trimmed. The '=' is part of the prefix compared, so "webconsole_token"
// does not match a cookie named "webconsole_token2". The value is returned without decoding.
std::string CookieValue(const std::string& header, const std::string& key) {
  for (std::string pair : Split(header, ';')) {
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.compare(0, key.size() + 1, key + "=") == 0) {
      return pair.substr(key.size() + 1);
    }
  }
  return "";
}

// A driver or channel name from the path: decoded, not empty, no control characters.
std::string PathName(const std::string& segment) {
  std::string name;
  if (!Decode(segment, name, false)) {
    throw ApiError(400, "the name in the path has a bad percent escape");
  }
  if (name.empty() || name.size() > 255) {
    throw ApiError(400, "the name in the path must have 1 to 255 characters");
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw ApiError(400, "the name in the path holds a control character");
    }
  }
  return name;
}

// Reads the whole file in binary. The file counts as read when the stream is still good or has
// reached its end.
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  out = text.str();
  return static_cast<bool>(in) || in.eof();
}

std::string HostPart(std::string host) {
  if (!host.empty() && host[0] == '[') {
    return host.substr(0, host.find(']') + 1);
  }
  return host.substr(0, host.find(':'));
}

// "[::1]" is matched here because make_address does not accept the brackets. An empty Host header
// is never loopback, so it gets 403.
bool LoopbackHost(const std::string& hostHeader) {
  const std::string host = HostPart(hostHeader);
  if (host == "localhost" || host == "[::1]") {
    return true;
  }
  return IsLoopback(host);
}

// A file that cannot be opened becomes a JSON 404, not an empty page.
Reply FileReply(const std::string& path, const std::string& contentType) {
  Reply reply;
  if (!ReadFile(path, reply.body)) {
    return Error(404, "no such file");
  }
  reply.contentType = contentType;
  return reply;
}

// The type is chosen by suffix alone; anything else is sent as octet-stream, which the nosniff
// header keeps browsers from reinterpreting.
std::string ContentTypeOf(const std::string& name) {
  const auto ends = [&](const char* suffix) {
    const std::string s(suffix);
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  return "application/octet-stream";
}

// An empty body counts as {}, so power-on works with no body. Parsing with exceptions disabled
// returns a discarded value, which is turned into 400 here.
nlohmann::json ParseBody(const std::string& body) {
  if (body.empty()) {
    return nlohmann::json::object();
  }
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    throw ApiError(400, "the request body is not valid JSON");
  }
  if (!parsed.is_object()) {
    throw ApiError(400, "the request body must be a JSON object");
  }
  return parsed;
}

// Page paths are only looked up in fixed tables and never joined onto a directory, so a target
// such as "/../x" simply gets 404.
Reply Route(DriverApi& api, EventHub& hub, const ServerSettings& settings, http::verb method,
            const std::string& path, const std::string& body, const std::string& contentType,
            const std::string& origin, const std::string& host) {
  try {
    if (path.rfind("/api/", 0) != 0) {
      if (method != http::verb::get) {
        return Error(405, "only GET serves the page");
      }
      static const std::map<std::string, std::string> kPage = {
          {"/", "index.html"}, {"/index.html", "index.html"},
          {"/console.js", "console.js"}, {"/console.css", "console.css"}};
      const auto page = kPage.find(path);
      if (page != kPage.end()) {
        return FileReply(settings.pageDir + "/" + page->second, ContentTypeOf(page->second));
      }
      static const char* const kDygraphs[] = {"dygraph.min.js", "dygraph.min.css", "dygraph.js",
                                              "dygraph.css"};
      for (const char* file : kDygraphs) {
        if (path == std::string("/dygraphs/") + file) {
          return FileReply(settings.dygraphsDir + "/" + file, ContentTypeOf(file));
        }
      }
      return Error(404, "no such page");
    }

    // Dropping the 5 characters of "/api/" turns "/api/drivers/x/command" into
    // ["drivers","x","command"]. A trailing slash adds an empty segment, which PathName rejects
    // with 400.
    std::vector<std::string> parts = Split(path.substr(5), '/');
    const bool get = method == http::verb::get;
    const bool post = method == http::verb::post;
    if (post) {
      // Only a script of the console's own page can send JSON here: a form of another
      // site cannot set this content type, and a browser names the page's origin.
      if (contentType.substr(0, contentType.find(';')) != "application/json") {
        return Error(415, "a POST body must be sent as application/json");
      }
      if (!origin.empty() && origin != "http://" + host && origin != "https://" + host) {
        return Error(403, "requests from another origin are refused");
      }
    }
    if (parts.size() == 1 && parts[0] == "drivers") {
      return get ? JsonReply(200, api.List()) : Error(405, "use GET");
    }
    if (parts.size() == 1 && parts[0] == "channels") {
      return get ? JsonReply(200, hub.Channels()) : Error(405, "use GET");
    }
    if (parts.size() == 2 && parts[0] == "drivers") {
      return get ? JsonReply(200, api.Describe(PathName(parts[1]))) : Error(405, "use GET");
    }
    // An unknown action gets 404 before the method is checked. The last branch can only be
    // gps-note because the table allows just four actions.
    if (parts.size() == 3 && parts[0] == "drivers") {
      static const char* const kActions[] = {"command", "power-off", "power-on", "gps-note"};
      if (std::find_if(std::begin(kActions), std::end(kActions),
                       [&](const char* a) { return parts[2] == a; }) == std::end(kActions)) {
        return Error(404, "no such driver action '" + parts[2] + "'");
      }
      if (!post) {
        return Error(405, "use POST");
      }
      const std::string name = PathName(parts[1]);
      const nlohmann::json request = ParseBody(body);
      if (parts[2] == "command") {
        return JsonReply(200, api.Command(name, request));
      }
      if (parts[2] == "power-off") {
        return JsonReply(200, api.PowerOff(name, request));
      }
      if (parts[2] == "power-on") {
        return JsonReply(200, api.PowerOn(name));
      }
      return JsonReply(200, api.GpsNote(name, request));
    }
    return Error(404, "no such API route");
  } catch (const ApiError& e) {
    return Error(e.status, e.what());
  } catch (const CORBA::SystemException& e) {
    return Error(502, std::string("CORBA ") + e._name());
  } catch (const CORBA::Exception& e) {
    return Error(502, std::string("CORBA ") + e._name());
  }
}

}  // namespace

// Accepts only address literals, so a host name fails to parse and counts as not loopback; any
// 127.x.x.x address and ::1 count as loopback.
bool IsLoopback(const std::string& address) {
  boost::system::error_code ec;
  const auto parsed = boost::asio::ip::make_address(address, ec);
  return !ec && parsed.is_loopback();
}

// Binds and listens in the constructor, so a bad address or a port already in use throws here,
// before Start. With port 0, boundPort holds the port the kernel picked.
HttpServer::HttpServer(const ServerSettings& settingsIn, DriverApi& apiIn, EventHub& hubIn)
    : settings(settingsIn), api(apiIn), hub(hubIn), acceptor(io) {
  const tcp::endpoint endpoint(boost::asio::ip::make_address(settings.address), settings.port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  boundPort = acceptor.local_endpoint().port();
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
  acceptThread = std::thread([this] { Accept(); });
}

// The flag is set first so that Accept and every TimedStream leave within about one slice. The
// acceptor thread is joined before Reap(true), so no connection can be added while reaping. A
// second call from the destructor finds nothing left to join.
void HttpServer::Stop() {
  stopping = true;
  if (acceptThread.joinable()) {
    acceptThread.join();
  }
  Reap(true);
  boost::system::error_code ignored;
  acceptor.close(ignored);
}

// Entries are moved out under the mutex but joined outside it, so Accept is never blocked on the
// lock while a thread is being joined. With all set, threads that are still running are joined
// too, which relies on the stopping flag to end them.
void HttpServer::Reap(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> guard(mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished) {
    if (connection->thread.joinable()) {
      connection->thread.join();
    }
  }
}

void HttpServer::Accept() {
  while (!stopping) {
    pollfd entry{acceptor.native_handle(), POLLIN, 0};
    // An idle slice or a poll error just reaps finished threads and loops, which frees slots even
    // when no client connects.
    if (::poll(&entry, 1, kSliceMs) <= 0) {
      Reap(false);
      continue;
    }
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) {
      continue;
    }
    Reap(false);
    std::lock_guard<std::mutex> guard(mutex);
    if (connections.size() >= settings.maxConnections) {
      // Content-Length 40 is the byte count of the JSON body that follows. The send does not
      // block, and the socket is closed when it goes out of scope.
      static const char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
          "Connection: close\r\nContent-Length: 40\r\n\r\n{\"error\":\"too many connections at once\"}";
      (void)::send(socket.native_handle(), kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    connections.push_back(std::make_unique<Connection>(std::move(socket)));
    Connection* connection = connections.back().get();
    // The pointer stays valid because Reap joins the thread before the Connection it moved out is
    // destroyed. done is set last, after the socket is closed.
    connection->thread = std::thread([this, connection] {
      try {
        Serve(*connection);
      } catch (const std::exception&) {
        // The connection is closed below; the server goes on.
      }
      boost::system::error_code ignored;
      connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
      connection->socket.close(ignored);
      connection->done = true;
    });
  }
}

void HttpServer::Serve(Connection& connection) {
  TimedStream stream(connection.socket.native_handle(), stopping);
  // A new parser is made for each request, but the buffer lives across the loop, so pipelined
  // bytes already read carry over to the next request.
  boost::beast::flat_buffer buffer(16 * 1024);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(kBodyLimit);
    boost::system::error_code ec;
    http::read(stream, buffer, parser, ec);
    // These errors end the connection without a reply. Other read errors get 413 or 400, sent with
    // keep-alive off.
    if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
        ec == boost::asio::error::timed_out || ec == boost::asio::error::operation_aborted ||
        ec == boost::asio::error::connection_reset) {
      return;
    }
    Reply reply;
    bool keepAlive = false;
    unsigned version = 11;
    if (ec) {
      reply = ec == http::error::body_limit
                  ? Error(413, "the request body exceeds " + std::to_string(kBodyLimit) + " bytes")
                  : Error(400, "malformed HTTP request: " + ec.message());
    } else {
      const auto& request = parser.get();
      keepAlive = request.keep_alive();
      version = request.version();
      const std::string target(request.target());
      const std::size_t question = target.find('?');
      const std::string path = target.substr(0, question);
      const std::string query = question == std::string::npos ? "" : target.substr(question + 1);

      // Who may ask: with a token, every request carries it (header, cookie or query);
      // without one, only a request addressed to a loopback name is served, so a page
      // of another site cannot reach the console through a rebound DNS name.
      bool allowed = true;
      // The token may arrive as a Bearer header, a cookie or a query value. A match through the
      // query sets an HttpOnly, SameSite=Strict cookie, so the page's later requests pass without
      // the query.
      if (!settings.token.empty()) {
        const std::string authorization(request[http::field::authorization]);
        const std::string bearer =
            authorization.rfind("Bearer ", 0) == 0 ? authorization.substr(7) : "";
        const std::string fromQuery = QueryValue(query, "token");
        const std::string fromCookie =
            CookieValue(std::string(request[http::field::cookie]), "webconsole_token");
        allowed = ConstantTimeEqual(bearer, settings.token) ||
                  ConstantTimeEqual(fromCookie, settings.token) ||
                  ConstantTimeEqual(fromQuery, settings.token);
        if (allowed && ConstantTimeEqual(fromQuery, settings.token)) {
          reply.setCookie =
              "webconsole_token=" + settings.token + "; Path=/; HttpOnly; SameSite=Strict";
        }
        if (!allowed) {
          reply = Error(401, "this console asks for its token");
        }
      } else if (!LoopbackHost(std::string(request[http::field::host]))) {
        allowed = false;
        reply = Error(403, "the Host header must name a loopback address");
      }

      if (allowed) {
        // The cookie is saved because Route or the stream branch overwrites reply, and it is put
        // back afterwards.
        const std::string cookie = reply.setCookie;
        // The name is the text between the 14-character prefix and the 7-character suffix; for
        // example, "/api/channels/ab/events" has 23 characters and gives substr(14, 2) = "ab".
        if (request.method() == http::verb::get && path.size() > 14 &&
            path.rfind("/api/channels/", 0) == 0 &&
            path.compare(path.size() - 7, 7, "/events") == 0) {
          std::shared_ptr<Subscriber> subscriber;
          try {
            subscriber = hub.Subscribe(PathName(path.substr(14, path.size() - 21)));
            if (!subscriber) {
              reply = Error(404, "the console does not watch that channel");
            }
          } catch (const ApiError& e) {
            reply = Error(e.status, e.what());
          }
          if (subscriber) {
            // A small kernel buffer: a client that falls behind fills its own queue (and
            // is told what it missed) instead of megabytes of socket buffer.
            const int sendBuffer = kStreamSendBuffer;
            ::setsockopt(connection.socket.native_handle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer,
                         sizeof sendBuffer);
            // The head is written by hand with Connection: close, since the stream ends the
            // connection. "retry: 1000" asks EventSource to reconnect after one second.
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                "Cache-Control: no-cache\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\n";
            if (!cookie.empty()) {
              head += "Set-Cookie: " + cookie + "\r\n";
            }
            head += "\r\nretry: 1000\n\n";
            boost::asio::write(stream, boost::asio::buffer(head));
            auto lastWrite = std::chrono::steady_clock::now();
            while (!stopping) {
              // A client that went away is noticed at once, not at the next heartbeat.
              pollfd peer{connection.socket.native_handle(), POLLRDHUP, 0};
              // The zero time-out only checks for a hang-up without waiting.
              if (::poll(&peer, 1, 0) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                return;
              }
              // Take waits up to 500 ms. An empty result with the subscriber closed means the hub
              // stopped. Otherwise, after 15 s without a write, an SSE comment line is sent, which
              // clients ignore.
              std::string out = subscriber->Take(std::chrono::milliseconds(500));
              if (out.empty()) {
                if (subscriber->Closed()) {
                  return;
                }
                if (std::chrono::steady_clock::now() - lastWrite < kHeartbeat) {
                  continue;
                }
                out = ": keep-alive\n\n";
              }
              boost::asio::write(stream, boost::asio::buffer(out));
              lastWrite = std::chrono::steady_clock::now();
            }
            return;
          }
        } else {
          reply = Route(api, hub, settings, request.method(), path, request.body(),
                        std::string(request[http::field::content_type]),
                        std::string(request[http::field::origin]),
                        std::string(request[http::field::host]));
        }
        if (reply.setCookie.empty()) {
          reply.setCookie = cookie;
        }
      }
    }

    // The reply uses the request's HTTP version, or 1.1 when parsing failed. A
    // Content-Security-Policy is added only for HTML replies.
    http::response<http::string_body> response{reply.status, version};
    response.set(http::field::server, "webconsole");
    response.set(http::field::content_type, reply.contentType);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    if (reply.contentType.rfind("text/html", 0) == 0) {
      response.set("Content-Security-Policy",
                   "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                   "object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
    }
    if (!reply.setCookie.empty()) {
      response.set(http::field::set_cookie, reply.setCookie);
    }
    response.body() = std::move(reply.body);
    // Keep-alive is never kept after a read error. prepare_payload sets Content-Length from the
    // body.
    response.keep_alive(keepAlive && !ec);
    response.prepare_payload();
    http::write(stream, response);
    if (!response.keep_alive()) {
      return;
    }
  }
}

}  // namespace WebConsole
