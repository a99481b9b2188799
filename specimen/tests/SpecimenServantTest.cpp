// The servant's operations, its log lines and its GPS handling, through the real driver.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "specimen/tests/DriverRig.h"
#include "tools/channels/ReceivedEvent.h"

namespace {

using SpecimenServantTest = DriverRigTest;

// Non-finite values, used as coordinates that must be refused.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST_F(SpecimenServantTest, EachOperationWorksThroughTheClientTool) {
  struct Case {
    std::vector<std::string> args;
    const char* output;  // a part of the tool's output (regular expression)
    const char* log;     // a part of the driver's log after the call, or null
  };
  const std::string driver = rig->Corbaloc();
  // gps-note at 86400 seconds is logged as Fri Jan  2, one day after the epoch. With validFix 0 no
  // coordinates are logged. THROWBAD alone makes the tool print the exception.
  const Case cases[] = {
      {{"ping", driver}, "^Ping: [0-9]+\\.[0-9]{6}\n$", "INFO: Specimen::Ping: "},
      {{"attributes", driver},
       "^boardID=1\ntaskID=2\ndescription='sample sensor for tests'\nenableState=2\n"
       "requestOffTime=0\nrequestOnTime=0\nsoftwareVersion='1.0.1' 1.0.1\n"
       "hardwareVersion='no version' 0.0.0\nsensorSampleInterval=0\nsamplePending=false\n$",
       nullptr},
      {{"power-off", driver, "30"}, "^$", "INFO: PowerOff offDelay=30\n"},
      {{"power-on", driver}, "^$", "INFO: PowerOn\n"},
      {{"interval", driver, "10"}, "^sensorSampleInterval=0\n$", nullptr},
      {{"gps-note", driver, "86400", "0", "1.5", "2.5"}, "^$",
       "INFO: Specimen::NoteGPSSample dateTimeUTC=86400 (Fri Jan  2 00:00:00 1970) validFix=0\n"},
      {{"send", driver, "HELLO 1 2"},
       "^result: 'Time=[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} [0-9]{4}'\n$",
       "INFO: Specimen::SendCommand command='HELLO 1 2' requester='' transactionID='' 3 tokens: "
       "1) 'HELLO' 2) '1' 3) '2' returning result='Time="},
      {{"send", driver, "THROWBAD"},
       "^exception: BadParameter parameter='command' reason='Requested exception thrown'\n$",
       "ERROR: Throwing BadParameter exception\n"},
  };
  for (const Case& c : cases) {
    // The trace shows the command and its third argument, when there is one.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    const std::size_t mark = rig->LogMark();
    int status = -1;
    const std::string output = rig->RunCtl(c.args, &status);
    // 2 % size picks the command itself for two-argument cases and the third argument otherwise.
    // Example: {"ping", driver} reads "ping", while {"send", driver, "THROWBAD"} reads "THROWBAD"
    // and expects status 3.
    EXPECT_EQ(c.args[2 % c.args.size()] == "THROWBAD" ? 3 : 0, status);
    EXPECT_TRUE(RegexSearch(output, (c.output))) << output;
    if (c.log != nullptr) {
      EXPECT_TRUE(rig->WaitForLogAfter(mark, c.log)) << rig->LogSince(mark);
    }
  }
}

TEST_F(SpecimenServantTest, GpsNotesAreLoggedAndLeaveFixedNotationBehind) {
  const std::size_t mark = rig->LogMark();
  rig->Reference()->NoteGPSSample(0, true, 47.5, -122.25);
  rig->Reference()->NoteGPSSample(0, false, 1.0, 2.0);
  // The calls are synchronous, so once the Ping line is logged both notes' lines are in the log
  // too.
  rig->Reference()->Ping();
  ASSERT_TRUE(rig->WaitForLogAfter(mark, "Specimen::Ping: "));
  const std::string log = rig->LogSince(mark);
  // Coordinates appear in their shortest form, as 47.5 and not 47.500000.
  EXPECT_NE(std::string::npos,
            log.find("INFO: Specimen::NoteGPSSample dateTimeUTC=0 (Thu Jan  1 00:00:00 1970) "
                     "validFix=1 latitude=47.5 longitude=-122.25\n"))
      << log;
  EXPECT_NE(std::string::npos,
            log.find("INFO: Specimen::NoteGPSSample dateTimeUTC=0 (Thu Jan  1 00:00:00 1970) "
                     "validFix=0\n"))
      << log;
  // The Ping logged after the notes still shows fifteen decimals, so the coordinates' formatting
  // has not changed it.
  EXPECT_TRUE(RegexSearch(log, ("Specimen::Ping: [0-9]+\\.[0-9]{15}\n"))) << log;
}

