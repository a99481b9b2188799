#pragma once

#include <termios.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/talis/ISerialPort.h"
#include "platform/talis/Logger.h"

namespace Corvane::TalisFramework {

// A serial port on a terminal device (/dev/ttyS0, /dev/ttyUSB0, a pseudo-terminal),
// driven through termios in raw mode. Closed until Open and by the destructor.
//
// Failed system calls throw SystemError naming the call, the device and the system's
// text. A device without modem lines (a pseudo-terminal) reports CTS, DSR and DCD as not
// asserted and ignores RTS and DTR, saying so once on the logger's notice stream.
//
// An open port is held exclusively: the device is put in exclusive mode (TIOCEXCL, which
// refuses further opens except to root) and locked with an advisory lock (flock), so that
// a second program opening it through this class is refused (InUse) and does not take
// incoming bytes away. Close lets go of both.
//
// Thread-safety: one thread may Write while another waits and reads. Open and Close
// must not run while another thread uses the port.
class SerialPort : public ISerialPort {
 public:
  class SystemError : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };
  // Thrown by Open when another program holds the device.
  class InUse : public SystemError {
   public:
    using SystemError::SystemError;
  };
  // Thrown by WaitForPortState and ReadWithIntervalTimer when `throwOnTimeout` is set.
  class Timeout : public std::runtime_error {
   public:
    using std::runtime_error::runtime_error;
  };

  // `logger` is not owned and must outlive the port.
  SerialPort(const std::string& device, Logger& logger);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& GetDevice() const { return device; }

  // Turns `settings` into raw mode with the given line settings (what Open applies).
  static void ApplySettings(struct termios& settings, BaudRate baudRate,
                            CharacterSize characterSize, Parity parity, StopBits stopBits,
                            FlowControl flowControl);

  // Opens the device (read-write, not as controlling terminal, close-on-exec) and sets
  // raw mode with the given settings; the receiver is enabled and modem control lines
  // are ignored for the connection (CLOCAL), and the device is held exclusively. Throws
  // std::logic_error when already open, InUse when another program holds the device,
  // SystemError when the device cannot be opened or set up.
  void Open(BaudRate baudRate, CharacterSize characterSize, Parity parity, StopBits stopBits,
            FlowControl flowControl) override;
  void Close() override;
  bool IsOpen() const override { return fd >= 0; }

  void SetRts(bool asserted) override;
  void SetDtr(bool asserted) override;
  bool GetCts() override;
  bool GetDsr() override;
  bool GetDcd() override;

  // Waits without a time limit while the device does not drain (flow control, a slow line).
  void Write(const ByteArray& data) override;
  // Sends bytes of `data`, in order, until all are sent or `timeout` passed, and returns
  // how many were sent; the rest is not queued. An infinite timeout (pos_infin) waits
  // without limit, like Write. A stalled device thus cannot hold the caller for longer
  // than `timeout`.
  std::size_t WriteWithTimeout(const ByteArray& data,
                               const boost::posix_time::time_duration& timeout);

  // Readable also when the other side hung up or the device reports an error, so that
  // the following read reports it. An infinite timeout (pos_infin) waits without limit;
  // other special or negative durations do not wait. Throws Timeout ("SerialPort::WaitForPortState:
  // ...") when nothing asked for holds within `timeout` and `throwOnTimeout` is set.
  bool WaitForPortState(const boost::posix_time::time_duration& timeout, bool& readable,
                        bool& writable, bool throwOnTimeout) override;

  // Ends early, with what was read, when the device hangs up (end of input); a hang-up
  // before any byte throws SystemError. Throws Timeout when no byte at all arrived within the first
  // `interval` and `throwOnTimeout` is set.
  std::size_t ReadWithIntervalTimer(ByteArray& data, unsigned maxBytes,
                                    const boost::posix_time::time_duration& interval,
                                    const unsigned char* terminator, bool throwOnTimeout) override;

 private:
  int RequireOpen(const char* operation) const;
  void SetModemLine(int line, bool asserted, const char* operation);
  bool GetModemLine(int line, const char* operation);
  void NoteNoModemLines();
  std::size_t WriteUntil(const ByteArray& data, const boost::posix_time::time_duration& timeout,
                         const char* operation);
  // "SerialPort::Open: 'DEVICE' is in use by another program: CALL failed: TEXT (error #N)"
  InUse InUseFailure(const char* call, int errorNumber) const;
  // "SerialPort::OPERATION: CALL failed for 'DEVICE': TEXT (error #N)"
  SystemError Failure(const char* operation, const char* call, int errorNumber) const;

  std::string device;
  Logger& logger;
  int fd = -1;
  std::atomic<bool> noModemLinesLogged{false};
};

}  // namespace Corvane::TalisFramework
