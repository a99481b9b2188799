#include "warden/IPCConnect.h"

#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <thread>
#include <typeinfo>

#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>

#include "framework/GetErrorDescription.h"
#include "framework/RetryOnEintr.h"

namespace Corvane::Warden {

using TalisFramework::GetErrorDescription;
using TalisFramework::RetryOnEintr;

namespace {

const size_t kMaxNameBytes = sizeof(sockaddr_un::sun_path) - 1;
const int kListenBacklog = 3;
// Refused connections kept open at once, and the reads a refused peer gets per wake.
const size_t kMaxRefusedPeers = 16;
const int kMaxDrainReads = 16;

// The type-information name, a leading '*' skipped.
std::string TypeName(const std::type_info& type) {
  const char* name = type.name();
  return name[0] == '*' ? name + 1 : name;
}

// 64 bits wide: a 32-bit long of milliseconds overflows after 24.8 days of uptime.
std::int64_t NowMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Owns a client socket for the length of one exchange.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : value(fd) {}
  ~ScopedFd() {
    if (value != -1) {
      ::close(value);
    }
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int Get() const { return value; }

 private:
  int value;
};

}  // namespace

IPCConnect::SystemError::SystemError(const std::string& message, int number)
    : std::runtime_error(FormatSystemError(message, number)), errorNumber(number) {}

IPCConnect::SystemError::SystemError(const std::string& message) : SystemError(message, errno) {}

std::string IPCConnect::SystemError::FormatSystemError(const std::string& message, int number) {
  return message + " (error #" + std::to_string(number) + ": " + GetErrorDescription(number) + ")";
}

IPCConnect::UntrustedServer::UntrustedServer(uid_t uid)
    : std::runtime_error("IPCConnect::CallServer: the server runs as user id " +
                         std::to_string(uid) + ", neither this user nor root"),
      serverUid(uid) {}

IPCConnect::Refused::Refused(uid_t uid)
    : std::runtime_error("IPCConnect::CallServer: the server (user id " + std::to_string(uid) +
                         ") refused this user"),
      serverUid(uid) {}

IPCConnect::IPCConnect(const std::string& name)
    : socketName(name), startupSem(1, 0), running(false), listenFd(-1) {
  addressLength = BuildAddress(socketName, address);
}

IPCConnect::~IPCConnect() {
  if (listenFd != -1 || pListenerThread) {
    StopServer();
  }
}

socklen_t IPCConnect::BuildAddress(const std::string& name, sockaddr_un& addr) {
  ::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const size_t length = std::min(name.size(), kMaxNameBytes);
  // sun_path[0] stays 0: the name lives in the abstract namespace.
  ::memcpy(addr.sun_path + 1, name.data(), length);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

// Boost.Signals2's slot-group key trips GCC's maybe-uninitialized analysis in optimised
// sanitizer builds; the optional it names is always set before use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
IPCConnect::ConnectionHolder IPCConnect::StartServer(const RequestSignal::slot_type& handler) {
  if (pListenerThread) {
    throw std::runtime_error(
        "IPCConnect::StartServer: the listener thread has already been started");
  }
  if (listenFd != -1) {
    throw std::runtime_error("IPCConnect::StartServer: the socket is already open");
  }
  ConnectionHolder holder =
      boost::make_shared<boost::signals2::scoped_connection>(requestSignal.connect(handler));
  try {
    listenFd = RetryOnEintr([] { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); });
    if (listenFd == -1) {
      throw SystemError("IPCConnect::StartServer: socket(AF_UNIX,SOCK_STREAM,0) failed", errno);
    }
    if (RetryOnEintr([&] {
          return ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), addressLength);
        }) == -1) {
      throw SystemError("IPCConnect::StartServer: bind() failed", errno);
    }
    if (RetryOnEintr([&] { return ::listen(listenFd, kListenBacklog); }) == -1) {
      throw SystemError("IPCConnect::StartServer: listen() failed", errno);
    }
    running = true;
    startupError = nullptr;
    startupSem.SetCount(0);
    pListenerThread = boost::make_shared<std::thread>([this] { ListenerThread(); });
    startupSem.Wait();
    if (startupError) {
      pListenerThread->join();
      pListenerThread.reset();
      std::rethrow_exception(startupError);
    }
  } catch (...) {
    running = false;
    CloseListenSocket();
    throw;
  }
  return holder;
}
#pragma GCC diagnostic pop

void IPCConnect::CloseListenSocket() {
  if (listenFd != -1) {
    ::close(listenFd);
    listenFd = -1;
  }
}

void IPCConnect::StopServer() {
  if (!pListenerThread) {
    CloseListenSocket();
    return;
  }
  running = false;
  if (pWakeInfo && pWakeInfo->GetPipes()) {
    TalisFramework::Pipes& pipes = *pWakeInfo->GetPipes();
    boost::lock_guard<TalisFramework::Pipes> guard(pipes);
    if (pipes.IsWriteOpen()) {
      const char wake = 'A';
      ssize_t ignored = ::write(pipes.GetWriteFd(), &wake, 1);
      (void)ignored;
    }
  }
  // Joined before the socket is closed: a listener never touches a descriptor number that
  // another thread may already have reused.
  pListenerThread->join();
  pListenerThread.reset();
  CloseListenSocket();
}

