#include "platform/herald/IncomingEventCheck.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include <omniORB4/CORBA.h>
// The ORB's internal headers must come in this order.
// clang-format off
#include <omniORB4/omniInterceptors.h>
#include <omniORB4/internal/giopStrand.h>
#include <omniORB4/internal/giopStream.h>
#include <omniORB4/internal/GIOP_S.h>
#include <omniORB4/internal/interceptors.h>
// clang-format on

#include "platform/herald/EncodedAnyWalker.h"

namespace Corvane::Herald {

namespace {

enum class Carrier { None, Any, StructuredEvent, EventBatch };

Carrier CarrierOf(const char* operation) {
  if (operation == nullptr) {
    return Carrier::None;
  }
  if (std::strcmp(operation, "push") == 0) {
    return Carrier::Any;
  }
  if (std::strcmp(operation, "push_structured_event") == 0) {
    return Carrier::StructuredEvent;
  }
  if (std::strcmp(operation, "push_structured_events") == 0) {
    return Carrier::EventBatch;
  }
  return Carrier::None;
}

std::atomic<int> maxDepth{kDefaultMaxAnyDepth};
std::atomic<std::uint64_t> refusals{0};
std::mutex installMutex;
std::mutex reportMutex;
std::function<void(const std::string&)> reportTo;

// The copy of the arguments that the ORB of this thread is decoding, kept until the
// request's reply goes out.
thread_local std::vector<char> decodedCopy;

// Reads through to the ORB's stream and keeps a copy of every byte read, padding included,
// so that the copy reads as the stream did from the same offset modulo 8. The ORB hands out
// a message in buffers; a buffer is copied from before the ORB moves on, and may be reused.
class CopyingReader : public cdrStreamAdapter {
 public:
  CopyingReader(cdrStream& stream, std::vector<char>& copyIn)
      : cdrStreamAdapter(stream), copy(copyIn), taken(static_cast<char*>(pd_inb_mkr)) {}

  // Copies what has been read from the current buffer; called once, after the walk.
  void Finish() { Keep(static_cast<char*>(pd_inb_mkr)); }

 protected:
  void fetchInputData(omni::alignment_t align, size_t required) override {
    // The ORB moves to its next buffer only once nothing of the value is left in this
    // one: its rest is padding, read as well.
    Keep(static_cast<char*>(pd_inb_end));
    cdrStreamAdapter::fetchInputData(align, required);
    taken = static_cast<char*>(pd_inb_mkr);
  }

  void get_octet_array(CORBA::Octet* bytes, int size, omni::alignment_t align) override {
    const auto from = reinterpret_cast<omni::ptr_arith_t>(pd_inb_mkr);
    // The padding before the array, which lies in this buffer (the ORB's buffers end at
    // multiples of 8).
    Keep(std::min(reinterpret_cast<char*>(omni::align_to(from, align)),
                  static_cast<char*>(pd_inb_end)));
    cdrStreamAdapter::get_octet_array(bytes, size, align);
    copy.insert(copy.end(), bytes, bytes + size);
    taken = static_cast<char*>(pd_inb_mkr);
  }

  void skipInput(CORBA::ULong size) override {
    // Made room for only once the stream holds that much: a length field is no promise.
    if (size > INT_MAX || !checkInputOverrun(1, size)) {
      throw CORBA::MARSHAL(0, CORBA::COMPLETED_NO);
    }
    Keep(static_cast<char*>(pd_inb_mkr));
    const std::size_t at = copy.size();
    copy.resize(at + size);
    cdrStreamAdapter::get_octet_array(reinterpret_cast<CORBA::Octet*>(copy.data() + at),
                                      static_cast<int>(size), omni::ALIGN_1);
    taken = static_cast<char*>(pd_inb_mkr);
  }

  void copy_to(cdrStream& to, int size, omni::alignment_t align) override {
    std::vector<CORBA::Octet> bytes(static_cast<std::size_t>(size));
    get_octet_array(bytes.data(), size, align);
    to.put_octet_array(bytes.data(), size, align);
  }

 private:
  void Keep(char* upTo) {
    copy.insert(copy.end(), taken, upTo);
    taken = upTo;
  }

