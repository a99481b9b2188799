// The command language and asynchronous commands, through the real driver; published
// events are checked field by field as they arrive on the channel.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "specimen/tests/DriverRig.h"
#include "testing/ScopedTempDir.h"
#include "tools/channels/ReceivedEvent.h"

namespace {

using Corvane::Channels::ReceivedEvent;
using std::chrono::milliseconds;

// The whole result must be "Time=" and a date laid out like "Fri Jan  2 00:00:00 1970". Both ends
// are anchored, so nothing may come before or after. "[ 0-9]{2}" admits a day padded with a space.
const char kTimeResult[] = "^Time=[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}$";

// Keeps the event's own field order. The tests compare whole vectors, so a field that is missing,
// extra or out of place fails.
std::vector<std::string> FieldNames(const ReceivedEvent& event) {
  std::vector<std::string> names;
  for (const auto& field : event.fields) {
    names.push_back(field.first);
  }
  return names;
}

class SpecimenCommandTest : public DriverRigTest {
 protected:
  // Nothing of the driver's may arrive on the channel for a short while.
  static void ExpectNoEvent() {
    ReceivedEvent event;
    // Only a 100 ms window is watched. On failure the event that did arrive is described.
    EXPECT_FALSE(rig->AnyEvent(event, milliseconds(100))) << event.Describe();
  }
};

// Three texts with no known command word: a word with arguments, a quoted empty token, and a
// single quoted space between blanks. Each must be answered with the time alone.
TEST_F(SpecimenCommandTest, WordsWithoutMeaningReturnTheTimeAndPublishNothing) {
  for (const char* text : {"HELLO 1 2", "\"\"", "  ' '  "}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(RegexSearch(rig->Send(text), kTimeResult));
  }
  ExpectNoEvent();
}

TEST_F(SpecimenCommandTest, ACommandTextWithControlBytesOrGreatLengthLogsOneLine) {
  struct Case {
    std::string text;
    std::string logged;  // the command as the log line shows it
    const char* end;     // how the line ends
  };
  // The first text carries a newline, an escape sequence, a bell and a carriage return. The log
  // must show them as \n, \x1b, \x07 and \r, so "ERROR: forged" never starts a line of its own.
  // The second text's 60000-byte argument is logged as its first 106 characters, and the line ends
  // with the cut marker. The end field is what is awaited to know the command's line is complete.
  const Case cases[] = {
      {"HELLO a\nERROR: forged\x1b[2J\x07\r", "HELLO a\\nERROR: forged\\x1b[2J\\x07\\r",
       "returning result='Time="},
      {"HELLO " + std::string(60000, 'w'), "HELLO " + std::string(100, 'w'), " bytes]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    const std::size_t mark = rig->LogMark();
    rig->Send(c.text);
    // Waiting for the end of the line makes sure the whole line is in the log before it is split.
    ASSERT_TRUE(rig->WaitForLogAfter(mark, c.end));
    const std::string log = rig->LogSince(mark);
    std::vector<std::string> lines;
    std::istringstream stream(log);
    for (std::string line; std::getline(stream, line);) {
      lines.push_back(line);
    }
    // Other lines may come meanwhile (the driver's own events); each is a whole line of
    // the logger's, and exactly one is the command's.
    std::vector<std::string> commandLines;
    for (const std::string& line : lines) {
      // Every line must open with a date, a time, "Specimen", an upper-case level and a colon. So
      // no line can be a fragment of the command text.
      EXPECT_TRUE(RegexSearch(line, "^[0-9-]+ [0-9:.]+ Specimen [A-Z]+: ")) << line.substr(0, 400);
      // getline has already taken off each '\n'. Any other byte below 0x20 left in a line means a
      // control byte reached the log raw.
      for (const char byte : line) {
        ASSERT_FALSE(static_cast<unsigned char>(byte) < 0x20) << line.substr(0, 400);
      }
      if (line.find("Specimen::SendCommand command=") != std::string::npos) {
        commandLines.push_back(line);
      }
    }
    // The command is logged exactly once, whatever else the driver logged meanwhile.
    ASSERT_EQ(1u, commandLines.size()) << log.substr(0, 400);
    const std::string& line = commandLines[0];
    EXPECT_NE(std::string::npos, line.find("Specimen::SendCommand command='" + c.logged))
        << line.substr(0, 400);
    // The long command is cut and marked; the line stays short.
    if (c.text.size() > 10000) {
      EXPECT_TRUE(RegexSearch(line, "\\.\\.\\. \\[cut [0-9]+ bytes\\]$")) << line;
      EXPECT_LT(line.size(), 5000u);
    }
  }
}

TEST_F(SpecimenCommandTest, RefusedCommandsRaiseBadParameterAndSayWhyInTheLog) {
  struct Case {
    const char* text;
    const char* requester;
    const char* log;  // expected in the driver's log after the call; null: nothing
    const char* parameter;
    const char* reason;
  };
  // log names a line expected after the call, or nothing in particular when null. parameter and
  // reason are the fields the BadParameter must carry; only THROWBAD fills them. A requester makes
  // Send pass transaction "t". Example: "ASYNCHRETURN 0 1" has no requester, so it is refused for
  // lack of asynchronous return. The cases with requester "r" are refused earlier, on their
  // parameters.
  const Case cases[] = {
      {"", "", "tokens: -- nothing to execute!\n", "", ""},
      {" \t ", "", "0 tokens: -- nothing to execute!\n", "", ""},
      {"say \"unclosed", "",
       "ERROR: Specimen::SendCommand caught St16invalid_argument: Unexpected end of string while "
       "in quoted string\n",
       "", ""},
      {"ASYNCHRETURN 1 2 3", "r", "'3' -- too many parameters!\n", "", ""},
      {"asynchreturn abc", "r", "'abc' -- error converting seconds parameter!\n", "", ""},
      {"ASYNCHRETURN 1 2x", "r", "'2x' -- error converting times parameter!\n", "", ""},
      {"ASYNCHRETURN 0 1", "",
       "ERROR: Command 'ASYNCHRETURN 0 1' requires an asynchronous return, but the caller does "
       "not support asynchronous return\n",
       "", ""},
      {"NFALITERAL n t d desc", "",
       "ERROR: Not enough parameters supplied for event name, type, domain, description and "
       "literal content\n",
       "", ""},
      {"NFAFILE n t d desc /tmp/f", "",
       "ERROR: Not enough parameters supplied for event name, type, domain, description, "
       "filename and owner flag\n",
       "", ""},
      {"NFAFILE n t d desc /tmp/f yes", "", nullptr, "", ""},
      {"TELEM n t", "", "ERROR: Not enough parameters supplied for event name, type and domain\n",
       "", ""},
      {"TELEM n t d x,long,1 a,b", "",
       "ERROR: Not enough parameters in token 5 to indicate a value\n", "", ""},
      {"TELEM n t d a,b", "", "ERROR: Not enough parameters in token 4 to indicate a value\n", "",
       ""},
      {"TELEM n t d ,b,c", "", "ERROR: Field name and field type cannot be empty\n", "", ""},
      {"TELEM n t d a,,c", "", "ERROR: Field name and field type cannot be empty\n", "", ""},
      {"TELEM n t d a,decimal,1", "", "ERROR: Unknown field type 'decimal' in token 4\n", "", ""},
      // Names are checked after the tokenizer has decoded their escapes.
      {"TELEM n t d \\0000,long,1", "",
       "ERROR: Field name and field type cannot contain control characters (token 4)\n", "", ""},
      {"TELEM n t d a,long,1 \\x01b,long,2", "",
       "ERROR: Field name and field type cannot contain control characters (token 5)\n", "", ""},
      {"TELEM n t d a,lo\\x0ang,1", "",
       "ERROR: Field name and field type cannot contain control characters (token 4)\n", "", ""},
      {"TELEM \\x00 t d", "",
       "ERROR: Event name, type and domain cannot contain control characters\n", "", ""},
      {"NFALITERAL n \\tt d desc literal", "",
       "ERROR: Event name, type and domain cannot contain control characters\n", "", ""},
      {"NFAFILE n t d\\x7f desc /tmp/f 0", "",
       "ERROR: Event name, type and domain cannot contain control characters\n", "", ""},
      {"TELEMCHANGE", "", "ERROR: Not enough parameters supplied for format code\n", "", ""},
      {"TELEMCHANGE x", "", "' while parsing telemetry settings changed command\n", "", ""},
      {"TELEMCHANGE 5 70000", "", "' while parsing telemetry settings changed command\n", "", ""},
      {"TELEMCHANGE 5 1 2.5", "", "' while parsing telemetry settings changed command\n", "", ""},
      {"TELEMCHANGE 5 1 2 SOMETIMES", "",
       "ERROR: Caught exception St16invalid_argument 'unknown pending message treatment "
       "'SOMETIMES'' while parsing telemetry settings changed command\n",
       "", ""},
      {"THROWBAD and more", "", "ERROR: Throwing BadParameter exception\n", "command",
       "Requested exception thrown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t mark = rig->LogMark();
    try {
      // With an empty requester both requester and transaction are sent empty.
      rig->Send(c.text, c.requester, *c.requester != '\0' ? "t" : "");
      // Reached only when Send returned a result, which means the command was accepted. Any other
      // exception escapes and fails the test.
      ADD_FAILURE() << "not refused";
    } catch (const Corvane::Talis::BadParameter& e) {
      EXPECT_STREQ(c.parameter, e.parameter.in());
      EXPECT_STREQ(c.reason, e.reason.in());
    }
    // This rebuilds the command as the log prints it. Among these texts only " \t " holds a raw
    // control byte, so escaping the tab is enough: " \t " becomes " \\t ".
    std::string shown;  // the log shows a tab escaped
    for (const char* next = c.text; *next != '\0'; ++next) {
      shown += *next == '\t' ? std::string("\\t") : std::string(1, *next);
    }
    // The INFO line is written for every command, refused ones included, before any reason is
    // given.
    const std::string infoLine = "INFO: Specimen::SendCommand command='" + shown + "' requester='";
    EXPECT_TRUE(rig->WaitForLogAfter(mark, infoLine)) << rig->LogSince(mark);
    if (c.log != nullptr) {
      EXPECT_TRUE(rig->WaitForLogAfter(mark, c.log)) << rig->LogSince(mark);
    }
    // A refused command never reaches the "returning result" line.
    EXPECT_EQ(std::string::npos, rig->LogSince(mark).find("returning result"));
  }
  // None of the refused commands publishes an event.
  ExpectNoEvent();
}

TEST_F(SpecimenCommandTest, TelemPublishesTypedFieldsInOrder) {
  const std::size_t mark = rig->LogMark();
  // This checks several rules at once. Leading blanks and the mixed-case word are accepted. The
  // quoted token keeps its space, and everything after the second comma is the value, so s is "a
  // b,c". u is the largest unsigned 64-bit value. A value left empty gives an empty string.
  const std::string result = rig->Send(
      "  Telem  Temps TelemType TelemDomain t,double,21.5 n,long,-3 f,bool,TRUE "
      "\"s,string,a b,c\" c,char,x o,octet,255 u,ulonglong,18446744073709551615 e,string,");
  EXPECT_TRUE(RegexSearch(result, kTimeResult)) << result;
  ReceivedEvent event;
  ASSERT_TRUE(rig->NextEvent("Temps", event));
  EXPECT_EQ("TelemType", event.typeName);
  EXPECT_EQ("TelemDomain", event.domainName);
  // The three stamped fields come first, followed by the given fields in command order.
  EXPECT_EQ((std::vector<std::string>{"GeneratorAddress", "Latitude", "Longitude", "t", "n", "f",
                                      "s", "c", "o", "u", "e"}),
            FieldNames(event));
  EXPECT_EQ(258u, UShortField(event, "GeneratorAddress"));
  EXPECT_EQ(21.5, DoubleField(event, "t"));
  CORBA::Long n = 0;
  // >>= returns false when the Any holds another type. So this also proves n was published as a
  // CORBA long.
  EXPECT_TRUE(*event.Field("n") >>= n);
  EXPECT_EQ(-3, n);
  EXPECT_TRUE(BoolField(event, "f"));
  EXPECT_EQ("a b,c", StringField(event, "s"));
  CORBA::Char c = 0;
  // to_char and to_octet are needed because char and octet share C++ types with other IDL types.
  // Without the wrappers the extraction would not tell them apart.
  EXPECT_TRUE(*event.Field("c") >>= CORBA::Any::to_char(c));
  EXPECT_EQ('x', c);
  CORBA::Octet o = 0;
  EXPECT_TRUE(*event.Field("o") >>= CORBA::Any::to_octet(o));
  EXPECT_EQ(255, o);
  CORBA::ULongLong u = 0;
  EXPECT_TRUE(*event.Field("u") >>= u);
  EXPECT_EQ(18446744073709551615ULL, u);
  EXPECT_EQ("", StringField(event, "e"));
  // The log numbers tokens from 1 and keeps the command word's original case.
  EXPECT_TRUE(rig->WaitForLogAfter(mark, " 1) 'Telem' 2) 'Temps'")) << rig->LogSince(mark);

  // With no field tokens the event carries only the stamped fields.
  rig->Send("TELEM Bare BareType BareDomain");
  ASSERT_TRUE(rig->NextEvent("Bare", event));
  EXPECT_EQ((std::vector<std::string>{"GeneratorAddress", "Latitude", "Longitude"}),
            FieldNames(event));
}

TEST_F(SpecimenCommandTest, NfaLiteralCarriesTheExactBytes) {
  // "my data" is the description and becomes DataSetName. The next token is decoded by the
  // tokenizer into six bytes: a, NUL, b, TAB, c, backslash. The body and field checks show that
  // "extra" adds nothing.
  rig->Send("NFALITERAL Literal DSType DSDomain \"my data\" a\\x00b\\tc\\\\ extra");
  ReceivedEvent event;
  ASSERT_TRUE(rig->NextEvent("Literal", event));
  EXPECT_EQ((std::vector<std::string>{"GeneratorAddress", "Latitude", "Longitude", "DataSetName"}),
            FieldNames(event));
  EXPECT_EQ("my data", StringField(event, "DataSetName"));
  const CORBA::OctetSeq* octets = nullptr;
  // Extracting to a const pointer leaves the sequence owned by the Any, so it is not freed here.
  ASSERT_TRUE(event.remainderOfBody >>= octets);
  // The explicit length keeps the embedded NUL; a C-string constructor would stop at it.
  const std::string expected("a\0b\tc\\", 6);
  ASSERT_EQ(expected.size(), octets->length());
  for (CORBA::ULong i = 0; i < octets->length(); ++i) {
    EXPECT_EQ(static_cast<unsigned char>(expected[i]), (*octets)[i]) << i;
  }
}

// The file name contains a space and is passed in single quotes. Flag "0" means not owner, while
// both "2" and "-1" mean owner. The event only names the file: its body is empty, and the content
// is the same afterwards even when the event claims ownership.
TEST_F(SpecimenCommandTest, NfaFileNamesTheFileAndLeavesItAlone) {
  Corvane::Testing::ScopedTempDir dir;
  const std::string path = dir.File("data set.bin");
  std::ofstream(path) << "content";
  struct Case {
    const char* flag;
    bool owner;
  };
  for (const Case& c : {Case{"0", false}, Case{"2", true}, Case{"-1", true}}) {
    SCOPED_TRACE(c.flag);
    rig->Send(std::string("nfafile FileSet FType FDomain desc '") + path + "' " + c.flag);
    ReceivedEvent event;
    ASSERT_TRUE(rig->NextEvent("FileSet", event));
    EXPECT_EQ(path, StringField(event, "ContentFile"));
    EXPECT_EQ(c.owner, BoolField(event, "ContentFileOwner"));
    EXPECT_EQ("desc", StringField(event, "DataSetName"));
    const CORBA::OctetSeq* octets = nullptr;
    ASSERT_TRUE(event.remainderOfBody >>= octets);
    EXPECT_EQ(0u, octets->length());
  }
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ("content", content.str());
}

TEST_F(SpecimenCommandTest, TelemChangeSetsWhatItIsGivenAndDefaultsTheRest) {
  struct Case {
    const char* text;
    unsigned formatCode;
    unsigned maxSamples;
    long maxRetainTime;
    const char* treatment;
  };
  // Missing values default to 0 samples, 0 retain time and RETAIN. The format code is cut to an
  // octet: 300 - 256 = 44, and 65535 becomes 255. MaxSamples keeps 65535, but the refused
  // "TELEMCHANGE 5 70000" shows larger values fail. A negative retain time is kept. The treatment
  // is matched without regard to case, and a trailing extra token is ignored.
  const Case cases[] = {
      {"TELEMCHANGE 300", 44, 0, 0, "RETAIN"},
      {"TELEMCHANGE 5 10", 5, 10, 0, "RETAIN"},
      {"telemchange 65535 65535 -20 flush", 255, 65535, -20, "FLUSH"},
      {"TELEMCHANGE 1 2 2147483647 Discard extra", 1, 2, 2147483647, "DISCARD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rig->Send(c.text);
    ReceivedEvent event;
    ASSERT_TRUE(rig->NextEvent(RigNames::kTelemChangedEvent, event));
    EXPECT_EQ(RigNames::kTelemChangedType, event.typeName);
    EXPECT_EQ(RigNames::kDomain, event.domainName);
    EXPECT_EQ((std::vector<std::string>{"GeneratorAddress", "FormatCode", "MaxSamples",
                                        "MaxRetainTime", "PendingMessageTreatment"}),
              FieldNames(event));
    EXPECT_EQ(258u, UShortField(event, "GeneratorAddress"));
    CORBA::Octet code = 0;
    EXPECT_TRUE(*event.Field("FormatCode") >>= CORBA::Any::to_octet(code));
    EXPECT_EQ(c.formatCode, code);
    EXPECT_EQ(c.maxSamples, UShortField(event, "MaxSamples"));
    CORBA::Long retain = 0;
    EXPECT_TRUE(*event.Field("MaxRetainTime") >>= retain);
    EXPECT_EQ(c.maxRetainTime, retain);
    EXPECT_EQ(c.treatment, StringField(event, "PendingMessageTreatment"));
  }
}

// The command-complete events of one request, in arrival order, up to the final one.
std::vector<ReceivedEvent> CompletionEvents(DriverRig& rig, const std::string& requester,
                                            const std::string& transactionID) {
  // Events of other requests are read and dropped here, so they are lost to any later reader.
  std::vector<ReceivedEvent> events;
  ReceivedEvent event;
  // The loop runs until the last kept event is the final one. On a timeout the partial list is
  // returned, and the size check in ExpectCompletions then fails.
  while (events.empty() || !BoolField(events.back(), "Complete")) {
    if (!rig.NextEvent(RigNames::kCompleteEvent, event)) {
      ADD_FAILURE() << "no final event for " << requester << "/" << transactionID;
      break;
    }
    if (StringField(event, "Requester") == requester &&
        StringField(event, "TransactionID") == transactionID) {
      events.push_back(event);
    }
  }
  return events;
}

void ExpectCompletions(const std::vector<ReceivedEvent>& events, int intermediate) {
  // The expected layout is intermediate numbered events from #1, each ending in a newline, then
  // exactly one final event. Only the final event's type, domain and field order are checked.
  ASSERT_EQ(static_cast<std::size_t>(intermediate + 1), events.size());
  for (int n = 1; n <= intermediate; ++n) {
    EXPECT_FALSE(BoolField(events[n - 1], "Complete"));
    EXPECT_EQ("extra result line #" + std::to_string(n) + "\n", ResultText(events[n - 1]));
  }
  EXPECT_TRUE(BoolField(events.back(), "Complete"));
  EXPECT_EQ("Here is asynchronous result", ResultText(events.back()));
  EXPECT_EQ(RigNames::kCompleteType, events.back().typeName);
  EXPECT_EQ(RigNames::kDomain, events.back().domainName);
  EXPECT_EQ((std::vector<std::string>{"Requester", "TransactionID", "Complete", "Result"}),
            FieldNames(events.back()));
}

TEST_F(SpecimenCommandTest, AsynchReturnAnswersLaterThroughCommandCompleteEvents) {
  struct Case {
    const char* text;
    const char* transactionID;
    int intermediate;
    const char* log;
  };
  // With no parameters, timeout and times are both 0. A negative timeout is logged as 0. A
  // negative times value gives no intermediate events. A NaN timeout is logged as nan and still
  // produces at once. Only the 0.25 s case ends its line after "times=2", without ": producing
  // event" following on the same line.
  const Case cases[] = {
      {"ASYNCHRETURN", "a0", 0,
       "Executing SendCommand_Asynch requester='tester' transID='a0' timeout=0 times=0: "
       "producing event "},
      {"ASYNCHRETURN 0 3", "a3", 3, "transID='a3' timeout=0 times=3: producing event "},
      {"ASYNCHRETURN -5 -2", "neg", 0, "transID='neg' timeout=0 times=-2: producing event "},
      {"ASYNCHRETURN 0.25 2", "wait", 2, "transID='wait' timeout=0.25 times=2\n"},
      {"ASYNCHRETURN nan 1", "nan", 1, "transID='nan' timeout=nan times=1: producing event "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t mark = rig->LogMark();
    // An asynchronous command answers by throwing WillCompleteAsynchronously, not with a result.
    EXPECT_THROW(rig->Send(c.text, "tester", c.transactionID),
                 Corvane::Talis::WillCompleteAsynchronously);
    ExpectCompletions(CompletionEvents(*rig, "tester", c.transactionID), c.intermediate);
    EXPECT_TRUE(rig->WaitForLogAfter(mark, c.log)) << rig->LogSince(mark);
    EXPECT_TRUE(
        rig->WaitForLogAfter(mark, " (launching asynchronous return and throwing exception)\n"));
  }
  // After each final event nothing is left over on the channel.
  ExpectNoEvent();
}

TEST_F(SpecimenCommandTest, ConcurrentWorkersKeepTheirOwnRequesterAndTransaction) {
  // Each request waits 0.2 s, so the two workers run at the same time. Their events must stay
  // apart by requester and transaction.
  EXPECT_THROW(rig->Send("ASYNCHRETURN 0.2 2", "first", "one"),
               Corvane::Talis::WillCompleteAsynchronously);
  EXPECT_THROW(rig->Send("ASYNCHRETURN 0.2 2", "second", "two"),
               Corvane::Talis::WillCompleteAsynchronously);
  std::map<std::string, std::vector<ReceivedEvent>> byRequest;
  ReceivedEvent event;
  int finals = 0;
  // The loop stops after two final events, or when no event arrives.
  while (finals < 2 && rig->NextEvent(RigNames::kCompleteEvent, event)) {
    const std::string key =
        StringField(event, "Requester") + "/" + StringField(event, "TransactionID");
    finals += BoolField(event, "Complete") ? 1 : 0;
    byRequest[key].push_back(event);
  }
  // This compares the first and last map keys. With a single key they would be equal and the set
  // would not match.
  ASSERT_EQ((std::set<std::string>{"first/one", "second/two"}),
            (std::set<std::string>{byRequest.begin()->first, byRequest.rbegin()->first}));
  // This rules out a third request key.
  EXPECT_EQ(2u, byRequest.size());
  ExpectCompletions(byRequest["first/one"], 2);
  ExpectCompletions(byRequest["second/two"], 2);
}

TEST_F(SpecimenCommandTest, ClientToolWaitsForTheCompletionOfItsRequest) {
  int status = -1;
  // The tool is given the channel (-c), the requester (-r) and the transaction (-t). It prints the
  // exception, then each completion event, then "complete", and exits 0.
  const std::string output = rig->RunCtl({"send", rig->Corbaloc(), "ASYNCHRETURN 0 2", "-c",
                                          RigNames::kChannel, "-r", "ctl", "-t", "x1"},
                                         &status);
  EXPECT_EQ(0, status);
  EXPECT_TRUE(RegexSearch(
      output, ("^exception: WillCompleteAsynchronously\n"
               "event CommandComplete .*Complete=false Result='extra result line #1\\\\n'\n"
               "event CommandComplete .*Complete=false Result='extra result line #2\\\\n'\n"
               "event CommandComplete .*Complete=true Result='Here is asynchronous result'\n"
               "complete\n$")))
      << output;
  // The rig's own watcher got the same three events as the tool.
  ExpectCompletions(CompletionEvents(*rig, "ctl", "x1"), 2);
}

}  // namespace
