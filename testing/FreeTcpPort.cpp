/*
 * Binds a loopback TCP socket to port 0 so the kernel picks a free port, reads it back with
 * getsockname and closes the socket; the port is free only at that moment, so callers retry.
 */
#include "testing/FreeTcpPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace Corvane::Testing {

int FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("FreeTcpPort: socket failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("FreeTcpPort: bind or getsockname failed");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace Corvane::Testing
