/*
 * Speaks GIOP 1.2 over a raw TCP socket. ParseIor decodes a stringified reference into host, port
 * and object key; SendGiopRequest builds the request with MessageHeader and CdrEncoder, fills in
 * its size with Sized, sends it and any fragments, and ReadReply decodes the status and a system
 * exception with CdrDecoder. Everything written is little-endian and aligned from the start of the
 * message, header included. Transport failures give a default GiopReply, while a reply body that
 * ends too early throws.
 */
#include "testing/RawGiop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Corvane::Testing {

namespace {

// Message types and flag bits of the GIOP header: byte order is bit 0, more-fragments bit 1.
constexpr std::uint8_t kRequest = 0;
constexpr std::uint8_t kReply = 1;
constexpr std::uint8_t kFragment = 7;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint8_t kMoreFragments = 2;
constexpr std::uint32_t kRequestId = 5;

// Reads CDR of either byte order, aligned relative to `base`.
class CdrDecoder {
 public:
  // start is where reading begins and base is the offset alignment counts from, so an
  // encapsulation read after its byte-order octet still aligns from that octet.
  CdrDecoder(const std::vector<std::uint8_t>& dataIn, std::size_t start, std::size_t baseIn,
             bool littleIn)
      : data(dataIn), at(start), base(baseIn), little(littleIn) {}

  std::uint8_t Octet() {
    Need(1);
    return data[at++];
  }
  std::uint16_t UShort() {
    Align(2);
    Need(2);
    // Bytes 0x34 0x12 read as 0x1234 when little and as 0x3412 otherwise.
    const std::uint16_t value = little ? static_cast<std::uint16_t>(data[at] | data[at + 1] << 8)
                                       : static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    return value;
  }
  std::uint32_t ULong() {
    Align(4);
    Need(4);
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t byte = data[at + static_cast<std::size_t>(i)];
      value |= little ? byte << (8 * i) : byte << (8 * (3 - i));
    }
    at += 4;
    return value;
  }
  // A ULong length followed by that many raw bytes; Need throws when the data is shorter than the
  // length claims.
  std::string Octets() {
    const std::uint32_t length = ULong();
    Need(length);
    std::string text(reinterpret_cast<const char*>(&data[at]), length);
    at += length;
    return text;
  }
  // A CDR string's length counts its terminating NUL, which is dropped here.
  std::string String() {
    std::string text = Octets();
    if (!text.empty() && text.back() == '\0') {
      text.pop_back();
    }
    return text;
  }
  // Only moves the position; a read past the end is caught by the next read's Need.
  void Align(std::size_t to) {
    while ((at - base) % to != 0) {
      ++at;
    }
  }

 private:
  void Need(std::size_t count) const {
    if (at + count > data.size()) {
      throw std::runtime_error("CDR cut short");
    }
  }

  const std::vector<std::uint8_t>& data;
  std::size_t at;
  const std::size_t base;
  const bool little;
};

class Socket {
 public:
  // Owns the descriptor and closes it on leaving scope; copying is deleted so it is closed once.
  explicit Socket(int fdIn) : fd(fdIn) {}
  ~Socket() { ::close(fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Get() const { return fd; }

 private:
  int fd;
};

int Connect(const IiopTarget& target, int timeoutMs) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("socket failed");
  }
  // Both directions time out after timeoutMs: 2500 becomes 2 s and 500000 µs, and a timed-out recv
  // makes ReceiveAll fail.
  const timeval limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(target.port));
  // inet_pton accepts only a numeric IPv4 address, so a host name ends in the same "cannot
  // connect" error.
  if (::inet_pton(AF_INET, target.host.c_str(), &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to " + target.host + ":" +
                             std::to_string(target.port));
  }
  return fd;
}

