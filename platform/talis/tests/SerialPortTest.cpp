/*
 * Tests SerialPort against a Linux pseudo-terminal pair. The fixture opens the master and hands
 * the slave path to a fresh SerialPort, and each test body plays the device by reading and writing
 * the master, often from a second thread while the port blocks. Line settings are checked in two
 * ways: on a bare termios through the static ApplySettings, and after Open by tcgetattr on the
 * master, which shares the slave's settings. Other tests cover reads that end on a terminator, a
 * count or an interval, waits on port state, bounded writes, exclusive holding, modem-line
 * notices, error texts and the NumToBaudRate table.
 */
#include "platform/talis/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/talis/tests/CapturingLogger.h"

namespace Corvane::TalisFramework {
namespace {

using boost::posix_time::milliseconds;
using BaudRate = ISerialPort::BaudRate;
using CharacterSize = ISerialPort::CharacterSize;
using FlowControl = ISerialPort::FlowControl;
using Parity = ISerialPort::Parity;
using StopBits = ISerialPort::StopBits;

// A pseudo-terminal pair: the port under test opens the slave, the test plays the
// device on the master side.
class SerialPortTest : public ::testing::Test {
 protected:
  // grantpt and unlockpt must both succeed before the slave path can be opened. O_NOCTTY keeps the
  // master from becoming this process's controlling terminal. An exception here fails the test
  // before its body runs.
  SerialPortTest() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
      throw std::runtime_error("ptsname_r failed");
    }
    slaveName = name;
    // The port is only constructed here, not opened: every test opens it itself, and
    // FailuresNameTheCallTheDeviceAndTheReason relies on it still being closed.
    port.reset(new SerialPort(slaveName, logger));
  }

  // The port is released before the master is closed. master is -1 when a test has already closed
  // it, as AHangUpIsReportedNotWaitedOn does.
  ~SerialPortTest() override {
    port.reset();
    if (master >= 0) {
      close(master);
    }
  }

  // 19200 baud, 8 data bits, no parity, one stop bit, no flow control.
  void OpenDefault() {
    port->Open(BaudRate::Baud19200, CharacterSize::Bits8, Parity::None, StopBits::One,
               FlowControl::None);
  }

  void WriteMaster(const std::string& text) {
    // A failed ASSERT here returns only from this helper, and the calling test goes on. A short
    // write counts as a failure.
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(master, text.data(), text.size()));
  }

  // Reads from the master until `count` bytes arrived or 5 s passed.
  std::string ReadMaster(std::size_t count) {
    // Returns early, with fewer than `count` bytes, when poll times out or read reports end or
    // error. It can also return more than `count`, because each read takes up to 256 bytes. For
    // example, a count of 3 with 10 bytes waiting yields all 10.
    std::string text;
    while (text.size() < count) {
      struct pollfd entry = {master, POLLIN, 0};
      if (poll(&entry, 1, 5000) <= 0) {
        break;
      }
      char buffer[256];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Whether the descriptor the port holds on the slave is close-on-exec (from /proc).
  bool SlaveIsCloseOnExec() const {
    // Scans descriptors 0 to 1023 for a /proc link whose target is the slave path. readlink does
    // not NUL-terminate, hence the zeroed buffer and the size minus one. The "flags:" field in
    // fdinfo is octal, hence base 8. Returns false when no descriptor matches.
    for (int fd = 0; fd < 1024; ++fd) {
      char target[256] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0 || slaveName != target) {
        continue;
      }
      std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
      std::string key;
      std::string flags;
      while (info >> key >> flags) {
        if (key == "flags:") {
          return (std::stoul(flags, nullptr, 8) & O_CLOEXEC) != 0;
        }
      }
    }
    return false;
  }

  // Declared before `port`, so it is destroyed after it.
  CapturingLogger logger;
  int master = -1;
  std::string slaveName;
  std::unique_ptr<SerialPort> port;
};

