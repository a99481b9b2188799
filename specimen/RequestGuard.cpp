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
#include <omniORB4/internal/tcParser.h>
#include <omniORB4/tcpConnection.h>
// clang-format on

namespace RequestGuard {

namespace {

// The end of a stream's buffered input: cdrStream offers only its start (inPtr).
struct BufferedInput : cdrStream {
  static void* End(const cdrStream& stream) { return stream.*(&BufferedInput::pd_inb_end); }
};

// Thrown when the walk reaches bytes that are not buffered yet, or bytes it cannot read.
struct CannotTell {};

struct Refusal {
  std::string why;
};

bool ContainsAny(CORBA::TypeCode_ptr tc, int level) {
  if (level > 32) {
    return true;  // recursive or absurdly deep types: treated as unsafe
  }
  switch (tc->kind()) {
    case CORBA::tk_any:
    case CORBA::tk_value:
    case CORBA::tk_abstract_interface:
    case CORBA::tk_local_interface:
      // Values and abstract interfaces may carry derived members the type code does
      // not list.
      return true;
    case CORBA::tk_struct:
    case CORBA::tk_except:
    case CORBA::tk_union: {
      const CORBA::ULong count = tc->member_count();
      for (CORBA::ULong i = 0; i < count; ++i) {
        CORBA::TypeCode_var member = tc->member_type(i);
        if (ContainsAny(member.in(), level + 1)) {
          return true;
        }
      }
      return false;
    }
    case CORBA::tk_sequence:
    case CORBA::tk_array:
    case CORBA::tk_alias:
    case CORBA::tk_value_box: {
      CORBA::TypeCode_var content = tc->content_type();
      return ContainsAny(content.in(), level + 1);
    }
    default:
      return false;
  }
}

CORBA::TCKind Resolved(CORBA::TypeCode_ptr tc, CORBA::TypeCode_var& holder) {
  holder = CORBA::TypeCode::_duplicate(tc);
  for (int i = 0; i < 32 && holder->kind() == CORBA::tk_alias; ++i) {
    holder = holder->content_type();
  }
  return holder->kind();
}

// One encoded any: its chain of type codes, and (unless it is the last item) its value.
void CheckAny(cdrStream& in, int maxDepth, bool skipValue) {
  int depth = 0;
  for (;;) {
    CORBA::TypeCode_var tc = CORBA::TypeCode::unmarshalTypeCode(in);
    CORBA::TypeCode_var resolved;
    if (Resolved(tc.in(), resolved) == CORBA::tk_any) {
      if (++depth > maxDepth) {
        throw Refusal{"anys nested more than " + std::to_string(maxDepth) + " deep"};
      }
      continue;
    }
    if (ContainsAny(tc.in(), 0)) {
      throw Refusal{"an any holds a constructed value with an any (or value type) inside"};
    }
    if (skipValue) {
      omni::tcParser::skip(tc.in(), in);
    }
    return;
  }
}

void SkipString(cdrStream& in) {
  CORBA::ULong length;
  length <<= in;
  in.skipInput(length);
}

void CheckStructuredEvent(cdrStream& in, int maxDepth) {
  SkipString(in);  // domain_name
  SkipString(in);  // type_name
  SkipString(in);  // event_name
  for (int list = 0; list < 2; ++list) {  // variable_header, filterable_data
    CORBA::ULong count;
    count <<= in;
    for (CORBA::ULong i = 0; i < count; ++i) {
      SkipString(in);
      CheckAny(in, maxDepth, true);
    }
  }
  CheckAny(in, maxDepth, false);  // remainder_of_body
}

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
  if (operation == nullptr || ShapeOf(operation) == Shape::NoAny) {
    return true;
  }
  const bool littleEndian =
      stream.unmarshal_byte_swap() ? !omni::myByteOrder : omni::myByteOrder;
  std::string why;
  const Verdict verdict = CheckArguments(operation, stream.inPtr(), BufferedInput::End(stream),
                                         littleEndian, installedDepth, why);
  // Only requests whose leading any is not buffered are unverifiable: a client that
  // splits a request of the command interface that way is refused as well. A pushed
  // event with a long text before its anys passes unchecked.
  if (verdict == Verdict::Refuse ||
      (verdict == Verdict::Unverifiable && ShapeOf(operation) == Shape::LeadingAny)) {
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
  const Shape shape = ShapeOf(operation);
  if (shape == Shape::NoAny) {
    return Verdict::Accept;
  }
  if (begin == nullptr || end == nullptr || end <= begin) {
    return Verdict::Unverifiable;
  }
  cdrMemoryStream in(const_cast<void*>(begin), static_cast<const char*>(end) -
                                                   static_cast<const char*>(begin));
  in.setByteSwapFlag(littleEndian);
  try {
    if (shape == Shape::LeadingAny) {
      CheckAny(in, maxAnyDepth, false);
    } else {
      CheckStructuredEvent(in, maxAnyDepth);
    }
  } catch (const Refusal& refusal) {
    why = refusal.why;
    return Verdict::Refuse;
  } catch (const CORBA::Exception&) {
    return Verdict::Unverifiable;
  } catch (const std::exception&) {
    return Verdict::Unverifiable;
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
}

Installation::~Installation() {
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
