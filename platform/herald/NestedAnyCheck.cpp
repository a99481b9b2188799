/*
 * Runs EncodedAnyWalker over a caller's byte range through one shared template and turns the
 * outcome into an AnyCheck: a refusal becomes Refuse, a read failure becomes Unverifiable, and a
 * walk that finishes becomes Accept. The four public checks differ only in which walker method
 * starts the walk.
 */
#include "platform/herald/NestedAnyCheck.h"

#include <exception>

#include "platform/herald/EncodedAnyWalker.h"

namespace Corvane::Herald {

namespace {

template <class Walk>
AnyCheck Check(const void* begin, const void* end, bool littleEndian, int maxAnyDepth,
               std::string& why, Walk walk) {
  // An empty or reversed range is reported, not walked: with end == begin the result is
  // Unverifiable, with "nothing to read".
  if (begin == nullptr || end == nullptr || end <= begin) {
    why = "nothing to read";
    return AnyCheck::Unverifiable;
  }
  // Read-only over the caller's bytes: reading past `end` raises MARSHAL.
  cdrMemoryStream in(const_cast<void*>(begin),
                     static_cast<const char*>(end) - static_cast<const char*>(begin));
  in.setByteSwapFlag(littleEndian);
  EncodedAnyWalker walker(in, maxAnyDepth);
  try {
    walk(walker);
  } catch (const EncodedAnyWalker::Refusal& refusal) {
    // The walker's own reason is passed through unchanged as why.
    why = refusal.why;
    return AnyCheck::Refuse;
  } catch (const CORBA::Exception& e) {
    why = std::string("cannot be read to its end (") + e._name() + ")";
    return AnyCheck::Unverifiable;
  } catch (const std::bad_alloc&) {
    // Out of memory alone escapes, as the header promises; every other failure to read becomes
    // Unverifiable, naming the exception.
    throw;
  } catch (const std::exception& e) {
    why = std::string("cannot be read to its end (") + e.what() + ")";
    return AnyCheck::Unverifiable;
  }
  // Accept only when the walk ran to its end without any exception.
  return AnyCheck::Accept;
}

}  // namespace

AnyCheck CheckEncodedStructuredEvent(const void* begin, const void* end, bool littleEndian,
                                     int maxAnyDepth, std::string& why) {
  return Check(begin, end, littleEndian, maxAnyDepth, why,
               [](EncodedAnyWalker& walker) { walker.StructuredEvent(); });
}

AnyCheck CheckEncodedEventBatch(const void* begin, const void* end, bool littleEndian,
                                int maxAnyDepth, std::string& why) {
  return Check(begin, end, littleEndian, maxAnyDepth, why,
               [](EncodedAnyWalker& walker) { walker.EventBatch(); });
}

AnyCheck CheckEncodedAny(const void* begin, const void* end, bool littleEndian, int maxAnyDepth,
                         std::string& why) {
  return Check(begin, end, littleEndian, maxAnyDepth, why,
               [](EncodedAnyWalker& walker) { walker.PushedAny(); });
}

AnyCheck CheckEncodedAnyType(const void* begin, const void* end, bool littleEndian, int maxAnyDepth,
                             std::string& why) {
  return Check(begin, end, littleEndian, maxAnyDepth, why,
               [](EncodedAnyWalker& walker) { walker.AnyType(); });
}

}  // namespace Corvane::Herald