// Each case starts from a termios with every checked flag set the wrong way, so a flag that
// ApplySettings forgot to change shows up. For example, the second case (115200 baud, 7 bits, even
// parity, two stop bits, hardware flow) must keep PARENB, clear PARODD, keep CSTOPB and CRTSCTS,
// and clear IXON and IXOFF.
TEST(SerialPortSettingsTest, ApplySettingsSetsRawModeAndTheLine) {
  struct Case {
    BaudRate baud;
    CharacterSize size;
    Parity parity;
    StopBits stop;
    FlowControl flow;
  };
  const Case cases[] = {
      {BaudRate::Baud19200, CharacterSize::Bits8, Parity::None, StopBits::One, FlowControl::None},
      {BaudRate::Baud115200, CharacterSize::Bits7, Parity::Even, StopBits::Two,
       FlowControl::Hardware},
      {BaudRate::Baud9600, CharacterSize::Bits5, Parity::Odd, StopBits::One, FlowControl::Software},
  };
  for (const Case& c : cases) {
    // Labels any failure with the numeric rate of the case.
    SCOPED_TRACE(ISerialPort::BaudRateToNum(c.baud));
    // Start from a cooked terminal with every line flag set the wrong way.
    struct termios settings {};
    settings.c_iflag = ICRNL | IXON | IXOFF | INPCK;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_lflag = ICANON | ECHO | ISIG;
    settings.c_cflag = CS6 | PARENB | PARODD | CSTOPB | CRTSCTS;
    SerialPort::ApplySettings(settings, c.baud, c.size, c.parity, c.stop, c.flow);
    EXPECT_EQ(static_cast<speed_t>(c.baud), cfgetospeed(&settings));
    EXPECT_EQ(static_cast<speed_t>(c.baud), cfgetispeed(&settings));
    EXPECT_EQ(static_cast<tcflag_t>(c.size), settings.c_cflag & CSIZE);
    EXPECT_EQ(c.parity != Parity::None, (settings.c_cflag & PARENB) != 0);
    EXPECT_EQ(c.parity != Parity::None, (settings.c_iflag & INPCK) != 0);
    EXPECT_EQ(c.parity == Parity::Odd, (settings.c_cflag & PARODD) != 0);
    EXPECT_EQ(c.stop == StopBits::Two, (settings.c_cflag & CSTOPB) != 0);
    EXPECT_EQ(c.flow == FlowControl::Hardware, (settings.c_cflag & CRTSCTS) != 0);
    EXPECT_EQ(c.flow == FlowControl::Software,
              (settings.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF));
    EXPECT_EQ(static_cast<tcflag_t>(CLOCAL | CREAD), settings.c_cflag & (CLOCAL | CREAD));
    EXPECT_EQ(0u, settings.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_EQ(0u, settings.c_oflag & OPOST);
    EXPECT_EQ(0u, settings.c_iflag & ICRNL);
  }
}

TEST_F(SerialPortTest, OpenPutsTheDeviceInRawModeAtTheRate) {
  // A pseudo-terminal keeps the rate, stop bits and flow control; it forces 8N1 itself.
  port->Open(BaudRate::Baud19200, CharacterSize::Bits8, Parity::None, StopBits::Two,
             FlowControl::Hardware);
  struct termios settings {};
  // The master and the slave share one termios, so the master shows what Open set on the slave.
  ASSERT_EQ(0, tcgetattr(master, &settings));
  EXPECT_EQ(static_cast<speed_t>(B19200), cfgetospeed(&settings));
  EXPECT_EQ(static_cast<tcflag_t>(CS8), settings.c_cflag & CSIZE);
  EXPECT_NE(0u, settings.c_cflag & CSTOPB);
  EXPECT_NE(0u, settings.c_cflag & CRTSCTS);
  EXPECT_EQ(0u, settings.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(0u, settings.c_oflag & OPOST);
  EXPECT_TRUE(SlaveIsCloseOnExec());
}

TEST_F(SerialPortTest, TheValuesCallersPassAreTheTerminalCodes) {
  // Pins the numeric values of the enums, which the other tests cast straight to speed_t and
  // tcflag_t.
  EXPECT_EQ(14u, static_cast<unsigned>(BaudRate::Baud19200));
  EXPECT_EQ(0x30u, static_cast<unsigned>(CharacterSize::Bits8));
  EXPECT_EQ(2, static_cast<int>(Parity::None));
  EXPECT_EQ(1, static_cast<int>(StopBits::One));
  EXPECT_EQ(2, static_cast<int>(FlowControl::None));
}

TEST_F(SerialPortTest, WritesEveryByteAndReadsWhatArrives) {
  OpenDefault();
  // The explicit length of 9 keeps the embedded NUL, and the \xff byte checks that no byte value
  // is altered.
  const std::string sent("hello\r\n\x00\xff", 9);
  port->Write(ByteArray(sent));
  EXPECT_EQ(sent, ReadMaster(sent.size()));

  // A write far larger than the terminal's buffer completes once the device drains it.
  const std::string large(64 * 1024, 'x');
  std::string received;
  // Without a concurrent reader on the master, the 64 KiB write could never finish.
  std::thread drain([&] { received = ReadMaster(large.size()); });
  port->Write(ByteArray(large));
  drain.join();
  EXPECT_EQ(large.size(), received.size());

  WriteMaster("abc");
  ByteArray data;
  // The read ends once 50 ms pass with no new byte, after taking the 3 bytes.
  EXPECT_EQ(3u, port->ReadWithIntervalTimer(data, 1024, milliseconds(50), nullptr, false));
  EXPECT_EQ("abc", data.ToString());
}

TEST_F(SerialPortTest, OneThreadWritesWhileAnotherReads) {
  OpenDefault();
  std::string expected;
  // 200 lines make 1690 bytes: 10 lines of 7, 90 lines of 8 and 100 lines of 9. The writer sends
  // them as 241 chunks of 7 bytes and a last chunk of 3.
  for (int i = 0; i < 200; ++i) {
    expected += "line " + std::to_string(i) + "\n";
  }
  // The device echoes what it receives.
  std::thread device([&] {
    // The device waits for all of the bytes before echoing, so the echo comes back as one write.
    const std::string received = ReadMaster(expected.size());
    WriteMaster(received);
  });
  std::thread writer([&] {
    for (std::size_t at = 0; at < expected.size(); at += 7) {
      port->Write(ByteArray(expected.substr(at, 7)));
      // Queries CTS between writes while the main thread queries DCD between reads, so the
      // modem-line calls interleave with data transfer.
      port->GetCts();
    }
  });
  std::string echoed;
  ByteArray data;
  // The 20 s deadline bounds the loop if bytes go missing. Each call replaces `data`, so the text
  // is appended to `echoed`.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (echoed.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    port->ReadWithIntervalTimer(data, 1024, milliseconds(50), nullptr, false);
    echoed += data.ToString();
    port->GetDcd();
  }
  writer.join();
  device.join();
  EXPECT_EQ(expected, echoed);
}

TEST_F(SerialPortTest, ReadEndsOnTerminatorOnCountAndOnInterval) {
  OpenDefault();
  const unsigned char lineFeed = '\n';
  ByteArray data;

  WriteMaster("one\ntwo");
  // "one\ntwo" stops at the line feed after 4 bytes, and "two" is left for the next read.
  EXPECT_EQ(4u, port->ReadWithIntervalTimer(data, 100, milliseconds(2000), &lineFeed, false));
  EXPECT_EQ("one\n", data.ToString());
  // Nothing after the terminator was consumed; the rest ends on the interval.
  EXPECT_EQ(3u, port->ReadWithIntervalTimer(data, 100, milliseconds(50), &lineFeed, false));
  EXPECT_EQ("two", data.ToString());

  WriteMaster("0123456789");
  // The count of 4 ends the read at "0123". The other 6 bytes come in the next call, which ends on
  // its 50 ms interval.
  EXPECT_EQ(4u, port->ReadWithIntervalTimer(data, 4, milliseconds(2000), nullptr, false));
  EXPECT_EQ("0123", data.ToString());
  EXPECT_EQ(6u, port->ReadWithIntervalTimer(data, 100, milliseconds(50), nullptr, false));
  EXPECT_EQ("456789", data.ToString());
}

TEST_F(SerialPortTest, ReadKeepsGoingWhileBytesFollowWithinTheInterval) {
  OpenDefault();
  // The 30 ms gap is shorter than the 1000 ms interval, so both bytes land in one read. That read
  // then still waits a full interval after "b".
  std::thread device([&] {
    WriteMaster("a");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    WriteMaster("b");
  });
  ByteArray data;
  port->ReadWithIntervalTimer(data, 100, milliseconds(1000), nullptr, false);
  device.join();
  EXPECT_EQ("ab", data.ToString());
}

TEST_F(SerialPortTest, ReadWithNothingToReadTimesOut) {
  OpenDefault();
  ByteArray data(std::string("old"));
  // A read that times out still empties `data`, here removing "old". Passing true as the last
  // argument turns the same timeout into a Timeout exception.
  EXPECT_EQ(0u, port->ReadWithIntervalTimer(data, 100, milliseconds(30), nullptr, false));
  EXPECT_TRUE(data.empty());
  EXPECT_THROW(port->ReadWithIntervalTimer(data, 100, milliseconds(30), nullptr, true),
               SerialPort::Timeout);
}

TEST_F(SerialPortTest, WaitForPortStateReportsWhatHolds) {
  OpenDefault();
  // The flags are both input and output: true on entry asks for that state, and on return each
  // flag says whether that state holds.
  bool readable = true;
  bool writable = false;
  EXPECT_FALSE(port->WaitForPortState(milliseconds(30), readable, writable, false));
  EXPECT_FALSE(readable);
  EXPECT_FALSE(writable);
  readable = true;
  EXPECT_THROW(port->WaitForPortState(milliseconds(30), readable, writable, true),
               SerialPort::Timeout);

  readable = true;
  writable = true;
  // With nothing buffered in either direction, only writability holds, so readable comes back
  // false.
  EXPECT_TRUE(port->WaitForPortState(milliseconds(5000), readable, writable, true));
  EXPECT_FALSE(readable);
  EXPECT_TRUE(writable);

  WriteMaster("x");
  readable = true;
  writable = false;
  EXPECT_TRUE(port->WaitForPortState(milliseconds(5000), readable, writable, false));
  EXPECT_TRUE(readable);
  EXPECT_FALSE(writable);
}

TEST_F(SerialPortTest, AnInfiniteWaitLastsUntilTheStateArrives) {
  OpenDefault();
  std::thread device([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    WriteMaster("x");
  });
  bool readable = true;
  bool writable = false;
  // pos_infin makes the wait unbounded. It ends only because the device thread writes after 200
  // ms.
  const bool held = port->WaitForPortState(
      boost::posix_time::time_duration(boost::posix_time::pos_infin), readable, writable, false);
  device.join();
  EXPECT_TRUE(held);
  EXPECT_TRUE(readable);
}

TEST_F(SerialPortTest, ABoundedWriteToAStalledDeviceReturnsWhatWentOut) {
  OpenDefault();
  // Nobody reads the master side, so its buffer fills and the port stops draining.
  const std::string large(512 * 1024, 'x');
  const std::size_t sent = port->WriteWithTimeout(ByteArray(large), milliseconds(100));
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, large.size());
  // Draining exactly the bytes reported as sent leaves room for the next write.
  EXPECT_EQ(sent, ReadMaster(sent).size());
  // Once drained, the rest goes out.
  const ByteArray small(std::string("tail"));
  EXPECT_EQ(small.size(), port->WriteWithTimeout(small, milliseconds(5000)));
}

