/*
 * Switches a terminal descriptor to raw mode and back. MakeRaw saves the current termios, installs
 * handlers that write those settings back if the process dies on one of the listed fault signals,
 * and then applies RawSettings. Restore, which the destructor also runs, removes the handlers and
 * puts the saved settings back, but only if something was saved. The handler's data is held in
 * file-level globals, so only one console's settings can be restored on a fault at a time.
 */
#include "serialterm/ConsoleMode.h"

#include <errno.h>
#include <signal.h>

#include <stdexcept>
#include <string>

#include "framework/GetErrorDescription.h"
#include "framework/RetryOnEintr.h"

using Corvane::TalisFramework::GetErrorDescription;
using Corvane::TalisFramework::RetryOnEintr;

namespace {

// Builds the message in the form "ConsoleMode::<operation>: <call> failed on descriptor <fd>:
// <errno> <description>".
std::runtime_error CallFailed(const char* operation, const char* call, int fd, int errorNumber) {
  return std::runtime_error(std::string("ConsoleMode::") + operation + ": " + call +
                            " failed on descriptor " + std::to_string(fd) + ": " +
                            std::to_string(errorNumber) + " " + GetErrorDescription(errorNumber));
}

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};

// What the fault handler restores; set before the handler is installed, and not changed
// while it is.
int faultConsoleFd = -1;
termios faultConsoleSettings{};
// The faults the handler was installed for (those handled by default before).
bool faultHandled[NSIG] = {};

// The handler restores the console and then resets the signal to its default action, so the
// signal's effect still takes place. errno is saved and put back so the interrupted code does not
// see it changed.
void RestoreConsoleOnFault(int signalNumber, siginfo_t* info, void*) {
  const int savedErrno = errno;
  ::tcsetattr(faultConsoleFd, TCSANOW, &faultConsoleSettings);
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  ::sigaction(signalNumber, &defaultAction, nullptr);
  // A signal sent by a process (abort() too) is sent again, to take effect once this handler
  // returns; a real fault simply happens again.
  if (info == nullptr || info->si_code <= 0) {
    ::raise(signalNumber);
  }
  errno = savedErrno;
}

void InstallFaultHandlers(int fd, const termios& settings) {
  faultConsoleFd = fd;
  faultConsoleSettings = settings;
  for (int signalNumber : kFaultSignals) {
    struct sigaction current {};
    // A signal gets the handler only when its current disposition is plain SIG_DFL. Any handler
    // installed elsewhere is left in place.
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    struct sigaction action {};
    action.sa_sigaction = RestoreConsoleOnFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    // Records the signal only if installing the handler worked, so that RemoveFaultHandlers resets
    // only handlers this code set.
    faultHandled[signalNumber] = ::sigaction(signalNumber, &action, nullptr) == 0;
  }
}

void RemoveFaultHandlers() {
  for (int signalNumber : kFaultSignals) {
    if (faultHandled[signalNumber]) {
      struct sigaction defaultAction {};
      defaultAction.sa_handler = SIG_DFL;
      sigemptyset(&defaultAction.sa_mask);
      ::sigaction(signalNumber, &defaultAction, nullptr);
      faultHandled[signalNumber] = false;
    }
  }
}

}  // namespace

ConsoleMode::~ConsoleMode() {
  Restore();
}

void ConsoleMode::Restore() {
  if (saved) {
    RemoveFaultHandlers();
    RetryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, &savedSettings); });
    saved = false;
    raw = false;
  }
}

void ConsoleMode::MakeRaw() {
  termios current{};
  if (::tcgetattr(fd, &current) != 0) {
    throw CallFailed("MakeRaw", "tcgetattr()", fd, errno);
  }
  savedSettings = current;
  // saved is set before the raw settings are tried, so that if tcsetattr fails, Restore and the
  // destructor still remove the handlers and put back the original settings.
  saved = true;
  InstallFaultHandlers(fd, savedSettings);
  const termios rawSettings = RawSettings(current);
  if (RetryOnEintr([&] { return ::tcsetattr(fd, TCSANOW, &rawSettings); }) != 0) {
    throw CallFailed("MakeRaw", "tcsetattr()", fd, errno);
  }
  raw = true;
}

termios ConsoleMode::RawSettings(const termios& original) {
  termios raw = original;
  ::cfmakeraw(&raw);
  raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP);
  // With VMIN 1 and VTIME 0, a read blocks until at least one byte arrives and uses no inter-byte
  // timer.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Each of these special characters is set to 0, which Linux treats as disabled.
  for (int index : {VINTR, VQUIT, VERASE, VKILL, VEOF, VEOL, VSUSP}) {
    raw.c_cc[index] = 0;
  }
  raw.c_cc[VSTART] = 0x11;
  raw.c_cc[VSTOP] = 0x13;
  return raw;
}