std::string IPCConnect::CallServer(const std::string& request) {
  if (request.empty()) {
    throw std::invalid_argument("IPCConnect::CallServer: the request is empty");
  }
  sockaddr_un serverAddress;
  const socklen_t length = BuildAddress(socketName, serverAddress);
  const int fd = RetryOnEintr([] { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); });
  if (fd == -1) {
    throw SystemError("IPCConnect::CallServer: socket(AF_UNIX,SOCK_STREAM,0) failed", errno);
  }
  ScopedFd socket(fd);
  if (RetryOnEintr([&] {
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&serverAddress), length);
      }) == -1) {
    throw SystemError("IPCConnect::CallServer: connect failed", errno);
  }
  // Anyone may bind an abstract name first: check whose server this is before it sees the
  // request.
  uid_t serverUid = 0;
  if (!PeerUid(fd, serverUid)) {
    throw SystemError("IPCConnect::CallServer: failed while reading the server's credentials",
                      errno);
  }
  if (!IsTrustedUser(serverUid)) {
    throw UntrustedServer(serverUid);
  }
  const ssize_t written =
      RetryOnEintr([&] { return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL); });
  if (written == -1) {
    throw SystemError("IPCConnect::CallServer: failed while writing request to server", errno);
  }
  if (static_cast<size_t>(written) != request.size()) {
    throw std::runtime_error("IPCConnect::CallServer: attempted to write " +
                             std::to_string(request.size()) + " bytes to server, but only " +
                             std::to_string(written) + " were accepted");
  }
  if (RetryOnEintr([&] { return ::shutdown(fd, SHUT_WR); }) == -1) {
    throw SystemError("IPCConnect::CallServer: failed while shutting down writes to the connection",
                      errno);
  }
  char buffer[kMaxMessageBytes];
  const ssize_t count = RetryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
  if (count == -1) {
    throw SystemError("IPCConnect::CallServer: failed while reading server response", errno);
  }
  std::string answer(buffer, static_cast<size_t>(count));
  // Only a server of another user (root) refuses us; from our own user's server this text
  // is an answer like any other.
  if (serverUid != ::geteuid() && answer == kRefusalText) {
    throw Refused(serverUid);
  }
  return answer;
}

void IPCConnect::SetUpListener(boost::shared_ptr<ProcInfo>& listenRecord) {
  listenRecord = boost::make_shared<ProcInfo>(listenFd);
  pWakeInfo = ProcInfo::Create();
  waitSet.Add(listenRecord);
  waitSet.Add(pWakeInfo);
}

void IPCConnect::ListenerThread() {
  boost::shared_ptr<ProcInfo> listenRecord;
  try {
    SetUpListener(listenRecord);
  } catch (...) {
    waitSet.Remove(listenRecord);
    waitSet.Remove(pWakeInfo);
    startupError = std::current_exception();
    try {
      std::rethrow_exception(startupError);
    } catch (const std::exception& e) {
      startupError = std::make_exception_ptr(std::runtime_error(
          std::string("IPCConnect::StartServer: the listener could not start: ") + e.what()));
    } catch (...) {
      startupError = std::make_exception_ptr(
          std::runtime_error("IPCConnect::StartServer: the listener could not start"));
    }
    startupSem.Post();
    return;
  }
  startupSem.Post();

  try {
    while (running) {
      boost::shared_ptr<ProcInfo> ready;
      try {
        ready = waitSet.Wait(RefusedPeersWaitMs());
      } catch (const ProcInfoSet::Timeout&) {
        CloseExpiredPeers();
        continue;
      }
      if (!running) {
        continue;
      }
      if (ready == listenRecord) {
        // Not retried on EINTR: the loop comes back here after checking `running`.
        const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection == -1) {
          if (running) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
          }
          continue;
        }
        ServeConnection(connection);
      } else if (ready != pWakeInfo) {
        ServeRefusedPeer(ready);
      }
      CloseExpiredPeers();
    }
  } catch (const std::exception& e) {
    // Nobody waits for this thread's result; the owner finds it ended at StopServer.
    std::cerr << "IPCConnect listener stopped: " << TypeName(typeid(e)) << ": " << e.what()
              << std::endl;
  }
  while (!refusedPeers.empty()) {
    ClosePeer(refusedPeers.front());
    refusedPeers.pop_front();
  }
  waitSet.Remove(listenRecord);
  waitSet.Remove(pWakeInfo);
}