TEST_F(SerialPortTest, APortIsHeldByOneOpenerAtATime) {
  // Opened before the port is held, which a user other than root could not do afterwards.
  const int probe = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  OpenDefault();
  int exclusive = 0;
  // TIOCGEXCL reads the exclusive-mode flag through the probe, which was opened before Open set
  // it.
  ASSERT_EQ(0, ioctl(probe, TIOCGEXCL, &exclusive));
  EXPECT_EQ(1, exclusive);

  SerialPort second(slaveName, logger);
  try {
    second.Open(BaudRate::Baud9600, CharacterSize::Bits8, Parity::None, StopBits::One,
                FlowControl::None);
    FAIL() << "a second opener got the port";
  } catch (const SerialPort::InUse& error) {
    // The message names the device and the failing flock call, with the errno text and number.
    EXPECT_EQ("SerialPort::Open: '" + slaveName +
                  "' is in use by another program: flock() failed: Resource temporarily "
                  "unavailable (error #11)",
              error.what());
  }
  EXPECT_FALSE(second.IsOpen());

  // Closing lets go of both holds.
  port->Close();
  ASSERT_EQ(0, ioctl(probe, TIOCGEXCL, &exclusive));
  EXPECT_EQ(0, exclusive);
  second.Open(BaudRate::Baud9600, CharacterSize::Bits8, Parity::None, StopBits::One,
              FlowControl::None);
  EXPECT_TRUE(second.IsOpen());
  close(probe);
}

