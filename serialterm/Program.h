#pragma once

#include <atomic>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "platform/talis/ByteArray.h"
#include "platform/talis/SerialPort.h"
#include "serialterm/ConsoleLogger.h"
#include "serialterm/ConsoleMode.h"

class StopEvents;

// The serial terminal: joins the console it runs on (descriptor 1, read and written) to
// one serial port. Keys typed on the console are echoed and sent to the port one by one;
// bytes from the port are written to the console; a prompt shows the port's modem lines.
class Program {
 public:
  using SerialPort = Corvane::TalisFramework::SerialPort;
  using ISerialPort = Corvane::TalisFramework::ISerialPort;

  // Thread body that reads console keys and sends them to the port. It ends on Escape, on
  // a console read that gives no byte, when `stopEvents` reports a stop, or when a port
  // write or a prompt fails (reported on standard error).
  //
  // Escape is a byte 27 that ends what one console read gave; a byte 27 followed at once
  // by more bytes in the same read begins the sequence of an arrow or function key, which
  // is sent like any other key. While the port does not take a key (a stalled line), Escape
  // and a stop still end the thread within a fraction of a second; keys typed meanwhile are
  // sent, in order, once the port drains.
  class Transmitter {
   public:
    Transmitter(Program* owner, StopEvents* stop) : program(owner), stopEvents(stop) {}
    void operator()();

    Program* program;
    StopEvents* stopEvents;

   private:
    void Run();
    // Waits for nothing: reads what the console has (at least one byte) into `keys`.
    // False when the read fails or ends. Sets `quit` for Escape.
    bool ReadKeys();
    // Sends one key to the port. False when a stop or Escape came while the port was
    // stalled; the key then stays unsent.
    bool Send(unsigned char key);

    std::deque<unsigned char> keys;
    bool quit = false;
  };

  // Thread body that copies port bytes to the console, showing the prompt after every
  // line feed. It ends once `stop` is set (noticed within one 500 ms wait), when a
  // readable port gives no byte, or on a failure (reported on standard error).
  class Receiver {
   public:
    explicit Receiver(Program* owner) : program(owner) {}
    void operator()();

    Program* program;
    std::atomic<bool> stop{false};

   private:
    void Run();
  };

  // `arguments` are the whole command line, argument 0 (the logger's name) included;
  // argument 1, when present, names the serial device. Nothing is opened yet.
  explicit Program(std::vector<std::string> arguments);

  // Runs the terminal until Escape and returns the exit status: 0, also after a reported
  // failure, except 1 when another program holds the port. Without a device argument it
  // returns at once and leaves the console alone.
  int main();

  // Writes the modem-line prompt on the console with a single write. Throws
  // std::runtime_error when a line cannot be queried or the console cannot be written.
  void prompt();

  // The prompt text: each of CTS, DSR and DCD upper case when asserted, lower case when
  // not, separated by blanks and followed by "> ".
  static std::string PromptText(bool cts, bool dsr, bool dcd);

  // Parses the options (arguments 2 onward), writing the accepted values as lines on
  // standard output, each ended with `lineEnd`, and returns the baud rate of the last one
  // (19200 without options). Throws std::invalid_argument for a malformed or unknown option
  // or unsupported rate.
  static ISerialPort::BaudRate ParseOptions(const std::vector<std::string>& arguments,
                                            const char* lineEnd = "\n");

 private:
  void Run(StopEvents& stopEvents);
  void OpenPort(ISerialPort::BaudRate baudRate);
  void RunThreads(StopEvents& stopEvents);
  // Writes all `size` bytes to the console. Throws std::runtime_error.
  void WriteConsole(const void* data, size_t size);
  // Writes received bytes with a prompt after each line feed, the block in one write and
  // the modem lines read once for it.
  void WriteReceived(const unsigned char* data, size_t size);
  // The end of a line of the program's own written to `fd`: CR LF while that is the raw
  // console, which does no output processing, LF otherwise.
  const char* LineEnd(int fd) const;
  // Writes "LEAD exception type TYPE: MESSAGE" as a line on standard error, after ending
  // the line there first when `freshLine`.
  void ReportFailure(const char* lead, const std::exception& exception, bool freshLine) const;

  int consoleFd;
  ConsoleMode console;
  ConsoleLogger logger;
  SerialPort port;
  std::vector<std::string> args;
};
