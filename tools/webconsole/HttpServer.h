#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>

namespace WebConsole {

class DriverApi;
class EventHub;

struct ServerSettings {
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  // Empty: no token asked for (only allowed on loopback).
  std::string token;
  // The page's files, and where Debian installs dygraphs.
  std::string pageDir;
  std::string dygraphsDir = "/usr/share/javascript/dygraphs";
  // Connections served at once; more are answered 503 and closed.
  unsigned maxConnections = 64;
};

// Whether `address` is a loopback address (127.0.0.0/8 or ::1).
bool IsLoopback(const std::string& address);

// The console's HTTP server: the page, the JSON API and the event streams. One thread per
// connection (the driver calls block for at most the ORB's call time-out); every thread
// is joined by Stop().
class HttpServer {
 public:
  // Binds and listens; throws boost::system::system_error when the address is taken.
  HttpServer(const ServerSettings& settings, DriverApi& api, EventHub& hub);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  unsigned short Port() const { return boundPort; }
  void Start();
  // Closes the listener and every connection, and joins their threads.
  void Stop();

 private:
  struct Connection {
    boost::asio::ip::tcp::socket socket;
    std::thread thread;
    std::atomic<bool> done{false};
    explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
  };

  void Accept();
  void Serve(Connection& connection);
  void Reap(bool all);

  const ServerSettings settings;
  DriverApi& api;
  EventHub& hub;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  unsigned short boundPort = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::mutex mutex;
  std::list<std::unique_ptr<Connection>> connections;
};

}  // namespace WebConsole
