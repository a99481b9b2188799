/*
 * Drives a terminal device as a raw serial line through termios on a non-blocking descriptor. Open
 * claims the device (exclusive mode plus flock) and applies ApplySettings; every other operation
 * gets the descriptor through RequireOpen. Time limits given as boost durations become
 * steady-clock deadlines in Deadline, and PollUntil waits for them with ppoll, retrying after
 * signals with whatever time is left. Writes and reads try the system call first and wait only
 * after EAGAIN. Failed calls become SystemError or InUse through Failure and InUseFailure, while a
 * device without modem lines is noted once on the logger instead of failing.
 */
#include "platform/talis/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ostream>
#include <string>

#include "framework/GetErrorDescription.h"
#include "framework/RetryOnEintr.h"

namespace Corvane::TalisFramework {

namespace {

using Clock = std::chrono::steady_clock;

// The end of a wait of `duration` from now: never (time_point::max) for pos_infin, now for
// the other special values and negative durations.
Clock::time_point Deadline(const boost::posix_time::time_duration& duration) {
  // Taken once, so the overflow check and the final sum measure from the same instant.
  const Clock::time_point now = Clock::now();
  if (duration.is_pos_infinity()) {
    return Clock::time_point::max();
  }
  // neg_infin and not_a_date_time land here, as does for example -5 ms; a deadline of now makes
  // PollUntil check once without waiting.
  if (duration.is_special() || duration.is_negative()) {
    return now;
  }
  // For example 250 ms gives 250000 µs and a deadline 250 ms after now.
  const std::chrono::microseconds length(duration.total_microseconds());
  // Past the clock's range it is as good as never.
  if (length >= Clock::time_point::max() - now) {
    return Clock::time_point::max();
  }
  return now + length;
}

}  // namespace

// Starts from cfmakeraw (no echo, no line editing, no output processing), then clears every size,
// parity, stop-bit and flow-control flag before setting the requested ones, so settings left by an
// earlier user of the device never carry over.
void SerialPort::ApplySettings(struct termios& settings, BaudRate baudRate,
                               CharacterSize characterSize, Parity parity, StopBits stopBits,
                               FlowControl flowControl) {
  cfmakeraw(&settings);
  // CLOCAL ignores the modem control lines for the connection; CREAD enables the receiver.
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  // The enum value is OR'ed straight into the CSIZE field that was just cleared, so it has to
  // carry the termios size flag itself.
  settings.c_cflag |= static_cast<tcflag_t>(characterSize);
  settings.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF | IXANY);
  // Even parity is PARENB alone and Odd adds PARODD; INPCK turns on parity checking of incoming
  // bytes.
  if (parity != ISerialPort::Parity::None) {
    settings.c_cflag |= PARENB;
    settings.c_iflag |= INPCK;
    if (parity == ISerialPort::Parity::Odd) {
      settings.c_cflag |= PARODD;
    }
  }
  if (stopBits == ISerialPort::StopBits::Two) {
    settings.c_cflag |= CSTOPB;
  }
  // Any other value, None included, leaves both hardware and software flow control off, because
  // their flags were cleared above.
  if (flowControl == ISerialPort::FlowControl::Hardware) {
    settings.c_cflag |= CRTSCTS;
  } else if (flowControl == ISerialPort::FlowControl::Software) {
    settings.c_iflag |= IXON | IXOFF;
  }
  // A blocking read would return as soon as one byte is there, with no inter-byte timer. This
  // descriptor is non-blocking, so reads return at once and time limits are kept by ppoll.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  // Like the size, the speed enum is passed as the termios speed value, and both directions get
  // the same rate.
  cfsetispeed(&settings, static_cast<speed_t>(baudRate));
  cfsetospeed(&settings, static_cast<speed_t>(baudRate));
}

namespace {

// poll() on one descriptor until `deadline` (time_point::max: no limit), retried with the
// time left when a signal interrupts it. Returns the returned events (0 at the deadline)
// or -1 with errno set.
int PollUntil(int fd, short events, Clock::time_point deadline) {
  // The time left is recomputed on every pass, so an interrupted wait never runs past the
  // deadline: a 100 ms wait interrupted after 30 ms retries with about 70 ms.
  for (;;) {
    struct timespec timeout {};
    const bool limited = deadline != Clock::time_point::max();
    if (limited) {
      // Clamped at zero, so a deadline already passed becomes a check that does not wait, never a
      // negative timespec.
      const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
      timeout.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    }
    struct pollfd entry {};
    entry.fd = fd;
    entry.events = events;
    // A null timeout makes ppoll wait without limit; the null signal mask leaves the thread's mask
    // as it is.
    const int ready = ::ppoll(&entry, 1, limited ? &timeout : nullptr, nullptr);
    if (ready >= 0) {
      // With one descriptor, a positive result means revents is non-zero, so 0 stays reserved for
      // a reached deadline.
      return ready == 0 ? 0 : entry.revents;
    }
    if (errno != EINTR) {
      return -1;
    }
  }
}

}  // namespace