TEST_F(SpecimenServantTest, SamplingIsRefusedAndAnswersAreFresh) {
  CORBA::Any nothing;
  for (int operation = 0; operation < 2; ++operation) {
    try {
      if (operation == 0) {
        // Both sampling operations raise BadParameter with an empty parameter and reason.
        rig->Reference()->SampleNow(nothing);
      } else {
        rig->Reference()->SetSamplePending(nothing);
      }
      ADD_FAILURE() << "no BadParameter from operation " << operation;
    } catch (const Corvane::Talis::BadParameter& e) {
      EXPECT_STREQ("", e.parameter.in());
      EXPECT_STREQ("", e.reason.in());
    }
  }
  // GetEnumerationData answers with an empty structured event whose body holds nothing (tk_null).
  CosNotification::StructuredEvent_var event = rig->Reference()->GetEnumerationData();
  EXPECT_STREQ("", event->header.fixed_header.event_name.in());
  EXPECT_STREQ("", event->header.fixed_header.event_type.type_name.in());
  EXPECT_STREQ("", event->header.fixed_header.event_type.domain_name.in());
  EXPECT_EQ(0u, event->filterable_data.length());
  EXPECT_EQ(0u, event->header.variable_header.length());
  CORBA::TypeCode_var bodyType = event->remainder_of_body.type();
  EXPECT_EQ(CORBA::tk_null, bodyType->kind());
  EXPECT_EQ(Corvane::Talis::ES_Enabled, rig->Reference()->enableState());
}

// The position is observed on the telemetry events the driver stamps with it. A fix
// whose coordinates are not finite or lie outside latitude -90..90 and longitude
// -180..180 is refused with an error line and moves nothing.
TEST_F(SpecimenServantTest, GpsEventsMoveTheStampedPositionOnlyWhenTheyHoldAFix) {
  struct Step {
    bool validFix;
    double latitude;
    double longitude;
    const char* type;
    double expectedLatitude;
    double expectedLongitude;
    bool refused;
  };
  // expectedLatitude and expectedLongitude give the stamped position after each step. A step
  // without a fix, or with a type other than kGpsType, leaves the position as it was. Out-of-range
  // or non-finite values with a fix are refused. The exact bounds ±90 and ±180 are accepted.
  // Without a fix even NaN and infinity bring no refusal.
  const Step steps[] = {
      {true, 10.5, -20.25, RigNames::kGpsType, 10.5, -20.25, false},
      {false, 99.0, 99.0, RigNames::kGpsType, 10.5, -20.25, false},
      {true, 33.0, 44.0, "SomethingElse", 10.5, -20.25, false},
      {true, -1.125, 2.0, RigNames::kGpsType, -1.125, 2.0, false},
      {true, kNaN, 2.0, RigNames::kGpsType, -1.125, 2.0, true},
      {true, 1.0, kNaN, RigNames::kGpsType, -1.125, 2.0, true},
      {true, kInf, 1.0, RigNames::kGpsType, -1.125, 2.0, true},
      {true, 1.0, -kInf, RigNames::kGpsType, -1.125, 2.0, true},
      {true, 90.0001, 0.0, RigNames::kGpsType, -1.125, 2.0, true},
      {true, -90.5, 0.0, RigNames::kGpsType, -1.125, 2.0, true},
      {true, 0.0, -180.5, RigNames::kGpsType, -1.125, 2.0, true},
      {true, 0.0, 180.0001, RigNames::kGpsType, -1.125, 2.0, true},
      {false, kNaN, kInf, RigNames::kGpsType, -1.125, 2.0, false},
      {true, 90.0, -180.0, RigNames::kGpsType, 90.0, -180.0, false},
      {true, -90.0, 180.0, RigNames::kGpsType, -90.0, 180.0, false},
  };
  int stepNumber = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.latitude) + " " + std::to_string(step.longitude) + " " +
                 step.type);
    const std::size_t mark = rig->LogMark();
    rig->PublishGps(1000, step.validFix, step.latitude, step.longitude, step.type);
    // stepNumber gives each barrier its own name: AfterGps1, AfterGps2, and so on.
    ASSERT_TRUE(rig->Barrier("AfterGps" + std::to_string(++stepNumber)));
    EXPECT_TRUE(rig->WaitForLogAfter(mark, "(GPSSampleHandler) Received ")) << rig->LogSince(mark);
    // An event of the wrong type is still received, and logged with its type and the one that was
    // expected.
    if (std::string(step.type) != RigNames::kGpsType) {
      EXPECT_TRUE(rig->WaitForLogAfter(
          mark, "Specimen::GPSSampleHandler: received event name=GPSSample with type="))
          << rig->LogSince(mark);
      EXPECT_TRUE(rig->WaitForLogAfter(mark, " was expected")) << rig->LogSince(mark);
    }
    const std::string refusal = "ERROR: Specimen::GPSSampleHandler: ignoring invalid position";
    // The refusal line appears exactly for the refused steps.
    EXPECT_EQ(step.refused, rig->LogSince(mark).find(refusal) != std::string::npos)
        << rig->LogSince(mark);
    // A TELEM event is stamped with the current position, which reads that position back.
    rig->Send("TELEM Where PositionType PositionDomain");
    Corvane::Channels::ReceivedEvent event;
    ASSERT_TRUE(rig->NextEvent("Where", event));
    EXPECT_EQ(258u, UShortField(event, "GeneratorAddress"));
    EXPECT_EQ(step.expectedLatitude, DoubleField(event, "Latitude"));
    EXPECT_EQ(step.expectedLongitude, DoubleField(event, "Longitude"));
  }
}