  std::vector<char>& copy;
  char* taken;  // the first byte of the current buffer not copied yet
};

// Where a stream reads its next bytes: cdrStream lets only derived classes see and set it.
struct InputWindow : cdrStream {
  static std::size_t Left(const cdrStream& stream) {
    return static_cast<char*>(stream.*(&InputWindow::pd_inb_end)) -
           static_cast<char*>(stream.*(&InputWindow::pd_inb_mkr));
  }
  static void Set(cdrStream& stream, void* begin, void* end) {
    stream.*(&InputWindow::pd_inb_mkr) = begin;
    stream.*(&InputWindow::pd_inb_end) = end;
  }
};

// Reads and drops the rest of the request, fragments included, so that the ORB finds the
// message read to its end (it closes a connection whose message holds more than was
// decoded). Linear in what is left, which the ORB bounds.
void DrainRequest(cdrStream& stream) {
  for (;;) {
    const std::size_t left = InputWindow::Left(stream);
    if (left > 0) {
      stream.skipInput(static_cast<CORBA::ULong>(left));
      continue;
    }
    // Exact for a message received whole or in its last fragment; otherwise one more
    // byte is asked for, which brings the next fragment or ends the message.
    if (!stream.checkInputOverrun(1, 1)) {
      return;
    }
    try {
      stream.unmarshalOctet();
    } catch (const CORBA::MARSHAL&) {
      return;
    }
  }
}

void Report(const std::string& line) {
  std::lock_guard<std::mutex> lock(reportMutex);
  if (reportTo) {
    reportTo(line);
  } else {
    std::cerr << line << std::endl;
  }
}

void Walk(EncodedAnyWalker& walker, Carrier carrier) {
  switch (carrier) {
    case Carrier::Any:
      walker.PushedAny();
      break;
    case Carrier::StructuredEvent:
      walker.StructuredEvent();
      break;
    case Carrier::EventBatch:
      walker.EventBatch();
      break;
    case Carrier::None:
      break;
  }
}

void Refused(omni::omniInterceptors::serverReceiveRequest_T::info_T& info, const char* operation,
             const std::string& why) {
  ++refusals;
  const char* peer = info.peeraddress();
  Report(std::string("IncomingEventCheck: refused ") + operation + " from " +
         (peer != nullptr ? peer : "?") + ": " + why);
}

CORBA::Boolean CheckRequest(omni::omniInterceptors::serverReceiveRequest_T::info_T& info) {
  const char* operation = info.giop_s.operation_name();
  const Carrier carrier = CarrierOf(operation);
  if (carrier == Carrier::None) {
    return true;
  }
  cdrStream& stream = info.giop_s.getStream();
  const std::size_t offset = reinterpret_cast<std::uintptr_t>(stream.inPtr()) % 8;
  std::vector<char> copy(offset, '\0');
  try {
    CopyingReader reader(stream, copy);
    EncodedAnyWalker walker(reader, maxDepth);
    Walk(walker, carrier);
    reader.Finish();
  } catch (const EncodedAnyWalker::Refusal& refusal) {
    Refused(info, operation, refusal.why);
    if (carrier != Carrier::Any) {
      throw CORBA::IMP_LIMIT(0, CORBA::COMPLETED_NO);
    }
    // An untyped push comes from a channel, and a channel drops a consumer whose push
    // fails: the push succeeds, with an empty any in place of the event, which consumers
    // ignore as no event.
    DrainRequest(stream);
    // Zeros: padding up to the type code's alignment, then tk_null in either byte order.
    const std::size_t padding = (4 - offset % 4) % 4;
    copy.assign(offset + padding + 4, '\0');
  } catch (const CORBA::SystemException& e) {
    Refused(info, operation, std::string("cannot be read to its end (") + e._name() + ")");
    throw;
  }
  // The vector's storage is 16-aligned, so the copy sits at the stream's offset modulo 8.
  decodedCopy.swap(copy);
  InputWindow::Set(stream, decodedCopy.data() + offset, decodedCopy.data() + decodedCopy.size());
  return true;
}

void ReleaseCopy() {
  if (decodedCopy.capacity() != 0) {
    std::vector<char>().swap(decodedCopy);
  }
}

CORBA::Boolean AfterReply(omni::omniInterceptors::serverSendReply_T::info_T&) {
  ReleaseCopy();
  return true;
}

CORBA::Boolean AfterException(omni::omniInterceptors::serverSendException_T::info_T&) {
  ReleaseCopy();
  return true;
}

bool Listed(omni::omniInterceptorP::elmT* list) {
  for (omni::omniInterceptorP::elmT* entry = list; entry != nullptr; entry = entry->next) {
    if (entry->func == reinterpret_cast<void*>(&CheckRequest)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void IncomingEventCheck::Install(int maxAnyDepth) {
  maxDepth = maxAnyDepth;
  std::lock_guard<std::mutex> lock(installMutex);
  if (Listed(omni::omniInterceptorP::serverReceiveRequest)) {
    return;
  }
  auto* interceptors = omniORB::getInterceptors();
  interceptors->serverReceiveRequest.add(&CheckRequest);
  interceptors->serverSendReply.add(&AfterReply);
  interceptors->serverSendException.add(&AfterException);
}

void IncomingEventCheck::SetReport(std::function<void(const std::string& line)> report) {
  std::lock_guard<std::mutex> lock(reportMutex);
  reportTo = std::move(report);
}

std::uint64_t IncomingEventCheck::Refusals() {
  return refusals;
}

}  // namespace Corvane::Herald
