#include "specimen/SpecimenSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

#include "framework/RetryOnEintr.h"

namespace {

using Corvane::TalisFramework::RetryOnEintr;

// A settings document is a few kilobytes; a file beyond this is no settings file, and
// reading it whole could exhaust the board's memory.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// The system's text for an error number, from the re-entrant strerror_r.
std::string ErrorText(int errorNumber) {
  char buffer[256] = {};
  // The GNU variant may return a static string instead of filling the buffer.
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  return text;
}

// Owns one open descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  ~FileDescriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd; }
  // Closes the descriptor now and returns close's result. Not retried: Linux frees the
  // descriptor even when close() says EINTR.
  int Close() {
    const int result = ::close(fd);
    fd = -1;
    return result;
  }

 private:
  int fd;
};

std::string Refusal(const char* operation, const std::string& path, const std::string& reason) {
  return std::string("SpecimenSettings::") + operation + ": refusing '" + path + "': " + reason;
}

// Why a file of `mode` cannot hold settings; empty for a regular file.
std::string NotRegularReason(mode_t mode) {
  if (S_ISREG(mode)) {
    return std::string();
  }
  if (S_ISLNK(mode)) {
    return "it is a symbolic link";
  }
  const char* kind = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of an unknown kind";
  return std::string("it is ") + kind + ", not a regular file";
}

const char* TooLarge() {
  return "it is larger than the limit of 1048576 bytes";
}

// Throws std::invalid_argument unless `status` (of the file a link leads to, if any) is
// that of a regular file within the size limit.
void CheckSettingsFile(const std::string& path, const struct stat& status) {
  const std::string reason = NotRegularReason(status.st_mode);
  if (!reason.empty()) {
    throw std::invalid_argument(Refusal("Load", path, reason));
  }
  if (static_cast<std::size_t>(status.st_size) > kMaxSettingsBytes) {
    throw std::invalid_argument(Refusal("Load", path, TooLarge()));
  }
}

// The whole content of the settings file at `path`, checked again on the opened
// descriptor, since the path may have been replaced after it was examined. O_NONBLOCK
// keeps the open from waiting for a writer should a FIFO have taken the file's place.
std::string ReadSettingsFile(const std::string& path) {
  FileDescriptor file(
      RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
  struct stat status = {};
  if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) {
    throw std::invalid_argument("SpecimenSettings::Load: could not open '" + path + "' for read");
  }
  CheckSettingsFile(path, status);
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = RetryOnEintr([&] { return ::read(file.Get(), buffer, sizeof buffer); });
    if (count < 0) {
      const int errorNumber = errno;
      throw std::invalid_argument("SpecimenSettings::Load: could not read '" + path + "'" +
                                  " (errno=" + std::to_string(errorNumber) + " '" +
                                  ErrorText(errorNumber) + "')");
    }
    if (count == 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(count));
    // The file may have grown since fstat.
    if (text.size() > kMaxSettingsBytes) {
      throw std::invalid_argument(Refusal("Load", path, TooLarge()));
    }
  }
}

// Writes all of `text` to `fd`; false with errno set when a write fails.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count =
        RetryOnEintr([&] { return ::write(fd, text.data() + done, text.size() - done); });
    if (count < 0) {
      return false;
    }
    done += static_cast<std::size_t>(count);
  }
  return true;
}

// True when a '>' is still to come in `in`; the stream is left where it was.
bool ClosingTagFollows(std::istream& in) {
  const std::istream::pos_type start = in.tellg();
  bool found = false;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    if (c == '>') {
      found = true;
      break;
    }
  }
  in.clear();
  in.seekg(start);
  return found;
}

}  // namespace

void SpecimenSettings::Save(const std::string& path) const {
  struct stat status = {};
  if (::lstat(path.c_str(), &status) == 0) {
    const std::string reason = NotRegularReason(status.st_mode);
    if (!reason.empty()) {
      throw std::invalid_argument(Refusal("Save", path, reason));
    }
  }
  std::ostringstream document;
  {
    boost::archive::xml_oarchive archive(document);
    const SpecimenSettings& rootlevel = *this;
    archive << BOOST_SERIALIZATION_NVP(rootlevel);
  }
  // Opened without truncation, so that nothing is lost should the descriptor turn out
  // to be no regular file after all (the path may have been replaced since lstat).
  FileDescriptor file(RetryOnEintr([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  }));
  if (file.Get() < 0 && errno == ELOOP) {
    throw std::invalid_argument(Refusal("Save", path, "it is a symbolic link"));
  }
  if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0) {
    throw std::invalid_argument("SpecimenSettings::Save: could not open '" + path + "' for write");
  }
  const std::string reason = NotRegularReason(status.st_mode);
  if (!reason.empty()) {
    throw std::invalid_argument(Refusal("Save", path, reason));
  }
  if (RetryOnEintr([&] { return ::ftruncate(file.Get(), 0); }) != 0 ||
      !WriteAll(file.Get(), document.str()) || file.Close() != 0) {
    const int errorNumber = errno;
    // An empty file is filled with the defaults at the next start; a partial document
    // would stop it.
    if (file.Get() >= 0) {
      RetryOnEintr([&] { return ::ftruncate(file.Get(), 0); });
    }
    throw std::runtime_error("SpecimenSettings::Save: could not write '" + path + "'" + " (errno=" +
                             std::to_string(errorNumber) + " '" + ErrorText(errorNumber) + "')");
  }
}

void SpecimenSettings::Load(const std::string& path) {
  // A link to a regular file is read like the file itself; the defaults are written only
  // into a regular file named directly, never through a link.
  struct stat status = {};
  if (::stat(path.c_str(), &status) != 0) {
    const int errorNumber = errno;
    throw std::invalid_argument("SpecimenSettings::Load: could not stat '" + path + "'" +
                                " (errno=" + std::to_string(errorNumber) + " '" +
                                ErrorText(errorNumber) + "')");
  }
  CheckSettingsFile(path, status);
  if (status.st_size == 0) {
    struct stat linkStatus = {};
    if (::lstat(path.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
      throw std::invalid_argument(
          Refusal("Load", path,
                  "it is an empty file reached through a symbolic link, not filled with defaults"));
    }
    SpecimenSettings().Save(path);
  }
  std::istringstream file(ReadSettingsFile(path));
  boost::archive::xml_iarchive archive(file);
  SpecimenSettings& rootlevel = *this;
  archive >> BOOST_SERIALIZATION_NVP(rootlevel);
  // The archive reads the envelope's closing tag in its destructor and throws there when
  // the file ends before a '>', which ends the process: refuse such a file while the
  // archive can still be left by an exception.
  if (!ClosingTagFollows(file)) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
}