bool SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, into + got, size - got, 0);
    if (n <= 0) {
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

CdrEncoder MessageHeader(std::uint8_t type, std::uint8_t flags) {
  CdrEncoder out;
  // GIOP magic and version 1.2; the flags always include little-endian, and the size is a zero
  // placeholder for Sized.
  const std::uint8_t magic[] = {'G', 'I', 'O', 'P', 1, 2};
  out.Raw(magic, sizeof magic).Octet(kLittleEndian | flags).Octet(type).ULong(0);
  return out;
}

// Fills in the message size of a message built from MessageHeader.
std::vector<std::uint8_t> Sized(const CdrEncoder& message) {
  std::vector<std::uint8_t> bytes = message.Bytes();
  // The size excludes the 12-byte header: a 40-byte message records 28 at offsets 8 to 11, low
  // byte first.
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size() - 12);
  for (int i = 0; i < 4; ++i) {
    bytes[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return bytes;
}

GiopReply ReadReply(int fd) {
  GiopReply reply;
  std::vector<std::uint8_t> message(12);
  // A short read or wrong magic returns the default reply, as does any message that is not a
  // Reply.
  if (!ReceiveAll(fd, message.data(), 12) || std::memcmp(message.data(), "GIOP", 4) != 0) {
    return reply;
  }
  const bool little = (message[6] & 1) != 0;
  // The size is read in the sender's byte order, given by bit 0 of the flags octet.
  const std::uint32_t size = CdrDecoder(message, 8, 0, little).ULong();
  message.resize(12 + size);
  if (!ReceiveAll(fd, message.data() + 12, size) || message[7] != kReply) {
    return reply;
  }
  CdrDecoder in(message, 12, 0, little);
  in.ULong();  // request id
  const std::uint32_t status = in.ULong();
  for (std::uint32_t contexts = in.ULong(); contexts > 0; --contexts) {
    in.ULong();
    in.Octets();
  }
  reply.status = static_cast<int>(status);
  // Status 2 is a system exception, whose body starts 8-aligned with the exception id, minor code
  // and completion status.
  if (status == 2) {
    in.Align(8);
    reply.exceptionId = in.String();
    reply.minor = in.ULong();
    reply.completed = in.ULong();
  }
  return reply;
}

}  // namespace

CdrEncoder& CdrEncoder::Align(std::size_t to) {
  // Alignment counts from the buffer's first byte, the start of the GIOP header when built from
  // MessageHeader.
  while (bytes.size() % to != 0) {
    bytes.push_back(0);
  }
  return *this;
}

CdrEncoder& CdrEncoder::Octet(std::uint8_t value) {
  bytes.push_back(value);
  return *this;
}

CdrEncoder& CdrEncoder::ULong(std::uint32_t value) {
  Align(4);
  for (int i = 0; i < 4; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return *this;
}

CdrEncoder& CdrEncoder::Double(double value) {
  Align(8);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  return *this;
}

CdrEncoder& CdrEncoder::String(const std::string& text) {
  // The length includes the NUL: "ab" is written as length 3, 'a', 'b', 0.
  ULong(static_cast<std::uint32_t>(text.size() + 1));
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  return *this;
}

CdrEncoder& CdrEncoder::Raw(const void* data, std::size_t size) {
  const auto* from = static_cast<const std::uint8_t*>(data);
  bytes.insert(bytes.end(), from, from + size);
  return *this;
}

IiopTarget ParseIor(const std::string& ior) {
  // The hex text after "IOR:" must have an even digit count; stoi throws on a character that is
  // not hex.
  if (ior.compare(0, 4, "IOR:") != 0 || ior.size() % 2 != 0) {
    throw std::runtime_error("not a stringified reference: " + ior.substr(0, 20));
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 4; i + 1 < ior.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(ior.substr(i, 2), nullptr, 16)));
  }
  if (bytes.empty()) {
    throw std::runtime_error("empty reference");
  }
  // The encapsulation's first byte gives its byte order; reading starts after it while alignment
  // counts from it.
  CdrDecoder in(bytes, 1, 0, (bytes[0] & 1) != 0);
  in.String();  // repository id
  // Only the first IIOP profile is used; other tags and empty bodies are skipped.
  for (std::uint32_t profiles = in.ULong(); profiles > 0; --profiles) {
    const std::uint32_t tag = in.ULong();
    const std::string data = in.Octets();
    if (tag != 0 || data.empty()) {  // TAG_INTERNET_IOP
      continue;
    }
    const std::vector<std::uint8_t> body(data.begin(), data.end());
    CdrDecoder profile(body, 1, 0, (body[0] & 1) != 0);
    profile.Octet();  // version
    profile.Octet();
    IiopTarget target;
    target.host = profile.String();
    target.port = profile.UShort();
    target.objectKey = profile.Octets();
    return target;
  }
  throw std::runtime_error("the reference has no IIOP profile");
}

GiopReply SendGiopRequest(const IiopTarget& target, const std::string& operation,
                          const std::vector<std::uint8_t>& arguments, std::size_t fragmentBytes,
                          int timeoutMs) {
  // fragmentBytes 0 puts all arguments in the request. Example: 20 argument bytes with
  // fragmentBytes 8 send 8 in the request with more-fragments set, then 8 more with the flag, then
  // the last 4 without it.
  const std::size_t first =
      fragmentBytes > 0 ? std::min(fragmentBytes, arguments.size()) : arguments.size();
  const bool fragmented = first < arguments.size();
  CdrEncoder request = MessageHeader(kRequest, fragmented ? kMoreFragments : 0);
  request.ULong(kRequestId).Octet(3).Octet(0).Octet(0).Octet(0);  // a reply is expected
  request.Octet(0).Octet(0);                                      // target address: by object key
  request.ULong(static_cast<std::uint32_t>(target.objectKey.size()));
  request.Raw(target.objectKey.data(), target.objectKey.size());
  request.String(operation).ULong(0);  // no service contexts
  if (!arguments.empty()) {
    request.Align(8).Raw(arguments.data(), first);
  }
  Socket socket(Connect(target, timeoutMs));
  if (!SendAll(socket.Get(), Sized(request))) {
    return GiopReply();
  }
  // Each fragment repeats the request id and carries the next slice of the arguments.
  for (std::size_t at = first; at < arguments.size(); at += fragmentBytes) {
    const std::size_t count = std::min(fragmentBytes, arguments.size() - at);
    const bool last = at + count == arguments.size();
    CdrEncoder fragment = MessageHeader(kFragment, last ? 0 : kMoreFragments);
    fragment.ULong(kRequestId).Raw(arguments.data() + at, count);
    if (!SendAll(socket.Get(), Sized(fragment))) {
      return GiopReply();
    }
  }
  return ReadReply(socket.Get());
}

}  // namespace Corvane::Testing
