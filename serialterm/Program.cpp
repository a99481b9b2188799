/*
 * Runs the serial terminal. main blocks the stop signals, puts the console in raw mode, parses the
 * options, opens the port with RTS and DTR raised, then runs a transmitter thread and a receiver
 * thread until the transmitter ends. The transmitter echoes console keys with a prompt after CR or
 * LF and sends them to the port one at a time; the receiver copies port bytes to the console with
 * a prompt after each line feed. Both threads write the console through WriteConsole and report
 * failures through ReportFailure, whose line ends come from LineEnd. StopEvents must exist before
 * MakeRaw, and Restore must run before StopEvents is destroyed.
 */
#include "serialterm/Program.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <typeinfo>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "framework/GetErrorDescription.h"
#include "framework/RetryOnEintr.h"
#include "serialterm/ConsoleMode.h"
#include "serialterm/StopEvents.h"

using Corvane::TalisFramework::ByteArray;
using Corvane::TalisFramework::GetErrorDescription;
using Corvane::TalisFramework::RetryOnEintr;

namespace {

constexpr unsigned char kEscape = 27;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kLineFeed = 10;
constexpr int kDefaultBaudRate = 14;  // the termios code of 19200 bit/s
constexpr int kEightDataBits = 0x30;  // CS8
constexpr int kNoParity = 2;
constexpr int kOneStopBit = 1;
constexpr int kNoFlowControl = 2;
// 500 ms: the longest a Receiver waits before it looks at `stop` again.
constexpr long kReceiveWaitMicroseconds = 500000;
constexpr unsigned kReceiveChunkBytes = 1024;
constexpr long kReceiveIntervalMilliseconds = 50;
// How long one attempt to send a key to a stalled port lasts before Escape and the stop
// events are looked at again.
constexpr long kSendAttemptMilliseconds = 50;
constexpr size_t kConsoleReadBytes = 256;

// The run-time type name as the type information gives it, a leading '*' skipped.
std::string TypeName(const std::exception& exception) {
  const char* name = typeid(exception).name();
  return name[0] == '*' ? name + 1 : name;
}

// True when `text` begins with `prefix`, each character upper-cased before comparing.
bool StartsWithIgnoreCase(const std::string& text, const std::string& prefix) {
  // A prefix longer than the text cannot match, and this check keeps text[i] in range.
  if (text.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The members are built in declaration order, so console sees consoleFd and logger sees console.
// arguments is moved into args last, after logger and port have read it.
Program::Program(std::vector<std::string> arguments)
    : consoleFd(1),
      console(consoleFd),
      logger(arguments.empty() ? "" : arguments[0].c_str(), 1,
             Corvane::TalisFramework::Logger::Info, console),
      port(arguments.size() > 1 ? arguments[1] : std::string(), logger),
      args(std::move(arguments)) {}

int Program::main() {
  // Returns before StopEvents or MakeRaw, so the console's settings stay untouched.
  if (args.size() < 2) {
    return 0;
  }
  int status = 0;
  std::unique_ptr<StopEvents> stopEvents;
  try {
    // Made before MakeRaw: a stop signal that comes while the console is raw stays pending instead
    // of ending the process, and the threads started later inherit the block.
    stopEvents = std::make_unique<StopEvents>();
    console.MakeRaw();
    Run(*stopEvents);
  } catch (const SerialPort::InUse& exception) {
    ReportFailure("Caught", exception, false);
    status = 1;
  } catch (const std::exception& exception) {
    ReportFailure("Caught", exception, false);
  }
  // Before the stop signals are unblocked (when stopEvents goes): a pending SIGTERM then
  // ends the process with the console restored.
  console.Restore();
  return status;
}

void Program::Run(StopEvents& stopEvents) {
  // LineEnd is taken after MakeRaw, so the option lines get CR LF on the raw console, e.g. "baud
  // rate 9600\r\n".
  OpenPort(ParseOptions(args, LineEnd(STDOUT_FILENO)));
  RunThreads(stopEvents);
}

Program::ISerialPort::BaudRate Program::ParseOptions(const std::vector<std::string>& arguments,
                                                     const char* lineEnd) {
  auto baudRate = static_cast<ISerialPort::BaudRate>(kDefaultBaudRate);
  // Each accepted option replaces the rate, so the last one wins: "baud=9600 Baud=4800" opens at
  // 4800.
  for (size_t i = 2; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!StartsWithIgnoreCase(argument, "baud=") && !StartsWithIgnoreCase(argument, "baudrate=")) {
      throw std::invalid_argument("'" + argument + "' is not a valid option");
    }
    // Both prefixes contain '=', so find succeeds. "BaudRate=" gives an empty value, which strtoul
    // reads as 0 and NumToBaudRate then has to accept or refuse.
    const std::string value = argument.substr(argument.find('=') + 1);
    std::cout << "baud rate " << value << lineEnd << std::flush;
    char* end = nullptr;
    const unsigned long number = ::strtoul(value.c_str(), &end, 10);
    std::cout << number << lineEnd << std::flush;
    // The number is already printed: "96O0" stops at 'O', prints 96, then throws.
    if (*end != '\0') {
      throw std::invalid_argument(value + " could not be converted to a baud rate number");
    }
    baudRate = ISerialPort::NumToBaudRate(number);
    std::cout << static_cast<int>(baudRate) << lineEnd << std::flush;
  }
  return baudRate;
}

void Program::OpenPort(ISerialPort::BaudRate baudRate) {
  port.Open(baudRate, static_cast<ISerialPort::CharacterSize>(kEightDataBits),
            static_cast<ISerialPort::Parity>(kNoParity),
            static_cast<ISerialPort::StopBits>(kOneStopBit),
            static_cast<ISerialPort::FlowControl>(kNoFlowControl));
  port.SetRts(true);
  port.SetDtr(true);
}

void Program::RunThreads(StopEvents& stopEvents) {
  Receiver receiver(this);
  // The transmitter starts first. The receiver runs by reference so that the `stop` set below
  // reaches the running thread.
  std::thread transmitterThread(Transmitter(this, &stopEvents));
  std::thread receiverThread;
  try {
    receiverThread = std::thread(std::ref(receiver));
  } catch (...) {
    // The transmitter waits for a key; it must end before its thread object goes away.
    stopEvents.Request();
    transmitterThread.join();
    throw;
  }
  // Only the transmitter decides the end; the receiver then notices `stop` within one 500 ms wait.
  transmitterThread.join();
  receiver.stop = true;
  receiverThread.join();
}

void Program::prompt() {
  const bool cts = port.GetCts();
  const bool dsr = port.GetDsr();
  const bool dcd = port.GetDcd();
  const std::string text = PromptText(cts, dsr, dcd);
  WriteConsole(text.data(), text.size());
}

std::string Program::PromptText(bool cts, bool dsr, bool dcd) {
  std::string text;
  text += cts ? "CTS " : "cts ";
  text += dsr ? "DSR " : "dsr ";
  text += dcd ? "DCD> " : "dcd> ";
  return text;
}

void Program::WriteConsole(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // A partial write goes on from where the previous one stopped.
    const ssize_t written = RetryOnEintr([&] { return ::write(consoleFd, next, size); });
    if (written == -1) {
      const int error = errno;
      throw std::runtime_error("Program::WriteConsole: write() failed on descriptor " +
                               std::to_string(consoleFd) + ": " + std::to_string(error) + " " +
                               GetErrorDescription(error));
    }
    next += written;
    size -= static_cast<size_t>(written);
  }
}

const char* Program::LineEnd(int fd) const {
  if (!console.IsRaw()) {
    return "\n";
  }
  if (fd == consoleFd) {
    return "\r\n";
  }
  // A descriptor other than the console, such as standard error, counts as the console when it is
  // a character device with the same device number. A pipe or file gets LF.
  struct stat target {};
  struct stat consoleDevice {};
  const bool sameDevice = ::fstat(fd, &target) == 0 && ::fstat(consoleFd, &consoleDevice) == 0 &&
                          S_ISCHR(target.st_mode) && target.st_rdev == consoleDevice.st_rdev;
  return sameDevice ? "\r\n" : "\n";
}

void Program::ReportFailure(const char* lead, const std::exception& exception,
                            bool freshLine) const {
  const char* lineEnd = LineEnd(STDERR_FILENO);
  if (freshLine) {
    std::cerr << lineEnd;
  }
  std::cerr << lead << " exception type " << TypeName(exception) << ": " << exception.what()
            << lineEnd << std::flush;
}

void Program::WriteReceived(const unsigned char* data, size_t size) {
  const void* lineFeed = ::memchr(data, kLineFeed, size);
  if (lineFeed == nullptr) {
    WriteConsole(data, size);
    return;
  }
  // The whole block goes out in one write: each piece up to a line feed followed by the
  // prompt, whose modem lines are read once for the block.
  size_t end = static_cast<size_t>(static_cast<const unsigned char*>(lineFeed) - data) + 1;
  std::string promptText;
  try {
    const bool cts = port.GetCts();
    const bool dsr = port.GetDsr();
    const bool dcd = port.GetDcd();
    promptText = PromptText(cts, dsr, dcd);
  } catch (...) {
    WriteConsole(data, end);  // the first piece was due before its prompt
    throw;
  }
  std::string out;
  // Room for four prompts; more line feeds just make the string grow.
  out.reserve(size + 4 * promptText.size());
  size_t start = 0;
  for (;;) {
    out.append(reinterpret_cast<const char*>(data) + start, end - start);
    out += promptText;
    start = end;
    // When the block ends in a line feed, start equals size and memchr is not called.
    lineFeed = start < size ? ::memchr(data + start, kLineFeed, size - start) : nullptr;
    if (lineFeed == nullptr) {
      break;
    }
    end = static_cast<size_t>(static_cast<const unsigned char*>(lineFeed) - data) + 1;
  }
  out.append(reinterpret_cast<const char*>(data) + start, size - start);
  WriteConsole(out.data(), out.size());
}

void Program::Transmitter::operator()() {
  try {
    Run();
  } catch (const std::exception& exception) {
    program->ReportFailure("Transmitter caught", exception, true);
  }
}

void Program::Transmitter::Run() {
  program->prompt();
  for (;;) {
    if (keys.empty()) {
      // Once quit is set, the keys read before Escape are still sent first. WaitForInput gives
      // false on a stop, and ReadKeys gives false at end of input.
      if (quit || !stopEvents->WaitForInput(program->consoleFd) || !ReadKeys()) {
        return;
      }
      continue;
    }
    const unsigned char key = keys.front();
    keys.pop_front();
    // The echo comes before the send. A carriage return is echoed as CR LF with a prompt, but only
    // the CR goes to the port.
    program->WriteConsole(&key, 1);
    if (key == kLineFeed) {
      program->prompt();
    } else if (key == kCarriageReturn) {
      program->WriteConsole(&kLineFeed, 1);
      program->prompt();
    }
    if (!Send(key)) {
      return;
    }
  }
}

bool Program::Transmitter::ReadKeys() {
  unsigned char typed[kConsoleReadBytes];
  const ssize_t count =
      RetryOnEintr([&] { return ::read(program->consoleFd, typed, sizeof typed); });
  // Zero means the console has closed and -1 that the read failed; either ends the transmitter.
  if (count <= 0) {
    return false;
  }
  size_t size = static_cast<size_t>(count);
  // Escape alone ends the read; followed by more it begins a key's sequence.
  if (typed[size - 1] == kEscape) {
    quit = true;
    --size;
  }
  keys.insert(keys.end(), typed, typed + size);
  return true;
}

bool Program::Transmitter::Send(unsigned char key) {
  const ByteArray buffer(&key, 1);
  const auto attempt = boost::posix_time::milliseconds(kSendAttemptMilliseconds);
  for (;;) {
    // Fewer bytes than the buffer holds means the 50 ms attempt ran out.
    if (program->port.WriteWithTimeout(buffer, attempt) == buffer.size()) {
      return true;
    }
    // The port does not drain. Keys typed meanwhile wait their turn; Escape and a stop do
    // not.
    const StopEvents::Wake wake = stopEvents->Wait(program->consoleFd, 0);
    if (wake == StopEvents::Wake::Stop || (wake == StopEvents::Wake::Input && !ReadKeys()) ||
        quit) {
      return false;
    }
  }
}

void Program::Receiver::operator()() {
  try {
    Run();
  } catch (const std::exception& exception) {
    program->ReportFailure("Receiver caught", exception, true);
  }
}

void Program::Receiver::Run() {
  const auto wait = boost::posix_time::microseconds(kReceiveWaitMicroseconds);
  const auto interval = boost::posix_time::milliseconds(kReceiveIntervalMilliseconds);
  while (!stop) {
    bool readable = true;
    bool writable = false;
    // readable is set to ask for readability and is read back afterwards. Without data the loop
    // goes round and checks `stop` again.
    program->port.WaitForPortState(wait, readable, writable, false);
    if (!readable) {
      continue;
    }
    ByteArray received;
    program->port.ReadWithIntervalTimer(received, kReceiveChunkBytes, interval, nullptr, false);
    // A readable port that gives no byte is taken as the end, and the thread returns without a
    // report.
    if (received.size() == 0) {
      return;
    }
    program->WriteReceived(received.data(), received.size());
  }
}
