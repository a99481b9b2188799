/*
 * Holds the command language's stateless helpers. It matches keywords by comparing trimmed text
 * against a fixed table without regard to case. It splits "name,type,value" telemetry tokens and
 * checks the name and type. It formats the UTC time result, which is cached per thread.
 */
#include "specimen/CommandLanguage.h"

#include <cctype>
#include <locale>

#include <boost/algorithm/string/trim.hpp>

namespace CommandLanguage {

namespace {

struct KeywordEntry {
  const char* word;
  Keyword keyword;
};

// Tested in this order; the first match wins.
const KeywordEntry kKeywords[] = {
    {"ASYNCHRETURN", Keyword::AsynchReturn}, {"NFALITERAL", Keyword::NfaLiteral},
    {"NFAFILE", Keyword::NfaFile},           {"TELEM", Keyword::Telem},
    {"TELEMCHANGE", Keyword::TelemChange},   {"SHUTDOWN", Keyword::Shutdown},
    {"THROWBAD", Keyword::ThrowBad},
};

}  // namespace

bool EqualsIgnoreCase(const std::string& left, const std::string& right) {
  if (left.size() != right.size()) {
    return false;
  }
  for (std::string::size_type i = 0; i < left.size(); ++i) {
    // Casting to unsigned char keeps bytes above 127 from reaching toupper as negative values,
    // which it does not accept.
    if (std::toupper(static_cast<unsigned char>(left[i])) !=
        std::toupper(static_cast<unsigned char>(right[i]))) {
      return false;
    }
  }
  return true;
}

Keyword MatchKeyword(const std::string& token) {
  // White space is judged by the global locale, so " telem\t" becomes "telem" and matches Telem.
  const std::string word = boost::algorithm::trim_copy(token, std::locale());
  for (const KeywordEntry& entry : kKeywords) {
    if (EqualsIgnoreCase(word, entry.word)) {
      return entry.keyword;
    }
  }
  return Keyword::None;
}

bool HasControlCharacter(const std::string& text) {
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up do not count as control characters here.
    if (byte < 0x20 || byte == 0x7f) {
      return true;
    }
  }
  return false;
}

FieldSplit SplitTelemField(const std::string& token, TelemField& field) {
  const std::string::size_type first = token.find(',');
  if (first == std::string::npos) {
    return FieldSplit::MissingComma;
  }
  // The search resumes after the first comma, so "temp,float,1,5" gives name "temp", type "float"
  // and value "1,5". "temp,float" has no second comma and leaves field untouched.
  const std::string::size_type second = token.find(',', first + 1);
  if (second == std::string::npos) {
    return FieldSplit::MissingComma;
  }
  field.name = token.substr(0, first);
  field.type = token.substr(first + 1, second - first - 1);
  field.value = token.substr(second + 1);
  if (field.name.empty() || field.type.empty()) {
    // field is already filled at this point; ",float,1" reports EmptyNameOrType with an empty
    // name.
    return FieldSplit::EmptyNameOrType;
  }
  // Names travel in CORBA strings, which end at a NUL byte.
  if (HasControlCharacter(field.name) || HasControlCharacter(field.type)) {
    return FieldSplit::ControlInNameOrType;
  }
  return FieldSplit::Ok;
}

std::string AsctimeUtc(std::time_t when) {
  struct tm broken = {};
  char text[64] = {};
  if (gmtime_r(&when, &broken) == nullptr || asctime_r(&broken, text) == nullptr) {
    // A failed conversion gives an empty string, so TimeResult then yields just "Time=".
    return std::string();
  }
  std::string result(text);
  // When neither character is found, find_first_of gives npos and substr keeps the whole text.
  return result.substr(0, result.find_first_of("\r\n"));
}

std::string TimeResult(std::time_t when) {
  // Every command returns one; commands come in bursts within the same second.
  thread_local std::time_t lastWhen = 0;
  thread_local std::string lastResult;
  // "Time=" makes the cached text non-empty, so the empty check only forces formatting on a
  // thread's first call, even when that call passes 0. Later calls within the same second reuse
  // the cache and get a copy of it.
  if (lastResult.empty() || when != lastWhen) {
    lastResult = "Time=" + AsctimeUtc(when);
    lastWhen = when;
  }
  return lastResult;
}

std::string RunTimeTypeName(const std::type_info& type) {
  const char* name = type.name();
  if (*name == '*') {
    ++name;
  }
  return name;
}

}  // namespace CommandLanguage