void IPCConnect::ServeConnection(int connection) {
  uid_t peerUid = 0;
  if (!PeerUid(connection, peerUid) || !IsTrustedUser(peerUid)) {
    RefusePeer(connection);
    return;
  }
  char buffer[kMaxMessageBytes];
  // Usually the request is there already; only a slow client costs the wait.
  ssize_t count =
      RetryOnEintr([&] { return ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT); });
  if (count == -1 && errno == EAGAIN && WaitForRequest(connection)) {
    count = RetryOnEintr([&] { return ::read(connection, buffer, sizeof buffer); });
  }
  if (count > 0) {
    std::string response;
    EmitRequest(std::string(buffer, static_cast<size_t>(count)), response);
    if (!response.empty()) {
      // A client that has gone only loses its answer: MSG_NOSIGNAL keeps SIGPIPE away.
      RetryOnEintr(
          [&] { return ::send(connection, response.data(), response.size(), MSG_NOSIGNAL); });
    }
    RetryOnEintr([&] { return ::shutdown(connection, SHUT_RDWR); });
  }
  // Not retried: Linux frees the descriptor even when close() reports EINTR.
  ::close(connection);
}

void IPCConnect::RefusePeer(int connection) {
  // The answer goes first, whatever the peer sends: nothing of its request is needed. A
  // connection's buffer always has room for it.
  RetryOnEintr([&] {
    return ::send(connection, kRefusalText, std::strlen(kRefusalText), MSG_DONTWAIT | MSG_NOSIGNAL);
  });
  RetryOnEintr([&] { return ::shutdown(connection, SHUT_WR); });
  if (refusedPeers.size() >= kMaxRefusedPeers) {
    ClosePeer(refusedPeers.front());
    refusedPeers.pop_front();
  }
  RefusedPeer peer{connection, NowMs() + kRequestSilenceMs,
                   boost::make_shared<ProcInfo>(connection)};
  try {
    waitSet.Add(peer.record);
  } catch (const std::invalid_argument&) {
    // Beyond what select can watch: closed at once instead.
    peer.record.reset();
    ClosePeer(peer);
    return;
  }
  refusedPeers.push_back(peer);
}

void IPCConnect::ServeRefusedPeer(const boost::shared_ptr<ProcInfo>& ready) {
  for (auto peer = refusedPeers.begin(); peer != refusedPeers.end(); ++peer) {
    if (peer->record == ready) {
      if (DrainPeer(peer->fd)) {
        ClosePeer(*peer);
        refusedPeers.erase(peer);
      }
      return;
    }
  }
}

bool IPCConnect::DrainPeer(int fd) {
  char buffer[kMaxMessageBytes];
  // A bounded share per wake: a peer that keeps sending does not keep the listener.
  for (int reads = 0; reads < kMaxDrainReads; ++reads) {
    const ssize_t count =
        RetryOnEintr([&] { return ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT); });
    if (count == 0 || (count == -1 && errno != EAGAIN)) {
      return true;
    }
    if (count == -1) {
      return false;
    }
  }
  return false;
}

void IPCConnect::ClosePeer(const RefusedPeer& peer) {
  if (peer.record) {
    waitSet.Remove(peer.record);
  }
  // Closing with unread bytes would reset the connection, and the peer would take that
  // for "no server": what it sent is read first.
  DrainPeer(peer.fd);
  // Not retried: Linux frees the descriptor even when close() reports EINTR.
  ::close(peer.fd);
}

int IPCConnect::RefusedPeersWaitMs() const {
  if (refusedPeers.empty()) {
    return -1;
  }
  return static_cast<int>(std::max<std::int64_t>(0, refusedPeers.front().deadline - NowMs()));
}

void IPCConnect::CloseExpiredPeers() {
  const std::int64_t now = NowMs();
  while (!refusedPeers.empty() && refusedPeers.front().deadline <= now) {
    ClosePeer(refusedPeers.front());
    refusedPeers.pop_front();
  }
}

bool IPCConnect::IsTrustedUser(uid_t uid) {
  return uid == ::geteuid() || uid == 0;
}

// The effective user id of the process at the other end (for a server: the one that called
// listen; for a client: the one that called connect).
bool IPCConnect::PeerUid(int fd, uid_t& uid) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return false;
  }
  uid = peer.uid;
  return true;
}

// True once the request (or the client's end of sending) has arrived; false after
// kRequestSilenceMs of silence or when StopServer wakes the listener.
bool IPCConnect::WaitForRequest(int connection) {
  const std::int64_t deadline = NowMs() + kRequestSilenceMs;
  pollfd entries[2] = {{connection, POLLIN, 0}, {pWakeInfo->GetWatchFd(), POLLIN, 0}};
  for (;;) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) {
      return false;
    }
    const int n = ::poll(entries, 2, static_cast<int>(left));
    if (n > 0) {
      return (entries[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && entries[1].revents == 0;
    }
    if (n == 0 || errno != EINTR) {
      return false;
    }
  }
}

void IPCConnect::EmitRequest(const std::string& request, std::string& response) {
  try {
    requestSignal(*this, request, response);
  } catch (const std::exception& e) {
    if (!response.empty()) {
      response += "\n\n";
    }
    response += "Remote instance caught " + TypeName(typeid(e)) + ": " + e.what();
  } catch (...) {
    if (!response.empty()) {
      response += "\n\n";
    }
    response += "Remote instance caught generic exception";
  }
}

}  // namespace Corvane::Warden
