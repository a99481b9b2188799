#include "platform/talis/Logger.h"

#include <atomic>
#include <unordered_map>
#include <utility>

namespace Corvane::TalisFramework {

namespace {

// Unended lines held by all loggers of the process (see PendingLineCount).
std::atomic<std::size_t> pendingLines{0};

// A number for the calling thread, never reused by a later thread, so that a thread
// never inherits the unended line of one that has ended.
std::uint64_t ThreadTag() {
  static std::atomic<std::uint64_t> lastTag{0};
  thread_local const std::uint64_t tag = ++lastTag;
  return tag;
}

// The length of the visible form of `byte` (see Logger::Escape).
std::size_t EscapedLength(unsigned char byte) {
  if (byte == '\n' || byte == '\r' || byte == '\t') {
    return 2;
  }
  return byte < 0x20 || byte == 0x7f ? 4 : 1;
}

// Appends the visible form of `byte` to `out`.
void AppendEscaped(std::string& out, unsigned char byte) {
  static const char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (byte < 0x20 || byte == 0x7f) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  } else {
    out += static_cast<char>(byte);
  }
}

// How many bytes at the end of `text` are the beginning of a UTF-8 character whose
// remaining bytes are missing.
std::size_t IncompleteUtf8Tail(const std::string& text) {
  std::size_t continuation = 0;
  while (continuation < 3 && continuation < text.size() &&
         (static_cast<unsigned char>(text[text.size() - 1 - continuation]) & 0xc0) == 0x80) {
    ++continuation;
  }
  if (continuation == text.size()) {
    return 0;
  }
  const unsigned char lead = static_cast<unsigned char>(text[text.size() - 1 - continuation]);
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  return continuation + 1 < length ? continuation + 1 : 0;
}

}  // namespace

// The stream buffer behind each of the five streams. It has no put area of its own:
// every character goes to the calling thread's unended line, kept in this buffer's map
// under the thread's tag, so threads sharing the stream never share a line, and a line
// is released when it is emitted, or with the buffer when the logger goes.
class Logger::LineBuffer : public std::streambuf {
 public:
  LineBuffer(Logger& owner, LogType type)
      : logger(owner), logType(type), enabled(owner.IsEnabled(type)) {}

  ~LineBuffer() override { pendingLines -= lines.size(); }

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      return traits_type::not_eof(ch);
    }
    if (enabled) {
      const char c = traits_type::to_char_type(ch);
      if (c == '\n') {
        Add(nullptr, 0, true);
      } else {
        Add(&c, 1, false);
      }
    }
    return ch;
  }

  // One insertion: a line end that ends it ends the line; one inside it is text.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (!enabled || count <= 0) {
      return count;
    }
    const std::size_t size = static_cast<std::size_t>(count);
    if (text[size - 1] == '\n') {
      Add(text, size - 1, true);
    } else {
      Add(text, size, false);
    }
    return count;
  }

  // A flush without a line end leaves the partial line pending: only whole lines go out.
  int sync() override { return 0; }

 private:
  // A line as written so far: its first kMaxLineText bytes and how many followed.
  struct Line {
    std::string text;
    std::size_t cut = 0;

    void Append(const char* more, std::size_t count) {
      if (count == 0) {
        return;
      }
      const std::size_t room = text.size() < kMaxLineText ? kMaxLineText - text.size() : 0;
      const std::size_t kept = count < room ? count : room;
      text.append(more, kept);
      cut += count - kept;
    }
  };

  // Adds `count` bytes to the calling thread's line and, when `endsLine`, emits it.
  void Add(const char* text, std::size_t count, bool endsLine) {
    Line line;
    {
      std::lock_guard<std::mutex> guard(linesMutex);
      if (!endsLine) {
        if (count > 0) {
          const auto [entry, added] = lines.try_emplace(ThreadTag());
          if (added) {
            ++pendingLines;
          }
          entry->second.Append(text, count);
        }
        return;
      }
      const auto found = lines.find(ThreadTag());
      if (found != lines.end()) {
        line = std::move(found->second);
        lines.erase(found);
        --pendingLines;
      }
    }
    line.Append(text, count);
    const std::string shown = Show(std::move(line));
    std::lock_guard<std::recursive_mutex> guard(logger.outputMutex);
    logger.WriteLine(logType, shown);
  }

  // The line as the log shows it: escaped, at most kMaxLineText bytes of text, and the
  // mark of a cut when anything was left out.
  static std::string Show(Line&& line) {
    const std::string& text = line.text;
    // Most lines need no escape and no cut: they are shown as they are.
    std::size_t used = 0;
    while (used < text.size() && EscapedLength(static_cast<unsigned char>(text[used])) == 1) {
      ++used;
    }
    if (used == text.size() && line.cut == 0) {
      return std::move(line.text);
    }
    std::string shown;
    shown.reserve(text.size() + 32);
    shown.append(text, 0, used);  // never more than kMaxLineText: Append keeps no more
    for (; used < text.size(); ++used) {
      const unsigned char byte = static_cast<unsigned char>(text[used]);
      if (shown.size() + EscapedLength(byte) > kMaxLineText) {
        break;
      }
      AppendEscaped(shown, byte);
    }
    std::size_t cut = line.cut + (text.size() - used);
    if (cut > 0) {
      const std::size_t partial = IncompleteUtf8Tail(shown);
      shown.resize(shown.size() - partial);
      cut += partial;
      shown += "... [cut " + std::to_string(cut) + " bytes]";
    }
    return shown;
  }

  Logger& logger;
  LogType logType;
  bool enabled;
  std::mutex linesMutex;  // guards lines
  std::unordered_map<std::uint64_t, Line> lines;
};

Logger::Logger(LogType maxLevel)
    : level(maxLevel),
      errorBuffer(new LineBuffer(*this, Error)),
      warningBuffer(new LineBuffer(*this, Warning)),
      noticeBuffer(new LineBuffer(*this, Notice)),
      infoBuffer(new LineBuffer(*this, Info)),
      detailBuffer(new LineBuffer(*this, Detail)),
      errorStream(errorBuffer.get()),
      warningStream(warningBuffer.get()),
      noticeStream(noticeBuffer.get()),
      infoStream(infoBuffer.get()),
      detailStream(detailBuffer.get()) {}

Logger::~Logger() = default;

void Logger::Lock() {
  outputMutex.lock();
}

void Logger::Unlock() {
  outputMutex.unlock();
}

const char* Logger::LevelName(LogType type) {
  switch (type) {
    case Error:
      return "ERROR";
    case Warning:
      return "WARN";
    case Notice:
      return "NOTICE";
    case Info:
      return "INFO";
    case Detail:
      return "DETAIL";
  }
  return "LOG";
}

std::string Logger::Escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    AppendEscaped(escaped, static_cast<unsigned char>(c));
  }
  return escaped;
}

std::size_t Logger::PendingLineCount() {
  return pendingLines;
}

}  // namespace Corvane::TalisFramework
