/*
 * Round-trip tests for the event classes. Each test builds an event, encodes it into the fixture's
 * `wire`, and rebuilds it through its class factory and `Decode`. It then checks three things: the
 * filterable data rendered as text, the CORBA kinds of chosen fields and of the body, and the
 * decoded getters. `Fields`, `FieldKind` and `BodyKind` all read `wire`, so they describe
 * whichever encoding ran last. The last two tests cover `Describe`'s escaping of control bytes and
 * separators, and a decoder refusing a field of the wrong type.
 */
#include <climits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/herald/DataSetEvent.h"
#include "platform/herald/EventClassFactory.h"
#include "platform/herald/GPSSampleEvent.h"
#include "platform/herald/GenericEvent.h"
#include "platform/herald/SendCommandCompleteEvent.h"
#include "platform/herald/TelemetryEventBase.h"
#include "platform/herald/TelemetrySettingsChangedEvent.h"
#include "platform/herald/WireFormat.h"
#include "platform/herald/tests/TestOrb.h"
#include "platform/talis/ByteArray.h"

namespace Corvane::Herald {
namespace {

using TalisFramework::ByteArray;

class EventsWireTest : public ::testing::Test {
 protected:
  // Encodes `event` and decodes it into a T made by its factory, as a receiver does.
  template <class T>
  boost::shared_ptr<T> RoundTrip(const IEventBase& event) {
    // Overwrites `wire`, so a second round trip in the same test replaces what the helpers below
    // report, as the DataSet test relies on.
    event.Encode(wire);
    TEventClassFactory<T> factory;
    boost::shared_ptr<IEventBase> received = factory.CreateCustomEvent(wire, broker);
    // The factory only creates the object; the fields are read by this separate `Decode` from the
    // same structured event.
    received->Decode(wire);
    // If the factory produced some other class, the cast yields a null pointer.
    return boost::dynamic_pointer_cast<T>(received);
  }

  // The filterable data as "Name=value ..." (names and rendered values in wire order).
  std::string Fields() const {
    std::ostringstream text;
    for (CORBA::ULong i = 0; i < wire.filterable_data.length(); ++i) {
      // The blank goes only between entries, so two fields render as "A=1 B=2" with no leading or
      // trailing space.
      text << (i == 0 ? "" : " ") << wire.filterable_data[i].name.in() << '=';
      // The expected strings below show the rendering: strings in single quotes ('desc'), booleans
      // as true/false, numbers bare.
      WireFormat::DescribeAny(text, wire.filterable_data[i].value);
    }
    return text.str();
  }

  CORBA::TCKind FieldKind(const char* name) const {
    const CORBA::Any* value = WireFormat::Find(wire, name);
    // An absent name reports `tk_void`, so a comparison with a real kind fails instead of
    // dereferencing null.
    if (value == nullptr) {
      return CORBA::tk_void;
    }
    // The `_var` releases the type code returned by `type()` when it leaves scope.
    CORBA::TypeCode_var type = value->type();
    return type->kind();
  }

  CORBA::TCKind BodyKind() const {
    CORBA::TypeCode_var type = wire.remainder_of_body.type();
    return type->kind();
  }

