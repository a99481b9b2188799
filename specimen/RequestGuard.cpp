#include "specimen/RequestGuard.h"

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <omniORB4/CORBA.h>
// The ORB's internal headers must come in this order.
// clang-format off
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/internal/giopStream.h>
#include <omniORB4/internal/GIOP_S.h>
#include <omniORB4/tcpConnection.h>
// clang-format on

#include "platform/herald/IncomingEventCheck.h"

namespace RequestGuard {

namespace {

// The end of a stream's buffered input: cdrStream offers only its start (inPtr).
struct BufferedInput : cdrStream {
  static void* End(const cdrStream& stream) { return stream.*(&BufferedInput::pd_inb_end); }
};

enum class Shape { NoAny, LeadingAny, StructuredEvent };

Shape ShapeOf(const std::string& operation) {
  if (operation == "SendCommand" || operation == "SendCommandWorkaround" ||
      operation == "SampleNow" || operation == "SetSamplePending") {
    return Shape::LeadingAny;
  }
  if (operation == "push_structured_event") {
    return Shape::StructuredEvent;
  }
  return Shape::NoAny;
}

std::mutex installMutex;
Corvane::TalisFramework::Logger* installedLogger = nullptr;
std::atomic<int> installedDepth{kDefaultMaxAnyDepth};

// Connections accepted that have not completed a request yet, by descriptor. The peer
// address tells a later connection on the same descriptor number apart.
struct Pending {
  std::chrono::steady_clock::time_point deadline;
  sockaddr_storage peer;
  socklen_t peerLength;
};
std::mutex pendingMutex;
std::condition_variable pendingChanged;
std::map<int, Pending> pending;
bool watching = false;
std::chrono::milliseconds firstRequestLimit(kDefaultFirstRequestMs);
std::thread watcher;

int DescriptorOf(omni::giopConnection* connection) {
  auto* tcp = dynamic_cast<omni::tcpConnection*>(connection);
  return tcp != nullptr ? static_cast<int>(tcp->handle()) : -1;
}

CORBA::Boolean OnAccept(omni::omniInterceptors::serverAcceptConnection_T::info_T& info) {
  const int fd = DescriptorOf(info.strand.connection);
  if (fd < 0) {
    return true;
  }
  Pending entry = {};
  entry.peerLength = sizeof entry.peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&entry.peer), &entry.peerLength) != 0) {
    return true;
  }
  std::lock_guard<std::mutex> guard(pendingMutex);
  // Under the lock: the limit is written when the guard is installed, and the ORB may
  // accept connections on its own threads before then.
  entry.deadline = std::chrono::steady_clock::now() + firstRequestLimit;
  pending[fd] = entry;
  return true;
}

void RequestArrived(omni::giopConnection* connection) {
  const int fd = DescriptorOf(connection);
  if (fd < 0) {
    return;
  }
  std::lock_guard<std::mutex> guard(pendingMutex);
  pending.erase(fd);
}

