// What the driver's settings loader refuses, and how. A refused file is left exactly as
// it was; only an empty file is ever written (with the defaults).
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <gtest/gtest.h>

#include "specimen/SpecimenSettings.h"
#include "testing/ChildProcess.h"
#include "testing/ScopedTempDir.h"

namespace {

using Corvane::Testing::ChildProcess;
using Corvane::Testing::ScopedTempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text;
  char buffer[4096];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(file.gcount()));
  }
  return text;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A complete document with the default settings, as Save writes it.
std::string DefaultDocument(const ScopedTempDir& dir) {
  const std::string path = dir.File("default.xml");
  SpecimenSettings().Save(path);
  return ReadFile(path);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

enum class Outcome { Loads, InvalidArgument, ArchiveError };

// Loads `path` in a child process that runs as the unprivileged "nobody" when this test
// runs as root (root reads any file), and returns what became of it: the message of the
// std::invalid_argument it was refused with, or a text saying what happened instead.
std::string LoadRefusalUnprivileged(const std::string& path) {
  int report[2];
  if (::pipe(report) != 0) {
    return "pipe failed";
  }
  const pid_t child = ::fork();
  if (child == -1) {
    ::close(report[0]);
    ::close(report[1]);
    return "fork failed";
  }
  if (child == 0) {
    ::close(report[0]);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(3);
    }
    std::string text = "loaded";
    try {
      SpecimenSettings().Load(path);
    } catch (const std::invalid_argument& e) {
      text = e.what();
    } catch (const std::exception& e) {
      text = std::string("another exception: ") + e.what();
    }
    const bool written =
        ::write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(report[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the loading child failed (status " + std::to_string(status) +
           "; 768: could not drop to nobody)";
  }
  return text;
}

// What a path is, told by lstat: the link text of a symbolic link, "fifo", "directory",
// or the content of a regular file; "?" for anything else or nothing.
std::string Describe(const std::string& path) {
  struct stat status = {};
  if (::lstat(path.c_str(), &status) != 0) {
    return "?";
  }
  if (S_ISLNK(status.st_mode)) {
    char target[4096] = {};
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    return "link to " + std::string(target, length > 0 ? static_cast<std::size_t>(length) : 0);
  }
  if (S_ISFIFO(status.st_mode)) {
    return "fifo";
  }
  if (S_ISDIR(status.st_mode)) {
    return "directory";
  }
  return S_ISREG(status.st_mode) ? "file: " + ReadFile(path) : "?";
}

// The resident memory of a running process in bytes (0 when it cannot be read).
long ResidentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Waits up to timeoutMs for the child to end, stopping it early once its resident
// memory passes maxBytes (a loader that reads without end). True when it ended by itself.
bool WaitWithinMemory(ChildProcess& child, int timeoutMs, long maxBytes) {
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    if (child.Wait(50)) {
      return true;
    }
    if (ResidentBytes(child.Pid()) > maxBytes) {
      ADD_FAILURE() << "the driver grew beyond " << maxBytes << " bytes";
      child.Stop();
      return false;
    }
  }
  return child.Wait(0);
}

}  // namespace

// The archive library (Boost 1.74, basic_xml_iarchive::load_end) checks an end tag by
// reading the expected name at the index of the parsed name's length and then comparing
// that many bytes, so an end tag longer than the expected one makes it read past the end
// of that name's string literal before it throws its mismatch exception. The fault is the
// library's, not ours, and the file is still refused; with strict_memcmp=0 the address
// sanitizer checks a comparison only up to its first differing byte, which lies inside
// the literal. Used by sanitizer builds only.
extern "C" const char* __asan_default_options() {
  return "strict_memcmp=0";
}

namespace {

TEST(BadSettingsTest, MalformedFilesAreRefusedAndLeftUnchanged) {
  ScopedTempDir dir("badinput");
  const std::string good = DefaultDocument(dir);
  const std::string transceiver = "tracking_level=\"0\" version=\"2\"";
  struct Case {
    const char* name;
    std::string content;
    Outcome outcome;
  };
  const Case cases[] = {
      {"not XML at all", "hello\n", Outcome::ArchiveError},
      {"binary bytes", std::string("\0\xff\xfe<\x80", 5), Outcome::ArchiveError},
      {"truncated in the middle", good.substr(0, good.size() / 2), Outcome::ArchiveError},
      {"cut after the last element, no closing '>'", good.substr(0, good.rfind('>')),
       Outcome::ArchiveError},
      {"misnamed element", Replace(good, "<serverName></serverName>", "<serverNam></serverNam>"),
       Outcome::ArchiveError},
      {"end tag longer than its start tag", Replace(good, "</serverName>", "</serverNameAndMore>"),
       Outcome::ArchiveError},
      {"element missing", Replace(good, "<serverName></serverName>", ""), Outcome::ArchiveError},
      {"transceiver version above the class's",
       Replace(good, transceiver, "tracking_level=\"0\" version=\"3\""), Outcome::ArchiveError},
      {"board number that is no number", Replace(good, "<boardID>0<", "<boardID>x<"),
       Outcome::ArchiveError},
      {"container count beyond its items", Replace(good, "<count>0<", "<count>4294967295<"),
       Outcome::ArchiveError},
      {"archive signature of another kind",
       Replace(good, "serialization::archive", "serialization::other"), Outcome::ArchiveError},
      {"the default document itself", good, Outcome::Loads},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("Specimen-config.xml");
    WriteFile(path, c.content);
    SpecimenSettings settings;
    switch (c.outcome) {
      case Outcome::Loads:
        EXPECT_NO_THROW(settings.Load(path));
        break;
      case Outcome::ArchiveError:
        // The archive library's own exceptions, all derived from std::exception.
        EXPECT_THROW(settings.Load(path), std::exception);
        EXPECT_THROW(settings.Load(path), boost::archive::archive_exception);
        break;
      case Outcome::InvalidArgument:
        EXPECT_THROW(settings.Load(path), std::invalid_argument);
        break;
    }
    EXPECT_EQ(c.content, ReadFile(path));
  }
}

TEST(BadSettingsTest, PathsThatAreNoReadableFileAreRefusedWithTheirReason) {
  ScopedTempDir dir("badinput");
  const std::string unreadable = dir.File("unreadable.xml");
  SpecimenSettings().Save(unreadable);
  ASSERT_EQ(0, ::chmod(unreadable.c_str(), 0));
  ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));  // "nobody" may look inside
  const std::string directory = dir.File("a-directory");
  ASSERT_EQ(0, ::mkdir(directory.c_str(), 0755));
  struct Case {
    std::string path;
    const char* messageStart;
  };
  const Case cases[] = {
      {dir.File("missing.xml"), "SpecimenSettings::Load: could not stat '"},
      {dir.File("missing-dir/Specimen-config.xml"), "SpecimenSettings::Load: could not stat '"},
      {"", "SpecimenSettings::Load: could not stat ''"},
      {unreadable, "SpecimenSettings::Load: could not open '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string refusal = LoadRefusalUnprivileged(c.path);
    EXPECT_EQ(0u, refusal.find(c.messageStart)) << refusal;
  }
  ASSERT_EQ(0, ::chmod(unreadable.c_str(), 0600));
  EXPECT_EQ(DefaultDocument(dir), ReadFile(unreadable)) << "the unreadable file was changed";
  // A directory is stat-able and openable as a stream, but reading it fails: refused
  // with a standard exception, and it stays a directory.
  EXPECT_THROW(SpecimenSettings().Load(directory), std::exception);
  struct stat status = {};
  ASSERT_EQ(0, ::stat(directory.c_str(), &status));
  EXPECT_TRUE(S_ISDIR(status.st_mode));
}

// The driver reads only a regular file (a link to one included) and fills only an empty
// regular file named directly: any other settings path ends the start with one line on
// standard error and exit status 1, and nothing is written anywhere.
TEST(BadSettingsTest, SettingsThatAreNoRegularFileStopTheDriverWithOneLine) {
  const std::string refusing =
      "Caught St16invalid_argument: SpecimenSettings::Load: refusing "
      "'Specimen-config.xml': ";
  const std::string tooLarge(1048577, 'x');
  struct Case {
    const char* name;
    std::function<void(const ScopedTempDir&, const std::string&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"symbolic link to /dev/zero",
       [](const ScopedTempDir&, const std::string& config) {
         ASSERT_EQ(0, ::symlink("/dev/zero", config.c_str()));
       },
       "it is a character device, not a regular file"},
      {"symbolic link to an empty file",
       [](const ScopedTempDir& dir, const std::string& config) {
         WriteFile(dir.File("target.xml"), "");
         ASSERT_EQ(0, ::symlink("target.xml", config.c_str()));
       },
       "it is an empty file reached through a symbolic link, not filled with defaults"},
      {"symbolic link to a FIFO",
       [](const ScopedTempDir& dir, const std::string& config) {
         ASSERT_EQ(0, ::mkfifo(dir.File("target.xml").c_str(), 0600));
         ASSERT_EQ(0, ::symlink("target.xml", config.c_str()));
       },
       "it is a FIFO, not a regular file"},
      {"FIFO",
       [](const ScopedTempDir&, const std::string& config) {
         ASSERT_EQ(0, ::mkfifo(config.c_str(), 0600));
       },
       "it is a FIFO, not a regular file"},
      {"directory",
       [](const ScopedTempDir&, const std::string& config) {
         ASSERT_EQ(0, ::mkdir(config.c_str(), 0700));
       },
       "it is a directory, not a regular file"},
      {"file above the size limit",
       [&tooLarge](const ScopedTempDir&, const std::string& config) {
         WriteFile(config, tooLarge);
       },
       "it is larger than the limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir("badinput");
    const std::string config = dir.File("Specimen-config.xml");
    c.make(dir, config);
    const std::string before = Describe(config);
    const std::string targetBefore = Describe(dir.File("target.xml"));
    ChildProcess::Options options;
    options.workDir = dir.Path();
    ChildProcess driver({SPECIMEN_BINARY, "-ORBendPoint", "giop:tcp:127.0.0.1:"}, options);
    ASSERT_TRUE(WaitWithinMemory(driver, 20000, 256L << 20)) << driver.Output();
    EXPECT_EQ(1, driver.ExitStatus());
    EXPECT_EQ(refusing + c.reason + "\n", driver.ErrorOutput());
    EXPECT_EQ(before, Describe(config));
    EXPECT_EQ(targetBefore, Describe(dir.File("target.xml")));
  }
}

// Save replaces the content of a regular file only; it never writes through a symbolic
// link or into a FIFO, device or directory.
TEST(BadSettingsTest, SaveWritesOnlyRegularFiles) {
  ScopedTempDir dir("badinput");
  WriteFile(dir.File("target.xml"), "keep me");
  ASSERT_EQ(0, ::symlink("target.xml", dir.File("link.xml").c_str()));
  ASSERT_EQ(0, ::symlink("/dev/null", dir.File("null.xml").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir.File("fifo.xml").c_str(), 0600));
  ASSERT_EQ(0, ::mkdir(dir.File("a-directory").c_str(), 0700));
  // A reader keeps a writer from blocking on the FIFO, so a writer that does not refuse
  // it shows up as bytes in the pipe rather than as a hang.
  const int reader = ::open(dir.File("fifo.xml").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* file;
    const char* reason;
  };
  const Case cases[] = {
      {"link.xml", "it is a symbolic link"},
      {"null.xml", "it is a symbolic link"},
      {"fifo.xml", "it is a FIFO, not a regular file"},
      {"a-directory", "it is a directory, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir.File(c.file);
    try {
      SpecimenSettings().Save(path);
      ADD_FAILURE() << "saved";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ("SpecimenSettings::Save: refusing '" + path + "': " + c.reason,
                std::string(e.what()));
    }
  }
  char byte = 0;
  EXPECT_EQ(0, ::read(reader, &byte, 1));
  ::close(reader);
  EXPECT_EQ("keep me", ReadFile(dir.File("target.xml")));
  EXPECT_EQ("link to target.xml", Describe(dir.File("link.xml")));
  // A regular file is still replaced, and a new one created.
  SpecimenSettings named;
  named.SetServerName("Saved");
  for (const char* file : {"target.xml", "new.xml"}) {
    SCOPED_TRACE(file);
    named.Save(dir.File(file));
    SpecimenSettings loaded;
    loaded.Load(dir.File(file));
    EXPECT_EQ("Saved", loaded.GetServerName());
  }
}

TEST(BadSettingsTest, OlderTransceiverVersionsLoadWithTheirDefaults) {
  ScopedTempDir dir("badinput");
  std::string older = Replace(DefaultDocument(dir), "tracking_level=\"0\" version=\"2\"",
                              "tracking_level=\"0\" version=\"1\"");
  const std::size_t from = older.find("<displayReceivedEvents>");
  const std::size_t to = older.find("</doNotDisplayList>");
  ASSERT_NE(std::string::npos, from);
  ASSERT_NE(std::string::npos, to);
  older.erase(from, to + std::string("</doNotDisplayList>").size() - from);
  const std::string path = dir.File("Specimen-config.xml");
  WriteFile(path, older);
  SpecimenSettings settings;
  ASSERT_NO_THROW(settings.Load(path));
  EXPECT_TRUE(settings.GetEventTransceiverSettings().displayReceivedEvents);
  EXPECT_TRUE(settings.GetEventTransceiverSettings().fullyDescribeReceivedEvents);
}

}  // namespace