  // Every test uses the one shared test ORB's broker.
  TalisFramework::IObjectBroker& broker = TestOrb::Get().Broker();
  // The last encoded event, written by `RoundTrip` or by a direct `Encode`.
  CosNotification::StructuredEvent wire;
};

TEST_F(EventsWireTest, GPSSample) {
  GPSSampleEvent sent(EventSettings("gps", "GPSSample", "Navigation"), broker);
  sent.SetSample(1700000000, true, 47.5, -122.25);
  auto got = RoundTrip<GPSSampleEvent>(sent);
  EXPECT_EQ("Navigation", std::string(wire.header.fixed_header.event_type.domain_name.in()));
  EXPECT_EQ("GPSSample", std::string(wire.header.fixed_header.event_type.type_name.in()));
  EXPECT_EQ("DateTimeUTC=1700000000 ValidFix=true Latitude=47.5 Longitude=-122.25", Fields());
  EXPECT_EQ(CORBA::tk_long, FieldKind("DateTimeUTC"));
  // A GPS sample carries all its data as filterable fields and leaves the body empty.
  EXPECT_EQ(CORBA::tk_null, BodyKind());
  EXPECT_EQ("gps", got->GetName());
  EXPECT_EQ(EventType("GPSSample", "Navigation"), got->GetType());
  EXPECT_EQ(1700000000, got->GetDateTimeUTC());
  EXPECT_TRUE(got->HasGPS());
  EXPECT_EQ(47.5, got->GetLatitude());
  EXPECT_EQ(-122.25, got->GetLongitude());
  std::ostringstream description;
  got->Describe(description);
  EXPECT_EQ(
      "GPSSampleEvent name='gps' type=Navigation/GPSSample DateTimeUTC=1700000000 "
      "ValidFix=true Latitude=47.5 Longitude=-122.25",
      description.str());
}

TEST_F(EventsWireTest, DataSetWithLiteralAndWithFileContent) {
  DataSetEvent sent(EventSettings("nfa", "DataSet", "Payload"), broker);
  // 0x0102 is 258, which is how the field renders below.
  sent.SetGeneratorAddress(0x0102);
  sent.SetGenerationLocation(1.25, -2.5);
  sent.SetDataSetName("desc");
  // The length argument keeps the embedded NUL and quote, which a plain C-string constructor would
  // cut off at the NUL.
  sent.SetContent(ByteArray(std::string("ab\0'c", 5)));
  auto literal = RoundTrip<DataSetEvent>(sent);
  EXPECT_EQ("GeneratorAddress=258 Latitude=1.25 Longitude=-2.5 DataSetName='desc'", Fields());
  EXPECT_EQ(CORBA::tk_ushort, FieldKind("GeneratorAddress"));
  EXPECT_EQ(CORBA::tk_alias, BodyKind());  // CORBA::OctetSeq
  EXPECT_FALSE(literal->IsFileContent());
  EXPECT_EQ(std::string("ab\0'c", 5),
            std::string(literal->GetContent().begin(), literal->GetContent().end()));
  EXPECT_EQ(258, literal->GetGeneratorAddress());
  EXPECT_EQ(1.25, literal->GetLatitude());
  EXPECT_EQ(-2.5, literal->GetLongitude());
  EXPECT_EQ("desc", literal->GetDataSetName());

  // Switching to file content re-encodes: the name and owner flag join the filterable data, and
  // the body remains an OctetSeq but empty.
  sent.SetContent("/tmp/f", true);
  auto file = RoundTrip<DataSetEvent>(sent);
  EXPECT_EQ(
      "GeneratorAddress=258 Latitude=1.25 Longitude=-2.5 DataSetName='desc' "
      "ContentFile='/tmp/f' ContentFileOwner=true",
      Fields());
  const CORBA::OctetSeq* body = nullptr;
  // Extracting into a const pointer leaves ownership with the Any, so `body` is only valid while
  // `wire` is unchanged.
  ASSERT_TRUE(wire.remainder_of_body >>= body);
  EXPECT_EQ(0u, body->length());
  EXPECT_TRUE(file->IsFileContent());
  EXPECT_EQ("/tmp/f", file->GetContentFile());
  EXPECT_TRUE(file->GetContentFileOwner());
  EXPECT_TRUE(file->GetContent().empty());
}

TEST_F(EventsWireTest, TelemetryFieldsKeepTheirOrderNamesAndTypes) {
  TelemetryEventBase sent(EventSettings("telem", "Telemetry", "Payload"), broker);
  sent.SetGeneratorAddress(7);
  sent.SetGenerationLocation(10, 20);
  EventPropertyValue temperature(broker);
  // `SetAsString` parses the text into the stated storage type; the Bool "1" renders as true.
  temperature.SetAsString(EventPropertyValue::StorageType::Float, "21.5");
  EventPropertyValue flag(broker);
  flag.SetAsString(EventPropertyValue::StorageType::Bool, "1");
  EventPropertyValue latitudeField(broker);
  latitudeField.SetString("not the position");
  sent.AddField("temp", temperature);
  sent.AddField("ok", flag);
  // A user field may share a built-in name: both Latitude entries are kept in order, and
  // `GetLatitude` still returns the position (10).
  sent.AddField("Latitude", latitudeField);
  auto got = RoundTrip<TelemetryEventBase>(sent);
  EXPECT_EQ(
      "GeneratorAddress=7 Latitude=10 Longitude=20 temp=21.5 ok=true "
      "Latitude='not the position'",
      Fields());
  EXPECT_EQ(CORBA::tk_float, FieldKind("temp"));
  EXPECT_EQ(CORBA::tk_null, BodyKind());
  // `GetFields` holds only the three added fields, not GeneratorAddress, Latitude or Longitude.
  ASSERT_EQ(3u, got->GetFields().size());
  EXPECT_EQ("temp", got->GetFields()[0].first);
  EXPECT_EQ(EventPropertyValue::StorageType::Float, got->GetFields()[0].second.GetStorageType());
  EXPECT_EQ("true", got->GetFields()[1].second.ToText());
  EXPECT_EQ("not the position", got->GetFields()[2].second.ToText());
  EXPECT_EQ(10, got->GetLatitude());
  EXPECT_EQ(7, got->GetGeneratorAddress());
}

TEST_F(EventsWireTest, TelemetrySettingsChanged) {
  // A default-built event has zero limits and the Retain treatment.
  TelemetrySettingsChangedEvent fresh(broker);
  EXPECT_EQ(0, fresh.GetMaxSamples());
  EXPECT_EQ(0, fresh.GetMaxRetainTime());
  EXPECT_EQ(TelemetrySettingsChangedEvent::PendingMessageTreatment::Retain,
            fresh.GetPendingMessageTreatment());

  TelemetrySettingsChangedEvent sent(EventSettings("tsc", "TelemetryChanged", "Payload"), broker);
  sent.SetGeneratorAddress(513);
  sent.SetFormatCode(44);
  sent.SetMaxSamples(10);
  // A negative retain time travels unchanged as a signed 32-bit long.
  sent.SetMaxRetainTime(-3);
  TelemetrySettingsChangedEvent::PendingMessageTreatment treatment{};
  // The lower-case name is accepted, while the wire carries the upper-case form 'FLUSH'.
  ASSERT_TRUE(TelemetrySettingsChangedEvent::FromString("flush", treatment));
  sent.SetPendingMessageTreatment(treatment);
  auto got = RoundTrip<TelemetrySettingsChangedEvent>(sent);
  EXPECT_EQ(
      "GeneratorAddress=513 FormatCode=44 MaxSamples=10 MaxRetainTime=-3 "
      "PendingMessageTreatment='FLUSH'",
      Fields());
  EXPECT_EQ(CORBA::tk_octet, FieldKind("FormatCode"));
  EXPECT_EQ(CORBA::tk_long, FieldKind("MaxRetainTime"));
  EXPECT_EQ(513, got->GetGeneratorAddress());
  EXPECT_EQ(44, got->GetFormatCode());
  EXPECT_EQ(10, got->GetMaxSamples());
  EXPECT_EQ(-3, got->GetMaxRetainTime());
  EXPECT_EQ(TelemetrySettingsChangedEvent::PendingMessageTreatment::Flush,
            got->GetPendingMessageTreatment());

  // An unknown treatment name returns false.
  EXPECT_FALSE(TelemetrySettingsChangedEvent::FromString("KEEP", treatment));
#if LONG_MAX > 2147483647L
  // Only a 64-bit long can hold a time the 32-bit wire field cannot carry.
  EXPECT_THROW(sent.SetMaxRetainTime(1L << 40), std::out_of_range);
#endif
}

TEST_F(EventsWireTest, SendCommandCompleteCarriesTheResultAnyItself) {
  SendCommandCompleteEvent sent(EventSettings("done", "CommandComplete", "Payload"), broker);
  sent.Requester("client");
  sent.TransactionID("t-1");
  sent.Complete(true);
  CORBA::Any result;
  // A `const char*` inserted this way gives the Any a string type code.
  result <<= "Here is asynchronous result";
  sent.Result(result);
  auto got = RoundTrip<SendCommandCompleteEvent>(sent);
  EXPECT_EQ(
      "Requester='client' TransactionID='t-1' Complete=true "
      "Result='Here is asynchronous result'",
      Fields());
  EXPECT_EQ(CORBA::tk_string, FieldKind("Result"));  // not an Any inside an Any
  EXPECT_EQ("client", got->GetRequester());
  EXPECT_EQ("t-1", got->GetTransactionID());
  EXPECT_TRUE(got->IsComplete());
  const char* text = nullptr;
  // The decoded result is the same string Any, extracted directly.
  ASSERT_TRUE(got->GetResult() >>= text);
  EXPECT_STREQ("Here is asynchronous result", text);
}

TEST_F(EventsWireTest, DescriptionsEscapeNamesSoThatOneEventIsOneLine) {
  // Names and texts come from the wire or from commands: a line feed or an escape byte
  // in them must not start a line of its own or reach a terminal, and a blank, '=' or
  // '/' must not read as a separator of the description.
  const EventType oddType("T\n", "D x/y");
  // The name holds a line feed; the type's domain holds a blank and a '/', which would otherwise
  // read as the type separator.
  GenericEvent generic("a\nb", oddType);
  CORBA::Any text;
  text <<= "v\n'\\";
  generic.AddField("f=\x1b g", text);
  std::ostringstream description;
  generic.Describe(description);
  // Worked out: line feed becomes \x0a, blank \x20, '/' \x2f, '=' \x3d and ESC \x1b; inside quoted
  // values a quote or backslash gets a backslash in front, and the type prints as domain/type.
  EXPECT_EQ(
      "GenericEvent name='a\\x0ab' type=D\\x20x\\x2fy/T\\x0a "
      "f\\x3d\\x1b\\x20g='v\\x0a\\'\\\\'",
      description.str());
  EXPECT_EQ("D\\x20x\\x2fy/T\\x0a", oddType.ToString());

  // Carriage return and BEL in the name and type are escaped as \x0d and \x07 in the description.
  TelemetryEventBase telemetry(EventSettings("t\r", "T\x07", "D"), broker);
  EventPropertyValue value(broker);
  value.SetString("ok");
  telemetry.AddField("x\ny=1", value);
  description.str("");
  telemetry.Describe(description);
  // The built-in fields print with their default zeros before the escaped user field.
  EXPECT_EQ(
      "TelemetryEvent name='t\\x0d' type=D/T\\x07 GeneratorAddress=0 Latitude=0 Longitude=0 "
      "x\\x0ay\\x3d1='ok'",
      description.str());
  // Plain names stay as they are.
  EXPECT_EQ("Payload/DataSet", EventType("DataSet", "Payload").ToString());
}

TEST_F(EventsWireTest, AFieldOfTheWrongTypeIsRefused) {
  GenericEvent odd("gps", EventType("GPSSample", "Navigation"));
  CORBA::Any text;
  text <<= "north";
  odd.AddField("Latitude", text);
  // The generic event writes Latitude as a string where a GPS sample expects a number.
  odd.Encode(wire);
  GPSSampleEvent gps(broker);
  // `Decode` throws instead of converting the mistyped value.
  EXPECT_THROW(gps.Decode(wire), std::runtime_error);
}

}  // namespace
}  // namespace Corvane::Herald