// A note of a fix with impossible coordinates is logged as an error; notes never move
// the stamped position.
TEST_F(SpecimenServantTest, GpsNotesWithInvalidCoordinatesAreLoggedAsErrors) {
  // A GPS event sets 12.5, -7.75 first. No note that follows may change it.
  rig->PublishGps(1000, true, 12.5, -7.75);
  ASSERT_TRUE(rig->Barrier("BeforeNotes"));
  struct Case {
    bool validFix;
    double latitude;
    double longitude;
    const char* error;  // the error line's coordinates; null: no error line
  };
  // The error line prints coordinates as nan, inf, -inf or in shortest form. A note without a fix,
  // or with valid coordinates, logs no error.
  const Case cases[] = {
      {true, kNaN, 0.0, "latitude=nan longitude=0\n"},
      {true, 0.0, kInf, "latitude=0 longitude=inf\n"},
      {true, -kInf, 0.0, "latitude=-inf longitude=0\n"},
      {true, 90.0001, 1.5, "latitude=90.0001 longitude=1.5\n"},
      {true, 1.5, -180.5, "latitude=1.5 longitude=-180.5\n"},
      {false, kNaN, kNaN, nullptr},
      {true, 45.0, 90.0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.latitude) + " " + std::to_string(c.longitude));
    const std::size_t mark = rig->LogMark();
    rig->Reference()->NoteGPSSample(0, c.validFix, c.latitude, c.longitude);
    // The synchronous Ping serves as a fence: once its line is logged, the note's lines are in the
    // log.
    rig->Reference()->Ping();
    ASSERT_TRUE(rig->WaitForLogAfter(mark, "Specimen::Ping: "));
    const std::string log = rig->LogSince(mark);
    EXPECT_NE(std::string::npos, log.find("INFO: Specimen::NoteGPSSample dateTimeUTC=0 ")) << log;
    const std::string refusal = "ERROR: Specimen::NoteGPSSample: ignoring invalid position ";
    if (c.error != nullptr) {
      EXPECT_NE(std::string::npos, log.find(refusal + c.error)) << log;
    } else {
      EXPECT_EQ(std::string::npos, log.find(refusal)) << log;
    }
    rig->Send("TELEM Where PositionType PositionDomain");
    Corvane::Channels::ReceivedEvent event;
    ASSERT_TRUE(rig->NextEvent("Where", event));
    // The position is unchanged, even after the valid note at 45, 90.
    EXPECT_EQ(12.5, DoubleField(event, "Latitude"));
    EXPECT_EQ(-7.75, DoubleField(event, "Longitude"));
  }
}

}  // namespace