// The device is not touched here; the port stays closed (fd -1) until Open.
SerialPort::SerialPort(const std::string& deviceName, Logger& log)
    : device(deviceName), logger(log) {}

SerialPort::~SerialPort() {
  // Closing on destruction lets go of the flock and clears exclusive mode, so the next opener is
  // not refused.
  Close();
}

void SerialPort::Open(BaudRate baudRate, CharacterSize characterSize, Parity parity,
                      StopBits stopBits, FlowControl flowControl) {
  // A second Open would lose the held descriptor and its lock, so it is refused.
  if (fd >= 0) {
    throw std::logic_error("SerialPort::Open: '" + device + "' is already open");
  }
  // O_NONBLOCK keeps open from waiting for carrier and makes every later read and write return
  // EAGAIN instead of blocking. O_NOCTTY keeps the device from becoming the process's controlling
  // terminal.
  const int newFd = RetryOnEintr(
      [&] { return ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (newFd < 0) {
    const int error = errno;
    // The device is in exclusive mode for another program.
    if (error == EBUSY) {
      throw InUseFailure("open()", error);
    }
    throw Failure("Open", "open()", error);
  }
  struct termios settings {};
  // The current settings are fetched first, so ApplySettings starts from the device's full termios
  // state and changes only what it and cfmakeraw touch.
  if (::tcgetattr(newFd, &settings) != 0) {
    const int error = errno;
    ::close(newFd);
    throw Failure("Open", "tcgetattr()", error);
  }
  // Held before the settings change, so that a refused second opener leaves the line as
  // the holder set it.
  if (::flock(newFd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(newFd);
    // EWOULDBLOCK from a non-blocking flock means another descriptor holds the lock, which is
    // reported as InUse rather than as a plain failure.
    if (error == EWOULDBLOCK) {
      throw InUseFailure("flock()", error);
    }
    throw Failure("Open", "flock()", error);
  }
  // Exclusive mode is set only after the lock is won, so a program refused by flock closes without
  // touching it.
  if (::ioctl(newFd, TIOCEXCL) != 0) {
    const int error = errno;
    ::close(newFd);
    throw Failure("Open", "ioctl(TIOCEXCL)", error);
  }
  ApplySettings(settings, baudRate, characterSize, parity, stopBits, flowControl);
  // TCSANOW applies the settings at once, without waiting for queued output to drain.
  if (RetryOnEintr([&] { return ::tcsetattr(newFd, TCSANOW, &settings); }) != 0) {
    // Exclusive mode is cleared before the close because it belongs to the device; left set, it
    // would outlast this descriptor and refuse later opens.
    const int error = errno;
    ::ioctl(newFd, TIOCNXCL);
    ::close(newFd);
    throw Failure("Open", "tcsetattr()", error);
  }
  // The descriptor is stored only after every step has succeeded, so an Open that throws leaves
  // the port closed.
  fd = newFd;
}

void SerialPort::Close() {
  // Close on a closed port does nothing, which lets the destructor call it unconditionally.
  if (fd >= 0) {
    // Exclusive mode belongs to the device, not to the descriptor: it outlives the close
    // while someone else has the device open. The lock goes with the descriptor.
    ::ioctl(fd, TIOCNXCL);
    // Not retried: Linux frees the descriptor even when close() reports EINTR.
    ::close(fd);
    // RequireOpen refuses every operation from here until the next Open.
    fd = -1;
  }
}

void SerialPort::SetRts(bool asserted) {
  // The modem-line helpers share the open check, the error text and the handling of devices
  // without modem lines.
  SetModemLine(TIOCM_RTS, asserted, "SetRts");
}

void SerialPort::SetDtr(bool asserted) {
  SetModemLine(TIOCM_DTR, asserted, "SetDtr");
}

bool SerialPort::GetCts() {
  return GetModemLine(TIOCM_CTS, "GetCts");
}

bool SerialPort::GetDsr() {
  return GetModemLine(TIOCM_DSR, "GetDsr");
}

bool SerialPort::GetDcd() {
  // TIOCM_CAR is the carrier-detect bit, reported as DCD.
  return GetModemLine(TIOCM_CAR, "GetDcd");
}

void SerialPort::Write(const ByteArray& data) {
  // pos_infin makes the deadline never, so PollUntil never returns 0 and WriteUntil returns only
  // after everything was sent; the count is dropped for that reason.
  WriteUntil(data, boost::posix_time::pos_infin, "Write");
}

std::size_t SerialPort::WriteWithTimeout(const ByteArray& data,
                                         const boost::posix_time::time_duration& timeout) {
  return WriteUntil(data, timeout, "WriteWithTimeout");
}

// Writes as much as the driver takes, waits for POLLOUT only after EAGAIN, and stops at the
// deadline with the count sent so far. Example: 4096 bytes, 1000 taken, then a full queue until
// the timeout; it returns 1000 and the other 3096 bytes are not queued.
std::size_t SerialPort::WriteUntil(const ByteArray& data,
                                   const boost::posix_time::time_duration& timeout,
                                   const char* operation) {
  const int portFd = RequireOpen(operation);
  // The deadline is fixed once, so the timeout bounds the whole call, not each single wait.
  const Clock::time_point deadline = Deadline(timeout);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t written =
        RetryOnEintr([&] { return ::write(portFd, data.data() + done, data.size() - done); });
    if (written >= 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    const int error = errno;
    // Any error other than a full queue is thrown, even when part of the data already went out.
    if (error != EAGAIN) {
      throw Failure(operation, "write()", error);
    }
    // The output queue is full (flow control, a slow line): wait until it drains.
    const int revents = PollUntil(portFd, POLLOUT, deadline);
    if (revents < 0) {
      throw Failure(operation, "ppoll()", errno);
    }
    // Zero means the deadline passed with the queue still full, and the partial count is returned
    // rather than thrown. Any other revents, POLLERR or POLLHUP included, loops back, so the next
    // write either goes on or reports the error.
    if (revents == 0) {
      break;
    }
  }
  return done;
}

// `readable` and `writable` go in as what to wait for and come out as what holds. Example:
// readable true and writable false with input pending returns true, with readable true and
// writable false.
bool SerialPort::WaitForPortState(const boost::posix_time::time_duration& timeout, bool& readable,
                                  bool& writable, bool throwOnTimeout) {
  const int portFd = RequireOpen("WaitForPortState");
  const bool wantRead = readable;
  const bool wantWrite = writable;
  // Only the requested events are polled; POLLHUP and POLLERR are reported regardless.
  const short events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
  const int revents = PollUntil(portFd, events, Deadline(timeout));
  if (revents < 0) {
    throw Failure("WaitForPortState", "ppoll()", errno);
  }
  // A hang-up or an error counts as readable so that the caller's next read sees it; POLLHUP alone
  // does not make the port writable.
  readable = wantRead && (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  writable = wantWrite && (revents & (POLLOUT | POLLERR)) != 0;
  if (readable || writable) {
    return true;
  }
  // Reached on timeout, and also when the only events reported were ones not asked for.
  if (throwOnTimeout) {
    throw Timeout("SerialPort::WaitForPortState: '" + device + "' timed out after " +
                  std::to_string(timeout.total_milliseconds()) + " ms");
  }
  return false;
}

// Reads up to maxBytes. It stops when no byte arrives within `interval` of a wait, at the
// terminator, at end of input, or at a read error once some data is in. `data` is cleared first,
// so it holds only this call's bytes.
std::size_t SerialPort::ReadWithIntervalTimer(ByteArray& data, unsigned maxBytes,
                                              const boost::posix_time::time_duration& interval,
                                              const unsigned char* terminator,
                                              bool throwOnTimeout) {
  const int portFd = RequireOpen("ReadWithIntervalTimer");
  data.clear();
  bool endOfInput = false;
  unsigned char chunk[1024];
  // The descriptor does not block: a read is tried before waiting whenever bytes are
  // likely there (callers mostly wait for readability first, and a full read suggests
  // more), which spares a poll per read while the line is busy.
  bool readFirst = true;
  while (data.size() < maxBytes && !endOfInput) {
    if (!readFirst) {
      // Each wait gets a fresh deadline, so `interval` limits the gap between bytes, not the whole
      // read: bytes arriving every 10 ms with a 50 ms interval keep it going until maxBytes.
      const int revents = PollUntil(portFd, POLLIN, Deadline(interval));
      if (revents < 0) {
        throw Failure("ReadWithIntervalTimer", "ppoll()", errno);
      }
      if (revents == 0) {
        break;
      }
    }
    // With a terminator, bytes are taken one at a time so none after it is consumed.
    const std::size_t wanted =
        terminator != nullptr ? 1 : std::min(sizeof chunk, maxBytes - data.size());
    const ssize_t count = RetryOnEintr([&] { return ::read(portFd, chunk, wanted); });
    // A short read, EAGAIN or end of input makes the next pass wait first, and a read that filled
    // its request reads again at once. With a terminator every single byte counts as full, so
    // bytes are read back to back until EAGAIN.
    readFirst = count > 0 && static_cast<std::size_t>(count) == wanted;
    if (count < 0) {
      const int error = errno;
      if (error == EAGAIN) {
        // EAGAIN has already cleared readFirst, so the next pass polls instead of spinning.
        continue;
      }
      // What was read is returned; the next call reports the error.
      if (!data.empty()) {
        break;
      }
      throw Failure("ReadWithIntervalTimer", "read()", error);
    }
    // read returning 0 on a terminal means the other side hung up; the loop ends after appending
    // nothing.
    endOfInput = count == 0;
    data.append(chunk, static_cast<std::size_t>(count));
    if (terminator != nullptr && count == 1 && chunk[0] == *terminator) {
      break;
    }
  }
  // End of input is checked before the timeout, so a hang-up is reported as SystemError even when
  // throwOnTimeout is set.
  if (data.empty() && endOfInput) {
    throw SystemError("SerialPort::ReadWithIntervalTimer: '" + device + "' hung up (end of input)");
  }
  // maxBytes 0 never enters the loop and returns 0 without a Timeout.
  if (data.empty() && maxBytes > 0 && throwOnTimeout) {
    throw Timeout("SerialPort::ReadWithIntervalTimer: '" + device + "' no byte within " +
                  std::to_string(interval.total_milliseconds()) + " ms");
  }
  return data.size();
}

// Every operation except Open and Close starts here, so a closed port fails with logic_error
// naming the operation before any system call.
int SerialPort::RequireOpen(const char* operation) const {
  if (fd < 0) {
    throw std::logic_error(std::string("SerialPort::") + operation + ": '" + device +
                           "' is not open");
  }
  return fd;
}

void SerialPort::SetModemLine(int line, bool asserted, const char* operation) {
  const int portFd = RequireOpen(operation);
  // TIOCMBIS sets and TIOCMBIC clears only the bits given in `line`, leaving the other modem lines
  // as they are.
  if (::ioctl(portFd, asserted ? TIOCMBIS : TIOCMBIC, &line) == 0) {
    return;
  }
  const int error = errno;
  // ENOTTY or EINVAL means the device has no modem lines, as on a pseudo-terminal; the change is
  // skipped after the one-time notice.
  if (error == ENOTTY || error == EINVAL) {
    NoteNoModemLines();
    return;
  }
  throw Failure(operation, asserted ? "ioctl(TIOCMBIS)" : "ioctl(TIOCMBIC)", error);
}

bool SerialPort::GetModemLine(int line, const char* operation) {
  const int portFd = RequireOpen(operation);
  int status = 0;
  if (::ioctl(portFd, TIOCMGET, &status) == 0) {
    // TIOCMGET returns the state of every line as one bit set, and the requested bit is masked out
    // of it.
    return (status & line) != 0;
  }
  const int error = errno;
  if (error == ENOTTY || error == EINVAL) {
    NoteNoModemLines();
    return false;
  }
  throw Failure(operation, "ioctl(TIOCMGET)", error);
}

void SerialPort::NoteNoModemLines() {
  // exchange lets only the first caller log, so the notice appears once per port even when threads
  // reach it together.
  if (!noModemLinesLogged.exchange(true)) {
    logger.noticeStream << "SerialPort: '" << device
                        << "' has no modem lines; CTS, DSR and DCD read as not asserted, RTS "
                           "and DTR are ignored"
                        << std::endl;
  }
}

SerialPort::InUse SerialPort::InUseFailure(const char* call, int errorNumber) const {
  return InUse("SerialPort::Open: '" + device + "' is in use by another program: " + call +
               " failed: " + GetErrorDescription(errorNumber) + " (error #" +
               std::to_string(errorNumber) + ")");
}

SerialPort::SystemError SerialPort::Failure(const char* operation, const char* call,
                                            int errorNumber) const {
  return SystemError(std::string("SerialPort::") + operation + ": " + call + " failed for '" +
                     device + "': " + GetErrorDescription(errorNumber) + " (error #" +
                     std::to_string(errorNumber) + ")");
}

}  // namespace Corvane::TalisFramework
