/*
 * Checks CommandLanguage's parsing helpers on tables of cases. MatchKeyword ignores case and outer
 * whitespace but needs the whole word. ConvertWholeToken succeeds only when the entire token
 * converts and fits the target type. SplitTelemField cuts "name,type,value" at the first two
 * commas and returns which rule failed. TimeResult and AsctimeUtc format UTC times without a line
 * end. The last test checks that TimeResult's result follows the clock both forward and back.
 */
#include "specimen/CommandLanguage.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using CommandLanguage::FieldSplit;
using CommandLanguage::Keyword;

TEST(CommandLanguageTest, MatchesTrimmedKeywordsWithoutRegardToCase) {
  struct Case {
    const char* token;
    Keyword keyword;
  };
  // Prefixes ("TELE"), longer words ("TELEMX") and inner spaces ("SHUT DOWN") all give None; only
  // whitespace around the token is trimmed.
  const Case cases[] = {
      {"ASYNCHRETURN", Keyword::AsynchReturn}, {"nfaliteral", Keyword::NfaLiteral},
      {"NfaFile", Keyword::NfaFile},           {"telem", Keyword::Telem},
      {"Telem", Keyword::Telem},               {"TELEMCHANGE", Keyword::TelemChange},
      {" \tshutdown\n ", Keyword::Shutdown},   {"ThrowBad", Keyword::ThrowBad},
      {"", Keyword::None},                     {"TELEMX", Keyword::None},
      {"TELE", Keyword::None},                 {"HELLO", Keyword::None},
      {"SHUT DOWN", Keyword::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.token + "'");
    EXPECT_EQ(c.keyword, CommandLanguage::MatchKeyword(c.token));
  }
}

TEST(CommandLanguageTest, ConvertsOnlyWholeTokens) {
  float seconds = -1;
  EXPECT_TRUE(CommandLanguage::ConvertWholeToken("2.5", seconds));
  EXPECT_FLOAT_EQ(2.5f, seconds);
  EXPECT_TRUE(CommandLanguage::ConvertWholeToken("-5", seconds));
  EXPECT_FLOAT_EQ(-5.0f, seconds);
  int times = 0;
  EXPECT_TRUE(CommandLanguage::ConvertWholeToken("-3", times));
  EXPECT_EQ(-3, times);
  std::uint16_t code = 0;
  EXPECT_TRUE(CommandLanguage::ConvertWholeToken("300", code));
  EXPECT_EQ(300, code);

  // Leading or trailing spaces, trailing garbage, an empty token and a comma as decimal separator
  // each make the whole conversion fail.
  const char* refusedFloats[] = {"abc", " 1", "1 ", "1x", "", "1,5"};
  for (const char* text : refusedFloats) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(CommandLanguage::ConvertWholeToken(text, seconds));
  }
  // "2147483648" is one above the largest 32-bit int, so it overflows int; hexadecimal and
  // fractional text are refused too.
  const char* refusedInts[] = {"1.5", "2147483648", " 7", "7 ", "0x10"};
  for (const char* text : refusedInts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(CommandLanguage::ConvertWholeToken(text, times));
  }
  // 65536 is one above the largest std::uint16_t, so it is refused rather than wrapped.
  EXPECT_FALSE(CommandLanguage::ConvertWholeToken("65536", code));
}

TEST(CommandLanguageTest, SplitsTelemetryFieldsAtTheFirstTwoCommas) {
  struct Case {
    std::string token;
    FieldSplit split;
    std::string name;
    const char* type;
    const char* value;
  };
  // Commas after the second stay in the value, and the value may be empty. An empty name or type
  // still fills all three parts, while a missing comma leaves them all empty. NUL, tab, newline
  // and DEL in a name or type are refused, but a tab in the value and non-ASCII UTF-8 bytes are
  // accepted.
  const Case cases[] = {
      {"temp,double,21.5", FieldSplit::Ok, "temp", "double", "21.5"},
      {"a,b,", FieldSplit::Ok, "a", "b", ""},
      {"a,b,c,d", FieldSplit::Ok, "a", "b", "c,d"},
      {",b,c", FieldSplit::EmptyNameOrType, "", "b", "c"},
      {"a,,c", FieldSplit::EmptyNameOrType, "a", "", "c"},
      {"a,b", FieldSplit::MissingComma, "", "", ""},
      {"abc", FieldSplit::MissingComma, "", "", ""},
      // Names and types are checked as the tokenizer decoded them.
      {std::string("\0,long,1", 8), FieldSplit::ControlInNameOrType, std::string("\0", 1),
       "long", "1"},
      {"a\tb,long,1", FieldSplit::ControlInNameOrType, "a\tb", "long", "1"},
      {"a,lo\nng,1", FieldSplit::ControlInNameOrType, "a", "lo\nng", "1"},
      {"a\x7f,long,1", FieldSplit::ControlInNameOrType, "a\x7f", "long", "1"},
      {"\xc3\xa9t\xc3\xa9,string,x\ty", FieldSplit::Ok, "\xc3\xa9t\xc3\xa9", "string", "x\ty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    CommandLanguage::TelemField field;
    // ASSERT stops the case here, so the parts are never compared after a wrong split result.
    ASSERT_EQ(c.split, CommandLanguage::SplitTelemField(c.token, field));
    EXPECT_EQ(c.name, field.name);
    EXPECT_EQ(c.type, field.type);
    EXPECT_EQ(c.value, field.value);
  }
}

TEST(CommandLanguageTest, TimeResultHasNoLineEnd) {
  // "Jan  1" has two spaces because asctime pads the day of the month to two characters;
  // TimeResult adds only the "Time=" prefix.
  EXPECT_EQ("Time=Thu Jan  1 00:00:00 1970", CommandLanguage::TimeResult(0));
  EXPECT_EQ("Sat Feb 14 00:00:00 2009", CommandLanguage::AsctimeUtc(1234569600));
}

TEST(CommandLanguageTest, TimeResultFollowsTheClockBackAndForth) {
  // The result of a second is kept for the commands of that second, never for another.
  struct Case {
    std::time_t when;
    const char* result;
  };
  // Repeats a second, steps one second forward, jumps back to 0, then returns. Each call must give
  // the text for its own second, so a kept result is reused only for the same second.
  const Case cases[] = {
      {1234569600, "Time=Sat Feb 14 00:00:00 2009"}, {1234569600, "Time=Sat Feb 14 00:00:00 2009"},
      {1234569601, "Time=Sat Feb 14 00:00:01 2009"}, {0, "Time=Thu Jan  1 00:00:00 1970"},
      {1234569600, "Time=Sat Feb 14 00:00:00 2009"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, CommandLanguage::TimeResult(c.when)) << c.when;
  }
}

}  // namespace
