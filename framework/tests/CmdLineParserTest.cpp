/*
 * Checks CmdLineParser against tables of inputs and expected tokens, error messages or remainders,
 * each case under a SCOPED_TRACE naming its input. The later tests cover the static Tokenize
 * forms, accessors with SetTokens, JoinTokens escaping and a round trip from JoinTokens back
 * through the constructor.
 */
#include "framework/CmdLineParser.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Corvane::TalisFramework {
namespace {

using Tokens = std::vector<std::string>;

// Writes each byte below 0x20 or from 0x7f up as a backslash, its decimal value and a semicolon,
// so "a\tb" shows as "a\9;b" and 0xff as "\255;". The output is only for trace messages.
std::string Visible(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f) {
      out += "\\" + std::to_string(c) + ";";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(CmdLineParserTest, SplitsQuotesAndEscapes) {
  struct Case {
    std::string input;
    Tokens tokens;
  };
  // A NUL inside a token needs the length-taking string constructor, since a plain literal would
  // end there. The last case shows that bytes above 0x7f are ordinary token characters.
  const Case cases[] = {
      {"", {}},
      {" \t\n\v\f\r ", {}},
      {"  ls   -l  ", {"ls", "-l"}},
      {"ls\t-l\n-a\r\n", {"ls", "-l", "-a"}},
      {"echo \"\" x", {"echo", "", "x"}},
      {"echo \"\"", {"echo", ""}},
      {"echo ''", {"echo", ""}},
      {"a\"\"b", {"ab"}},
      {"say \"hello world\"", {"say", "hello world"}},
      {"'say \"hi\"'", {"say \"hi\""}},
      {"\"it's\"", {"it's"}},
      {"ab\"c d\"e", {"abc de"}},
      {"\"a\"'b'c", {"abc"}},
      {"a\\tb", {"a\tb"}},
      {"a\\nb\\rc", {"a\nb\rc"}},
      {"a\\qb", {"aqb"}},
      {"a\\ b", {"a b"}},
      {"a\\\\b", {"a\\b"}},
      {"\\\"x", {"\"x"}},
      {"\\'x y", {"'x", "y"}},
      {"\\9\\4", {"94"}},
      {"\"a\\\"b\"", {"a\"b"}},
      {"'a\\'b'", {"a'b"}},
      {"\"a\\tb\"", {"a\tb"}},
      {"\\\n", {"\n"}},
      {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}},
      {"\xc3\xa9t\xc3\xa9 \xff", {"\xc3\xa9t\xc3\xa9", "\xff"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + Visible(c.input));
    EXPECT_EQ(c.tokens, CmdLineParser(c.input).GetTokens());
  }
}

// Octal: exactly four digits, the first 0-3, the low 8 bits of the value kept; hex: x or
// X and exactly two hex digits. The character after a complete numeric escape is read as
// usual.
TEST(CmdLineParserTest, NumericEscapesHaveFixedLength) {
  struct Case {
    std::string input;
    Tokens tokens;
  };
  // The octal digits may go past 0377 and only the low 8 bits count: \3777 is 2047, giving 0xff;
  // \1101 is 577 = 2*256+65, giving 'A'; \2000 is 1024, giving a NUL.
  const Case cases[] = {
      {"\\0101", {"A"}},
      {"\\01012", {"A2"}},
      {"\\0377", {"\xff"}},
      {"\\3777", {"\xff"}},
      {"\\1101", {"A"}},
      {"\\2000", {std::string("\0", 1)}},
      {"\\0000x", {std::string("\0x", 2)}},
      {"\\x41", {"A"}},
      {"\\X4a\\x4F", {"JO"}},
      {"\\x414", {"A4"}},
      {"\"\\x20\"", {" "}},
      {"\"\\0040\"", {" "}},
      {"a\\0040b", {"a b"}},
      {"\\x41 \\0062", {"A", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    EXPECT_EQ(c.tokens, CmdLineParser(c.input).GetTokens());
  }
}

TEST(CmdLineParserTest, RejectsMalformedInput) {
  const std::string kEscape = "Unexpected end of string while in escape sequence";
  const std::string kQuoted = "Unexpected end of string while in quoted string";
  const std::string kOctal = "Invalid octal escape sequence";
  const std::string kHex = "Invalid hex escape sequence";
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"abc\"", kQuoted},
      {"'abc", kQuoted},
      {"a \"b' c", kQuoted},
      {"abc\\", kEscape},
      {"\"abc\\", kEscape},
      {"\\01", kEscape},
      {"\\010", kEscape},
      {"\"\\010", kEscape},
      {"\\x4", kEscape},
      {"\\x", kEscape},
      {"\\08ab", kOctal},
      {"\\0108", kOctal},
      {"\\010 ", kOctal},
      {"\\0 12", kOctal},
      {"\\1-11", kOctal},
      {"\\xg1", kHex},
      {"\\x-1", kHex},
      {"\\x 1", kHex},
      {"\\x+f", kHex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    try {
      CmdLineParser parser(c.input);
      // ADD_FAILURE lets the loop go on to the remaining cases. An exception of another type
      // escapes the catch and fails the whole test.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(c.message, e.what());
    }
  }
}

TEST(CmdLineParserTest, StaticTokenizeReplacesAndKeepsCompletedTokensOnError) {
  Tokens tokens = {"old"};
  CmdLineParser::Tokenize("a b", tokens);
  EXPECT_EQ((Tokens{"a", "b"}), tokens);
  // The vector is cleared, not appended to, and the unclosed quote keeps "x", which was finished
  // before it.
  EXPECT_THROW(CmdLineParser::Tokenize("x 'y z", tokens), std::invalid_argument);
  EXPECT_EQ((Tokens{"x"}), tokens);
}

TEST(CmdLineParserTest, MarkerFormStopsAtTheMarker) {
  struct Case {
    std::string input;
    std::string marker;
    Tokens tokens;
    std::string remainder;
  };
  // Inside quotes or after a backslash the marker is part of a token. A marker that starts with
  // white space or a quote never matches, because those are not ordinary characters. A marker that
  // starts with an ordinary character may go on over spaces, as "a b" does.
  const Case cases[] = {
      {"set x 1 # note 1", "#", {"set", "x", "1"}, "# note 1"},
      {"set x #'a \"b", "#", {"set", "x"}, "#'a \"b"},
      {"say \"a # b\" # c", "#", {"say", "a # b"}, "# c"},
      {"say 'a#b'", "#", {"say", "a#b"}, ""},
      {"a\\#b #c", "#", {"a#b"}, "#c"},
      {"run a--b c", "--", {"run", "a"}, "--b c"},
      {"run a -", "--", {"run", "a", "-"}, ""},
      {"x \"\"#y", "#", {"x", ""}, "#y"},
      {"x #a\\tb \\", "#", {"x"}, "#a\\tb \\"},
      {"  a b", "", {}, "a b"},
      {"\"q\" b", "", {"q"}, "b"},
      {"a b", " b", {"a", "b"}, ""},
      {"a b", "a b", {}, "a b"},
      {"a b", "\"", {"a", "b"}, ""},
      {"", "#", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.input + " marker: " + c.marker);
    CmdLineParser parser(c.input, c.marker);
    EXPECT_EQ(c.tokens, parser.GetTokens());
    EXPECT_EQ(c.remainder, parser.GetRemainder());
    EXPECT_EQ(c.input, parser.GetCommandLine());
  }
}

TEST(CmdLineParserTest, MarkerFormStillRejectsMalformedTextBeforeTheMarker) {
  Tokens tokens;
  std::string remainder = "old";
  // The quote that opens before the marker still throws. The remainder is cleared first, so "old"
  // is gone.
  EXPECT_THROW(CmdLineParser::Tokenize("a 'b # c", tokens, remainder, "#"),
               std::invalid_argument);
  EXPECT_EQ((Tokens{"a"}), tokens);
  EXPECT_EQ("", remainder);
}

TEST(CmdLineParserTest, AccessorsAndSetTokens) {
  CmdLineParser parser("TELEM  fast 'a b'");
  EXPECT_EQ(3, parser.GetTokenCount());
  EXPECT_EQ("a b", parser.GetToken(2));
  EXPECT_EQ("TELEM  fast 'a b'", parser.GetCommandLine());
  EXPECT_EQ("", parser.GetRemainder());
  parser.SetTokens({"x", "it's"});
  EXPECT_EQ(2, parser.GetTokenCount());
  EXPECT_EQ("x it\\'s", parser.GetJoinedTokens());
  EXPECT_EQ("TELEM  fast 'a b'", parser.GetCommandLine());
}

TEST(CmdLineParserTest, JoinEscapesQuotesBackslashAndNul) {
  EXPECT_EQ("", CmdLineParser::JoinTokens({}));
  EXPECT_EQ("it\\'s a b c\\\\d", CmdLineParser::JoinTokens({"it's", "a b", "c\\d"}));
  EXPECT_EQ(std::string("\\\"x\\\0", 5), CmdLineParser::JoinTokens({"\"x" + std::string(1, '\0')}));
  // Joining adds no quotes. The empty token leaves two spaces, which tokenize to nothing.
  EXPECT_EQ("a  b", CmdLineParser::JoinTokens({"a", "", "b"}));
}

TEST(CmdLineParserTest, JoinedTokensTokenizeBackToTheSameList) {
  // No token is empty or holds white space, which is the condition for the round trip. Tokens that
  // look like escapes come back as written because their backslash gets escaped.
  const Tokens lists[] = {
      {"ls"},
      {"it's", "\"quoted\"", "back\\slash", "\\", "'", "\"\"", "\\101", "\\x41", "\\n"},
      {std::string("nul\0byte", 8), std::string(1, '\0'), "\xff\x80", "a#b"},
      {"TELEM", "fast", "Temp,double,21.5", "Name,string,\"probe\""},
  };
  for (const Tokens& tokens : lists) {
    const std::string joined = CmdLineParser::JoinTokens(tokens);
    SCOPED_TRACE("joined: " + Visible(joined));
    EXPECT_EQ(tokens, CmdLineParser(joined).GetTokens());
  }
}

}  // namespace
}  // namespace Corvane::TalisFramework