void Watch() {
  std::unique_lock<std::mutex> lock(pendingMutex);
  while (watching) {
    pendingChanged.wait_for(lock, std::chrono::milliseconds(250));
    const auto now = std::chrono::steady_clock::now();
    int closed = 0;
    for (auto entry = pending.begin(); entry != pending.end();) {
      if (entry->second.deadline > now) {
        ++entry;
        continue;
      }
      sockaddr_storage peer = {};
      socklen_t length = sizeof peer;
      // Shut down (never close: the ORB owns the descriptor) only the very connection
      // that was accepted; its reader then sees the end and releases it.
      if (::getpeername(entry->first, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
          length == entry->second.peerLength &&
          std::memcmp(&peer, &entry->second.peer, length) == 0) {
        ::shutdown(entry->first, SHUT_RDWR);
        ++closed;
      }
      entry = pending.erase(entry);
    }
    if (closed > 0) {
      std::lock_guard<std::mutex> guard(installMutex);
      if (installedLogger != nullptr) {
        installedLogger->warningStream << "RequestGuard: closed " << closed
                                       << " connection(s) that sent no complete request within "
                                       << firstRequestLimit.count() << " ms" << std::endl;
      }
    }
  }
}

CORBA::Boolean Intercept(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
  cdrStream& stream = info.giop_s.getStream();
  RequestArrived(info.giop_s.strand().connection);
  const char* operation = info.giop_s.operation_name();
  // Events are the event library's check: it reads them whole, past the buffered bytes.
  if (operation == nullptr || ShapeOf(operation) != Shape::LeadingAny) {
    return true;
  }
  const bool littleEndian =
      stream.unmarshal_byte_swap() ? !omni::myByteOrder : omni::myByteOrder;
  std::string why;
  const Verdict verdict = CheckArguments(operation, stream.inPtr(), BufferedInput::End(stream),
                                         littleEndian, installedDepth, why);
  // A leading any whose type is not buffered is refused as well: a client that splits a
  // command's request that way is no client of ours.
  if (verdict != Verdict::Accept) {
    if (verdict == Verdict::Unverifiable) {
      why = "its leading any was not received in one piece";
    }
    {
      std::lock_guard<std::mutex> guard(installMutex);
      if (installedLogger != nullptr) {
        const char* peer = info.peeraddress();
        installedLogger->errorStream << "RequestGuard: refused " << operation << " from "
                                     << (peer != nullptr ? peer : "?") << ": " << why
                                     << std::endl;
      }
    }
    throw CORBA::IMP_LIMIT(0, CORBA::COMPLETED_NO);
  }
  return true;
}

}  // namespace

Verdict CheckArguments(const std::string& operation, const void* begin, const void* end,
                       bool littleEndian, int maxAnyDepth, std::string& why) {
  switch (ShapeOf(operation)) {
    case Shape::LeadingAny:
      return Corvane::Herald::CheckEncodedAnyType(begin, end, littleEndian, maxAnyDepth, why);
    case Shape::StructuredEvent:
      return Corvane::Herald::CheckEncodedStructuredEvent(begin, end, littleEndian, maxAnyDepth,
                                                          why);
    case Shape::NoAny:
      break;
  }
  return Verdict::Accept;
}

Installation::Installation(Corvane::TalisFramework::Logger& logger, int maxAnyDepth,
                           int firstRequestMs) {
  {
    std::lock_guard<std::mutex> guard(installMutex);
    if (installedLogger != nullptr) {
      throw std::logic_error("RequestGuard::Installation: already installed");
    }
    installedLogger = &logger;
    installedDepth = maxAnyDepth;
  }
  {
    std::lock_guard<std::mutex> guard(pendingMutex);
    pending.clear();
    firstRequestLimit = std::chrono::milliseconds(firstRequestMs);
    watching = true;
  }
  watcher = std::thread(&Watch);
  omniORB::getInterceptors()->serverAcceptConnection.add(&OnAccept);
  omniORB::getInterceptors()->serverReceiveRequest.add(&Intercept);
  Corvane::Herald::IncomingEventCheck::SetReport([](const std::string& line) {
    std::lock_guard<std::mutex> guard(installMutex);
    if (installedLogger != nullptr) {
      installedLogger->errorStream << line << std::endl;
    }
  });
  // After this check: a connection's first request counts as arrived once its header
  // has, even while the event check is still reading a large event.
  Corvane::Herald::IncomingEventCheck::Install(maxAnyDepth);
}

Installation::~Installation() {
  Corvane::Herald::IncomingEventCheck::SetReport(nullptr);
  omniORB::getInterceptors()->serverReceiveRequest.remove(&Intercept);
  omniORB::getInterceptors()->serverAcceptConnection.remove(&OnAccept);
  {
    std::lock_guard<std::mutex> guard(pendingMutex);
    watching = false;
    pending.clear();
    pendingChanged.notify_all();
  }
  watcher.join();
  std::lock_guard<std::mutex> guard(installMutex);
  installedLogger = nullptr;
}

}  // namespace RequestGuard
