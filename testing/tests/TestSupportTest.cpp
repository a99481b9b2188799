/*
 * Tests the test helpers themselves: ChildProcess capturing output, exit status and standard
 * input, stopping a whole process group, and failing on a missing program. It also covers
 * ScopedTempDir removing a nested tree, and a naming service with an event service that creates a
 * channel listed there. HasEnded lets a test watch a process that is not its own child through
 * /proc.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "testing/EventService.h"
#include "testing/NamingService.h"
#include "testing/ScopedTempDir.h"

namespace Corvane::Testing {
namespace {

TEST(ChildProcessTest, CapturesOutputAndStatus) {
  ChildProcess child({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(child.Wait(10000));
  EXPECT_EQ(3, child.ExitStatus());
  EXPECT_EQ("out\n", child.Output());
  EXPECT_EQ("err\n", child.ErrorOutput());
}

// True once `pid` has ended (gone, or a zombie waiting for its new parent to reap it),
// polling for up to timeoutMs.
bool HasEnded(pid_t pid, int timeoutMs) {
  // Polls every 10 ms. A timeoutMs of 0 checks once, and 5000 reads the file at most 501 times.
  for (int waited = 0;; waited += 10) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // An unreadable stat file means the process is gone.
    if (!std::getline(stat, line)) {
      return true;
    }
    // "pid (comm) S ...": the state follows the last ')'.
    const std::size_t close = line.rfind(')');
    // Searching from the last ')' stops a command name that itself holds ')' or spaces from
    // shifting the state field.
    if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) {
      return true;
    }
    if (waited >= timeoutMs) {
      return false;
    }
    ::usleep(10000);
  }
}

TEST(ChildProcessTest, StopEndsTheWholeGroup) {
  ChildProcess child({"sh", "-c", "sleep 60 & echo started $!; wait"});
  ASSERT_TRUE(child.WaitForOutput("\n", 10000));
  const std::string output = child.Output();
  ASSERT_EQ(0u, output.find("started ")) << output;
  // Skips the 8 characters of "started "; stol stops at the newline.
  const pid_t grandchild = static_cast<pid_t>(std::stol(output.substr(8)));
  // Checks once that the sleep is running, so the later check shows that Stop ended it.
  ASSERT_FALSE(HasEnded(grandchild, 0));
  child.Stop(2000);
  EXPECT_EQ(SIGTERM, child.TermSignal());
  // The leader's background sleep went with it.
  EXPECT_TRUE(HasEnded(grandchild, 5000)) << "sleep " << grandchild << " still runs";
  // Keeps a failed run from leaving a 60-second sleep behind.
  if (!HasEnded(grandchild, 0)) {
    ::kill(grandchild, SIGKILL);
  }
}

TEST(ChildProcessTest, ReportsAProgramThatCannotStart) {
  EXPECT_THROW(ChildProcess({"/nonexistent/program"}), std::runtime_error);
}

TEST(ChildProcessTest, FeedsStandardInput) {
  ChildProcess::Options options;
  options.stdinPipe = true;
  ChildProcess child({"cat"}, options);
  child.WriteStdin("hello\n");
  child.CloseStdin();
  ASSERT_TRUE(child.Wait(10000));
  EXPECT_EQ("hello\n", child.Output());
}

TEST(ScopedTempDirTest, RemovesItsTree) {
  std::string path;
  {
    ScopedTempDir dir;
    path = dir.Path();
    int status = -1;
    // sh -c passes the argument after the script as $0, so the path reaches the script without
    // being spliced into its text.
    RunProgram({"sh", "-c", "mkdir -p \"$0/a/b\" && touch \"$0/a/b/c\"", path}, &status);
    ASSERT_EQ(0, status);
  }
  struct stat info;
  EXPECT_NE(0, stat(path.c_str(), &info));
}

TEST(CorbaServicesTest, NamingAndEventServicesComeUpAndMakeChannels) {
  NamingService naming;
  EventService events(naming);
  events.CreateChannel("TestChannel");
  int status = -1;
  std::string listing = naming.NameClient("list", "", &status);
  EXPECT_EQ(0, status);
  EXPECT_NE(std::string::npos, listing.find("TestChannel"));
  EXPECT_NE(std::string::npos, listing.find("EventChannelFactory"));
}

}  // namespace
}  // namespace Corvane::Testing
