#pragma once

#include <termios.h>

// Switches a terminal descriptor to the raw mode of the serial terminal and puts the
// saved settings back when restored or destroyed.
//
// While raw, a fault signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) that
// the process handles by default first puts the saved settings back and then takes its
// usual effect, so that not even a crash leaves the console raw. Only one ConsoleMode may
// be raw at a time in a process.
//
// Not copyable; not thread-safe (IsRaw may be read by threads started after MakeRaw and
// joined before Restore).
class ConsoleMode {
 public:
  // Touches nothing yet; the descriptor is not owned.
  explicit ConsoleMode(int terminalFd) : fd(terminalFd) {}
  // Restore().
  ~ConsoleMode();
  ConsoleMode(const ConsoleMode&) = delete;
  ConsoleMode& operator=(const ConsoleMode&) = delete;

  // Saves the current settings and applies RawSettings(original) at once (TCSANOW).
  // Throws std::runtime_error when the settings cannot be read or applied, for example
  // when the descriptor is not a terminal.
  void MakeRaw();

  // Puts back the settings saved by MakeRaw, if it saved any, and nothing more afterwards.
  // A terminal that has gone away (hung up) cannot be restored; that failure is ignored.
  void Restore();

  // True from a successful MakeRaw to Restore: the terminal does no output processing, so
  // a line written there must end in CR LF.
  bool IsRaw() const { return raw; }

  // The raw settings derived from `original`: cfmakeraw, ISTRIP cleared, reads of one byte
  // without a timer, no special characters except START (0x11) and STOP (0x13).
  static termios RawSettings(const termios& original);

 private:
  int fd;
  bool saved = false;
  bool raw = false;
  termios savedSettings{};
};
