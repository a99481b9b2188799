/*
 * Checks how SpecimenSettings writes and reads its XML settings file. A fully populated object is
 * saved, loaded again and compared by saving both and comparing the text. Stored documents in the
 * test data folder fix the exact output, with the Boost archive version number blanked by
 * WithoutLibraryVersion. Further cases cover older and short records, board numbers beyond eight
 * bits, a symlinked file and an empty file, plus the exact messages for a missing, unwritable or
 * unreadable path.
 */
#include "specimen/SpecimenSettings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "testing/ScopedTempDir.h"

namespace {

using Corvane::Herald::EventSettings;
using Corvane::Herald::EventTransceiverSettings;
using Corvane::Herald::EventType;
using Corvane::Herald::PayloadManagerClientSettings;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// The archive library's own version number is the only part of the envelope that
// changes between Boost releases.
std::string WithoutLibraryVersion(const std::string& document) {
  // Example: `version="19"` becomes `version=""`. A document without the signature comes back
  // unchanged; with no closing quote, find gives npos and erase removes everything to the end.
  const std::string signature = "signature=\"serialization::archive\" version=\"";
  std::string result = document;
  const std::string::size_type start = result.find(signature);
  if (start != std::string::npos) {
    const std::string::size_type digits = start + signature.size();
    result.erase(digits, result.find('"', digits) - digits);
  }
  return result;
}

// SPECIMEN_TEST_DATA is a folder name given when the test is compiled.
std::string DataFile(const std::string& name) {
  return std::string(SPECIMEN_TEST_DATA) + "/" + name;
}

// Fills each settings group with values, several unlike the defaults (false flags where the
// defaults are true, a server name where the default is empty), so a field lost in Save or Load
// shows up in the comparison. The name carries <, & and quotes to exercise XML escaping.
SpecimenSettings FullSettings() {
  SpecimenSettings settings;
  settings.SetServerName("Specimen <one> & \"two\"");
  settings.SetCommandCompleteEventSettings(EventSettings("Done", "CommandComplete", "Specimen"));
  settings.SetGPSEventSettings(EventSettings("GPS", "GPSSample", "Navigation"));
  settings.SetTelemetryChangedEventSettings(EventSettings("TelemChanged", "Telemetry", "Specimen"));
  EventTransceiverSettings transceiver;
  transceiver.eventServiceName = "SpecimenChannel";
  transceiver.eventServiceKind = "EventChannel";
  transceiver.receiveEnable = false;
  // Two aliases name the same event GPS; SynchronizeEventToAlias derives eventToAlias from this
  // map, and the round-trip test expects "GPSFix" under "GPS".
  transceiver.aliasToEvent = {{"GPSFix", "GPS"}, {"Position", "GPS"}};
  transceiver.SynchronizeEventToAlias();
  transceiver.eventFilterEnabled = true;
  transceiver.eventNameFilter = {"GPS", "Other"};
  transceiver.eventTypeFilter = {EventType("GPSSample", "Navigation"), EventType("A", "B")};
  transceiver.displayReceivedEvents = false;
  transceiver.fullyDescribeReceivedEvents = false;
  transceiver.doNotDisplayList = {"Noise"};
  settings.SetEventTransceiverSettings(transceiver);
  PayloadManagerClientSettings client;
  client.serviceName = "PayloadManager";
  client.serviceKind = "Manager";
  client.deviceAddedEventName = "DeviceAdded";
  client.deviceChangedEventName = "DeviceChanged";
  client.deviceRemovedEventName = "DeviceRemoved";
  client.commonEventType = "Device";
  client.commonEventDomain = "Payload";
  client.payloadDescription.boardID = 255;
  client.payloadDescription.taskID = 7;
  client.payloadDescription.description = "sample sensor";
  client.payloadDescription.ior = "IOR:00";
  client.payloadDescription.readableName = "Specimen";
  settings.SetPayloadManagerClientSettings(client);
  return settings;
}

void ExpectEqualSettings(const SpecimenSettings& expected, const SpecimenSettings& actual) {
  // Saving both and comparing the documents compares every field, containers included.
  Corvane::Testing::ScopedTempDir dir;
  expected.Save(dir.File("expected.xml"));
  actual.Save(dir.File("actual.xml"));
  EXPECT_EQ(ReadFile(dir.File("expected.xml")), ReadFile(dir.File("actual.xml")));
}

// Beyond the whole-document comparison, the spot checks show Load really filled the object: the
// escaped name comes back as written, eventToAlias is rebuilt although the test never set it, and
// nested values survive.
TEST(SpecimenSettingsTest, SaveAndLoadReproduceEveryField) {
  Corvane::Testing::ScopedTempDir dir;
  const SpecimenSettings saved = FullSettings();
  saved.Save(dir.File("settings.xml"));
  SpecimenSettings loaded;
  loaded.Load(dir.File("settings.xml"));
  ExpectEqualSettings(saved, loaded);
  EXPECT_EQ("Specimen <one> & \"two\"", loaded.GetServerName());
  const EventTransceiverSettings& transceiver = loaded.GetEventTransceiverSettings();
  EXPECT_EQ(2u, transceiver.aliasToEvent.size());
  EXPECT_EQ("GPSFix", transceiver.eventToAlias.at("GPS"));
  EXPECT_EQ(2u, transceiver.eventTypeFilter.size());
  EXPECT_FALSE(transceiver.displayReceivedEvents);
  EXPECT_EQ(255, loaded.GetPayloadManagerClientSettings().GetPayloadDescription().boardID);
  EXPECT_EQ("GPSSample", loaded.GetGPSEventSettings().GetType().typeName);
}

// Class information: ids in order of first appearance, only on a class's first element;
// a non-empty map adds its pair type right after the map.
TEST(SpecimenSettingsTest, WritesTheExpectedDocuments) {
  // A default-constructed object must give exactly the stored default document; the second case
  // adds a non-empty map and a filter list, so the pair type's class information is fixed as well.
  Corvane::Testing::ScopedTempDir dir;
  SpecimenSettings().Save(dir.File("empty.xml"));
  EXPECT_EQ(WithoutLibraryVersion(ReadFile(DataFile("settings-default.xml"))),
            WithoutLibraryVersion(ReadFile(dir.File("empty.xml"))));

  SpecimenSettings withMap;
  EventTransceiverSettings transceiver;
  transceiver.aliasToEvent = {{"a", "x"}, {"b", "y"}};
  transceiver.eventNameFilter = {"n"};
  withMap.SetEventTransceiverSettings(transceiver);
  withMap.Save(dir.File("map.xml"));
  EXPECT_EQ(WithoutLibraryVersion(ReadFile(DataFile("settings-map.xml"))),
            WithoutLibraryVersion(ReadFile(dir.File("map.xml"))));
}

// A transceiver record at version one lacks the later fields; Load must leave those at their
// defaults (both display flags true, an empty do-not-display list) while still reading present
// fields such as taskID 3.
TEST(SpecimenSettingsTest, LoadsAVersionOneTransceiverRecordWithDefaultsForTheLaterFields) {
  SpecimenSettings settings;
  settings.Load(DataFile("settings-version1.xml"));
  const EventTransceiverSettings& transceiver = settings.GetEventTransceiverSettings();
  EXPECT_EQ("Old", settings.GetServerName());
  EXPECT_EQ("OldChannel", transceiver.eventServiceName);
  EXPECT_TRUE(transceiver.displayReceivedEvents);
  EXPECT_TRUE(transceiver.fullyDescribeReceivedEvents);
  EXPECT_TRUE(transceiver.doNotDisplayList.empty());
  EXPECT_EQ(3, settings.GetPayloadManagerClientSettings().GetPayloadDescription().taskID);
}

// A record that claims version two but stops before its later fields must make Load throw; any
// std::exception is accepted.
TEST(SpecimenSettingsTest, RefusesAVersionTwoRecordWithoutItsLaterFields) {
  SpecimenSettings settings;
  EXPECT_THROW(settings.Load(DataFile("settings-version2-short.xml")), std::exception);
  // Fields read before the failure keep their new values.
  EXPECT_EQ("Short", settings.GetServerName());
}

// Each case rewrites the boardID element of the version-one document and loads it: 255 stays 255,
// 256 becomes 0 and 258 becomes 2, the value modulo 256.
TEST(SpecimenSettingsTest, KeepsTheLowEightBitsOfBoardNumbers) {
  Corvane::Testing::ScopedTempDir dir;
  std::string document = ReadFile(DataFile("settings-version1.xml"));
  const std::string original = "<boardID>2</boardID>";
  // Without this check, find would give npos and replace would throw out_of_range inside the loop.
  ASSERT_NE(std::string::npos, document.find(original));
  struct Case {
    const char* text;
    int expected;
  };
  for (const Case& c : {Case{"255", 255}, Case{"256", 0}, Case{"258", 2}}) {
    SCOPED_TRACE(c.text);
    std::string changed = document;
    changed.replace(changed.find(original), original.size(),
                    std::string("<boardID>") + c.text + "</boardID>");
    WriteFile(dir.File("board.xml"), changed);
    SpecimenSettings settings;
    settings.Load(dir.File("board.xml"));
    EXPECT_EQ(c.expected,
              settings.GetPayloadManagerClientSettings().GetPayloadDescription().boardID);
  }
}

TEST(SpecimenSettingsTest, TheExampleFileLoads) {
  SpecimenSettings settings;
  settings.Load(std::string(SPECIMEN_SOURCE_DIR) + "/Specimen-config.example.xml");
  EXPECT_EQ("Specimen", settings.GetServerName());
  EXPECT_EQ("SpecimenChannel", settings.GetEventTransceiverSettings().eventServiceName);
  EXPECT_EQ("GPSSample", settings.GetGPSEventSettings().GetName());
  // Board and task are combined as board times 256 plus task, so one comparison checks both.
  EXPECT_EQ(258, settings.GetPayloadManagerClientSettings().GetPayloadDescription().boardID * 256 +
                     settings.GetPayloadManagerClientSettings().GetPayloadDescription().taskID);
}

// A settings file kept elsewhere and linked into the working directory is read as it is.
TEST(SpecimenSettingsTest, ALinkToASettingsFileIsRead) {
  Corvane::Testing::ScopedTempDir dir;
  const std::string target = std::string(SPECIMEN_SOURCE_DIR) + "/Specimen-config.example.xml";
  const std::string link = dir.File("Specimen-config.xml");
  // The link lives in the temporary folder and the target in the source tree; comparing the target
  // before and after shows Load read through the link without rewriting the file.
  ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
  const std::string before = ReadFile(target);
  SpecimenSettings settings;
  settings.Load(link);
  EXPECT_EQ("Specimen", settings.GetServerName());
  EXPECT_EQ(before, ReadFile(target));
}

// A missing path must throw std::invalid_argument naming the path and the errno text, and must
// fail before any field changes, so the name set beforehand survives.
TEST(SpecimenSettingsTest, MissingFileNamesTheErrorNumber) {
  Corvane::Testing::ScopedTempDir dir;
  const std::string path = dir.File("absent.xml");
  SpecimenSettings settings;
  settings.SetServerName("unchanged");
  try {
    settings.Load(path);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ("SpecimenSettings::Load: could not stat '" + path +
                  "' (errno=2 'No such file or directory')",
              std::string(e.what()));
  }
  EXPECT_EQ("unchanged", settings.GetServerName());
}

// An empty file is not an error: Load resets every field to its default (the name becomes empty)
// and writes the default document into the file.
TEST(SpecimenSettingsTest, EmptyFileIsFilledWithTheDefaults) {
  Corvane::Testing::ScopedTempDir dir;
  const std::string path = dir.File("Specimen-config.xml");
  WriteFile(path, "");
  SpecimenSettings settings;
  settings.SetServerName("before");
  settings.Load(path);
  EXPECT_EQ("", settings.GetServerName());
  EXPECT_EQ(WithoutLibraryVersion(ReadFile(DataFile("settings-default.xml"))),
            WithoutLibraryVersion(ReadFile(path)));
}

// The parent folders do not exist and Save does not create them, so the open fails with a message
// naming the path.
TEST(SpecimenSettingsTest, SaveToAnUnwritablePathThrows) {
  Corvane::Testing::ScopedTempDir dir;
  const std::string path = dir.File("no/such/dir.xml");
  try {
    SpecimenSettings().Save(path);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ("SpecimenSettings::Save: could not open '" + path + "' for write",
              std::string(e.what()));
  }
}

// Load of an unreadable file, checked in a child that is not root when the test runs as
// root (root reads any file); the child reports through its exit status.
TEST(SpecimenSettingsTest, UnreadableFileCannotBeOpened) {
  Corvane::Testing::ScopedTempDir dir;
  // The folder must be searchable by the child's user; otherwise stat would fail first and give
  // its 'could not stat' message instead of the open error tested here.
  ASSERT_EQ(0, ::chmod(dir.Path().c_str(), 0755));
  const std::string path = dir.File("locked.xml");
  FullSettings().Save(path);
  ASSERT_EQ(0, ::chmod(path.c_str(), 0));
  const std::string expected = "SpecimenSettings::Load: could not open '" + path + "' for read";
  // Forking keeps the user switch out of the test process, which goes on as before.
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    // As root, the child sets real, effective and saved ids alike, so it cannot regain root and
    // read the file anyway.
    if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(3);
    }
    // Every path ends in _exit, so the child runs none of the destructors or exit handlers it
    // inherited from the parent.
    try {
      SpecimenSettings().Load(path);
    } catch (const std::invalid_argument& e) {
      ::_exit(expected == e.what() ? 0 : 1);
    } catch (...) {
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "1: other message, 2: no such exception, 3: setresuid";
}

}  // namespace