TEST_F(SerialPortTest, APseudoTerminalHasNoModemLines) {
  OpenDefault();
  EXPECT_FALSE(port->GetCts());
  EXPECT_FALSE(port->GetDsr());
  EXPECT_FALSE(port->GetDcd());
  // Three modem-line writes on a device without modem lines must log the notice only once.
  port->SetRts(true);
  port->SetDtr(true);
  port->SetDtr(false);
  int notices = 0;
  for (const std::string& line : logger.Lines()) {
    notices += line.find("has no modem lines") != std::string::npos;
  }
  EXPECT_EQ(1, notices);
}

TEST_F(SerialPortTest, FailuresNameTheCallTheDeviceAndTheReason) {
  // The error text names the call, the path and the errno text and number.
  SerialPort missing("/nonexistent/ttyQ9", logger);
  try {
    missing.Open(BaudRate::Baud9600, CharacterSize::Bits8, Parity::None, StopBits::One,
                 FlowControl::None);
    FAIL() << "opened a device that does not exist";
  } catch (const SerialPort::SystemError& error) {
    EXPECT_STREQ(
        "SerialPort::Open: open() failed for '/nonexistent/ttyQ9': No such file or directory "
        "(error #2)",
        error.what());
  }
  EXPECT_FALSE(missing.IsOpen());

  // A file is no terminal: setting it up fails and leaves the port closed.
  SerialPort notATerminal("/dev/null", logger);
  EXPECT_THROW(notATerminal.Open(BaudRate::Baud9600, CharacterSize::Bits8, Parity::None,
                                 StopBits::One, FlowControl::None),
               SerialPort::SystemError);
  EXPECT_FALSE(notATerminal.IsOpen());

  ByteArray data;
  // Write and read on a port that was never opened throw logic_error, and so does a second Open.
  EXPECT_THROW(port->Write(ByteArray(std::string("x"))), std::logic_error);
  EXPECT_THROW(port->ReadWithIntervalTimer(data, 1, milliseconds(1), nullptr, false),
               std::logic_error);
  OpenDefault();
  EXPECT_THROW(OpenDefault(), std::logic_error);
}

