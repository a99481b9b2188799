#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::Testing {

// Little-endian CDR written by hand, aligned relative to the first byte written: values
// that an ORB client could not build (anys nested without limit, lengths that lie) or
// would build too slowly.
class CdrEncoder {
 public:
  CdrEncoder& Align(std::size_t to);
  CdrEncoder& Octet(std::uint8_t value);
  CdrEncoder& ULong(std::uint32_t value);
  CdrEncoder& Double(double value);
  // A length (with its terminating zero) and the text.
  CdrEncoder& String(const std::string& text);
  CdrEncoder& Raw(const void* data, std::size_t size);

  const std::vector<std::uint8_t>& Bytes() const { return bytes; }
  std::size_t Size() const { return bytes.size(); }

 private:
  std::vector<std::uint8_t> bytes;
};

// Where a stringified object reference (IOR:...) with an IIOP profile points.
struct IiopTarget {
  std::string host;
  int port = 0;
  std::string objectKey;
};

// Throws std::runtime_error for a reference without an IIOP profile or that cannot be read.
IiopTarget ParseIor(const std::string& ior);

// The reply to a raw request: `status` -1 when none arrived (the connection was closed or
// the time ran out), else the GIOP reply status (0 no exception, 1 user exception, 2
// system exception); for a system exception its repository id, minor code and completion
// status (0 yes, 1 no, 2 maybe).
struct GiopReply {
  int status = -1;
  std::string exceptionId;
  std::uint32_t minor = 0;
  std::uint32_t completed = 0;
};

// Sends one GIOP 1.2 request, little endian, over a new TCP connection to `target`, with
// `arguments` encoded as they follow the request header (which ends 8-aligned), and reads
// its reply. `fragmentBytes` above 0 (a multiple of 8) sends the arguments in fragments
// of at most that many bytes each. Every send and receive gives up after `timeoutMs`.
// Throws std::runtime_error when it cannot connect.
GiopReply SendGiopRequest(const IiopTarget& target, const std::string& operation,
                          const std::vector<std::uint8_t>& arguments, std::size_t fragmentBytes = 0,
                          int timeoutMs = 10000);

}  // namespace Corvane::Testing
