/*
 * Starts a program in a new session with a terminal as its controlling console and its standard
 * error on a non-blocking pipe. Wait polls the child with waitpid, and once the child is reaped it
 * sets ended and status, which ExitStatus, TermSignal, Signal and the destructor consult.
 * ReadErrors drains the pipe into errors and sets errorsClosed at end of file; ErrorOutput and
 * WaitForErrorOutput are built on it.
 */
#include "serialterm/tests/TerminalProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

TerminalProcess::TerminalProcess(const std::vector<std::string>& argv, int consoleFd,
                                 bool errorsToConsole) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  int errorPipe[2];
  // Both ends close on exec, and the only copy that survives is the one dup2 makes as descriptor
  // 2. The read end therefore reports end of file once every holder of the program's standard
  // error has gone.
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("TerminalProcess: pipe2(): ") + strerror(errno));
  }
  pid = fork();
  if (pid == -1) {
    const int error = errno;
    ::close(errorPipe[0]);
    ::close(errorPipe[1]);
    throw std::runtime_error(std::string("TerminalProcess: fork(): ") + strerror(error));
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    setsid();
    dup2(consoleFd, 0);
    dup2(consoleFd, 1);
    dup2(errorsToConsole ? consoleFd : errorPipe[1], 2);
    ioctl(0, TIOCSCTTY, 0);
    // Signals that dump core end the program in some tests.
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execv(arguments[0], arguments.data());
    // Reached only when execv fails, so an exit status of 127 here means the program never
    // started.
    _exit(127);
  }
  ::close(errorPipe[1]);
  errorFd = errorPipe[0];
  // Non-blocking, so the read loop in ReadErrors ends with an error once the pipe is drained
  // instead of blocking.
  fcntl(errorFd, F_SETFL, O_NONBLOCK);
}

TerminalProcess::~TerminalProcess() {
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ::close(errorFd);
}

bool TerminalProcess::Wait(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ended) {
    const pid_t result = waitpid(pid, &status, WNOHANG);
    if (result == pid) {
      ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // A child gives no descriptor to wait on; short steps keep the wait responsive.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Drains output written before the exit so that ErrorOutput sees it.
  ReadErrors(0);
  return true;
}

int TerminalProcess::ExitStatus() const {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TerminalProcess::TermSignal() const {
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void TerminalProcess::Signal(int signalNumber) {
  // A reaped pid may already belong to another process, so no signal is sent then.
  if (!ended) {
    kill(pid, signalNumber);
  }
}

void TerminalProcess::ReadErrors(int ms) {
  pollfd fd{errorFd, POLLIN, 0};
  if (::poll(&fd, 1, ms) <= 0) {
    return;
  }
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(errorFd, buffer, sizeof buffer)) > 0) {
    errors.append(buffer, static_cast<size_t>(count));
  }
  // A read of 0 is end of file; -1 only means nothing more for now.
  if (count == 0) {
    errorsClosed = true;
  }
}

const std::string& TerminalProcess::ErrorOutput() {
  ReadErrors(0);
  return errors;
}

bool TerminalProcess::WaitForErrorOutput(const std::string& text, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ReadErrors(0);
    if (errors.find(text) != std::string::npos) {
      return true;
    }
    // The pipe is closed and there is no match, so nothing more can arrive.
    if (errorsClosed) {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    // Blocks until more output arrives or time runs out. With 150 ms left it waits at most 150 ms,
    // then the loop drains the pipe and checks again.
    ReadErrors(static_cast<int>(left.count()));
  }
}
