/*
 * Wraps a POSIX pseudo-terminal pair for tests. The constructor opens the master side, unlocks the
 * slave side and opens it too, optionally in raw mode. Write feeds the master side, and ReadSome,
 * WaitFor and QuietFor gather the slave side's output into the received buffer, which only Clear
 * empties. Settings and StopOutput act on the test's own slave descriptor.
 */
#include "serialterm/tests/PseudoTerminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

std::runtime_error Failed(const std::string& what) {
  return std::runtime_error("PseudoTerminal: " + what + ": " + strerror(errno));
}

}  // namespace

PseudoTerminal::PseudoTerminal(bool raw) {
  masterFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (masterFd == -1) {
    throw Failed("posix_openpt()");
  }
  char name[128];
  // The slave cannot be opened until grantpt and unlockpt succeed; ptsname_r supplies its path,
  // which slavePath keeps for the program under test.
  if (grantpt(masterFd) != 0 || unlockpt(masterFd) != 0 ||
      ptsname_r(masterFd, name, sizeof name) != 0) {
    ::close(masterFd);
    throw Failed("grantpt/unlockpt/ptsname_r");
  }
  slavePath = name;
  slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveFd == -1) {
    ::close(masterFd);
    throw Failed("open(" + slavePath + ")");
  }
  if (raw) {
    termios settings{};
    // The settings belong to the terminal, not to this descriptor, so a program that later opens
    // slavePath starts in raw mode too.
    tcgetattr(slaveFd, &settings);
    cfmakeraw(&settings);
    tcsetattr(slaveFd, TCSANOW, &settings);
  }
}

PseudoTerminal::~PseudoTerminal() {
  CloseMaster();
  ::close(slaveFd);
}

void PseudoTerminal::Write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so done advances by what was taken; an interrupted
    // write is simply retried.
    const ssize_t written = ::write(masterFd, text.data() + done, text.size() - done);
    if (written == -1) {
      if (errno == EINTR) {
        continue;
      }
      throw Failed("write()");
    }
    done += static_cast<size_t>(written);
  }
}

bool PseudoTerminal::ReadSome(int ms) {
  pollfd fd{masterFd, POLLIN, 0};
  if (::poll(&fd, 1, ms) <= 0) {
    return false;
  }
  char buffer[4096];
  // One read takes at most 4096 bytes, so a longer burst needs several calls; a failed or empty
  // read counts as nothing received.
  const ssize_t count = ::read(masterFd, buffer, sizeof buffer);
  if (count <= 0) {
    return false;
  }
  received.append(buffer, static_cast<size_t>(count));
  return true;
}

bool PseudoTerminal::WaitFor(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A false ReadSome does not end the loop; the remaining time is worked out again. With timeoutMs
  // 100 and a non-matching read after 60 ms, the next poll waits at most 40 ms.
  while (received.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    ReadSome(static_cast<int>(left.count()));
  }
  return true;
}

bool PseudoTerminal::QuietFor(int ms) {
  // Anything that does arrive is still appended to the received buffer.
  return !ReadSome(ms);
}

termios PseudoTerminal::Settings() const {
  termios settings{};
  if (tcgetattr(slaveFd, &settings) != 0) {
    throw Failed("tcgetattr()");
  }
  return settings;
}

void PseudoTerminal::StopOutput(bool stopped) {
  if (tcflow(slaveFd, stopped ? TCOOFF : TCOON) != 0) {
    throw Failed("tcflow()");
  }
}

void PseudoTerminal::CloseMaster() {
  if (masterFd != -1) {
    ::close(masterFd);
    // Resetting to -1 makes any later call, the destructor's among them, do nothing.
    masterFd = -1;
  }
}

bool SameSettings(const termios& left, const termios& right) {
  // The line discipline and both speeds are compared along with the flags and control characters;
  // speeds are read through cfgetispeed and cfgetospeed.
  return left.c_iflag == right.c_iflag && left.c_oflag == right.c_oflag &&
         left.c_cflag == right.c_cflag && left.c_lflag == right.c_lflag &&
         left.c_line == right.c_line && memcmp(left.c_cc, right.c_cc, sizeof left.c_cc) == 0 &&
         cfgetispeed(&left) == cfgetispeed(&right) && cfgetospeed(&left) == cfgetospeed(&right);
}