TEST_F(SerialPortTest, AHangUpIsReportedNotWaitedOn) {
  OpenDefault();
  // Closing the master hangs up the slave. The wait must report readable at once instead of
  // waiting out the 5 s, and the following read must throw.
  close(master);
  master = -1;
  bool readable = true;
  bool writable = false;
  EXPECT_TRUE(port->WaitForPortState(milliseconds(5000), readable, writable, false));
  EXPECT_TRUE(readable);
  ByteArray data;
  EXPECT_THROW(port->ReadWithIntervalTimer(data, 100, milliseconds(5000), nullptr, false),
               SerialPort::SystemError);
}

TEST(ISerialPortTest, NumToBaudRateTakesTheStandardRatesOnly) {
  struct Case {
    unsigned long rate;
    speed_t code;
  };
  const Case cases[] = {{50, B50},       {300, B300},       {9600, B9600},     {19200, B19200},
                        {57600, B57600}, {115200, B115200}, {921600, B921600}, {4000000, B4000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const ISerialPort::BaudRate baud = ISerialPort::NumToBaudRate(c.rate);
    EXPECT_EQ(c.code, static_cast<speed_t>(baud));
    EXPECT_EQ(c.rate, ISerialPort::BaudRateToNum(baud));
  }
  // 14 is the numeric value Baud19200 carries, so this checks that a code is never taken as a
  // rate. 9601 and 4000001 sit just off accepted rates.
  for (unsigned long rate : {0ul, 14ul, 9601ul, 250000ul, 4000001ul}) {
    SCOPED_TRACE(rate);
    try {
      ISerialPort::NumToBaudRate(rate);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ("unsupported baud rate " + std::to_string(rate), error.what());
    }
  }
}

}  // namespace
}  // namespace Corvane::TalisFramework
